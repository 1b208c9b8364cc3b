// UTF-8 text helpers shared by every module: validation, decoding with replacement,
// line-break conversion and lower-casing.
#pragma once

#include <string>
#include <string_view>

namespace ombrant {

bool is_valid_utf8(std::string_view bytes);
// Every byte sequence that is not UTF-8 becomes U+FFFD.
std::string utf8_replace_invalid(std::string_view bytes);
// Every byte that does not belong to a valid UTF-8 sequence is dropped.
std::string utf8_drop_invalid(std::string_view bytes);
// CR LF and lone CR become LF.
std::string lf_line_breaks(std::string_view text);
// Every LF becomes CR LF (the text is expected to hold LF line breaks only).
std::string crlf_line_breaks(std::string_view text);
// Lower case for ASCII and the Latin, Greek and Cyrillic letters; other characters stay.
// Invalid UTF-8 bytes are kept as they are.
std::string utf8_lower(std::string_view text);
std::string ascii_lower(std::string_view text);
// Trims Unicode white space (ASCII blanks, tabs, line breaks, NBSP and the other spaces).
std::string trim(std::string_view text);
bool is_blank(std::string_view text);
// A path as typed or pasted: trimmed, then without one pair of double quotes around it
// (Windows' "Copy as path" adds them); what stands inside the quotes is kept as it is.
std::string pasted_path(std::string_view text);

// One step of decoding the sequence at pos (inside text): a code point and its length
// in bytes, or why the sequence is not UTF-8 and the length of its longest beginning
// that a valid sequence could have (at least 1). The one rule of UTF-8 validity.
struct Utf8Step {
    enum Fault { none, invalid_start, invalid_continuation, truncated } fault;
    char32_t cp; // when fault is none
    size_t length;
};
Utf8Step utf8_step(std::string_view text, size_t pos);
// Decodes one code point at pos; returns false at an invalid sequence.
bool next_code_point(std::string_view text, size_t& pos, char32_t& cp);
void append_utf8(std::string& out, char32_t cp);

} // namespace ombrant
