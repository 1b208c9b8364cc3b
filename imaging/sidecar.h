// The sidecar {dir}/{base}.json that keeps a recipe between edits: read before a plug-in
// run (the tag text to write back into the TIFF), written after one (the recipe laid out
// anew, or the tag text as it came when it is not JSON).
#pragma once

#include <string>
#include <string_view>

namespace ombrant {

// The sidecar's text: strict UTF-8 (UnicodeDecodeError otherwise), CR LF and lone CR read
// as LF, a byte-order mark kept as the first character. SystemError when it cannot be read.
std::string read_sidecar(const std::string& path);

// Throws JSONDecodeError when text is not one JSON value; the value itself is not kept.
void check_json(std::string_view text);

// The bytes the sidecar gets for a tag text: the laid-out JSON, or the text itself when it
// is not JSON (raw is then set); CR LF line breaks, no final line break.
std::string sidecar_content(std::string_view tag_text, bool& raw);

// Writes the sidecar for a tag text, replacing an earlier one whole (written beside it,
// then renamed over it). Logs the warning line for a tag text that is not JSON. Returns
// the JSON written, for the JPEG to carry; nothing for a raw text, which the JSON reader
// would refuse at every later re-edit.
std::string write_sidecar(const std::string& path, std::string_view tag_text);

} // namespace ombrant
