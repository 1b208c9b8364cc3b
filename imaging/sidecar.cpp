#include "imaging/sidecar.h"

#include "imaging/json.h"
#include "platform/files.h"
#include "platform/text.h"
#include "settings/file_ops.h"
#include "settings/log.h"

namespace ombrant {

std::string read_sidecar(const std::string& path) {
    return lf_line_breaks(decode_utf8_strict(read_file(path)));
}

void check_json(std::string_view text) {
    (void)parse_json(text);
}

std::string sidecar_content(std::string_view tag_text, bool& raw) {
    raw = false;
    try {
        return crlf_line_breaks(dump_json(parse_json(tag_text)));
    } catch (const JSONDecodeError&) {
        raw = true;
    }
    // Kept as it came: only each LF becomes CR LF (so a CR LF becomes CR CR LF).
    return crlf_line_breaks(tag_text);
}

std::string write_sidecar(const std::string& path, std::string_view tag_text) {
    bool raw = false;
    std::string content = sidecar_content(tag_text, raw);
    if (raw) logger.warning("DxO tag is not valid JSON: writing raw to the sidecar.");
    // Another program may hold the earlier sidecar or the new one for a moment.
    write_file_replacing(path, content, rename_on_lock("sidecar replace"));
    return raw ? std::string() : content;
}

} // namespace ombrant
