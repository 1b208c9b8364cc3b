// The code page that command lines pass through. A Windows program whose C runtime builds
// its argv from the ANSI command line (Perl, so ExifTool) loses every character that
// code page cannot hold; POSIX hands arguments over as bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ombrant {

// True where a child's byte-string arguments are the command line converted to the ANSI
// code page (Windows), false where they arrive as they were given (POSIX).
bool arguments_pass_through_ansi_code_page();

// Whether text converts to the ANSI code page and back unchanged (always on POSIX).
bool ansi_representable(std::string_view utf8);

// The copy of the existing path that a program keeping its current folder as an ANSI
// string (Perl) holds, as UTF-8: the path itself where it converts exactly (no default
// character, no best-fit), else its short (8.3) form where that converts exactly, which
// such programs fall back to; nothing when neither does (a volume without short names
// gives the long form as the short one). The path itself on POSIX.
std::optional<std::string> path_ansi_form(const std::string& path);
// Whether path_ansi_form gives anything.
inline bool path_has_exact_ansi_form(const std::string& path) {
    return path_ansi_form(path).has_value();
}

// Bytes in the ANSI code page as UTF-8 (what a program reading its byte-string argv
// received); the bytes themselves on POSIX.
std::string ansi_to_utf8(std::string_view ansi);

} // namespace ombrant
