// A small, strict INI reader and writer for config.ini.
//
// Reading: UTF-8 text, CR LF and lone CR read as LF. Blank lines are ignored; a line whose
// first non-blank character is '#' or ';' is a comment (there are no comments at the end
// of a line). "[name]" starts a section (names case-sensitive); a key line is the key,
// then '=' or ':' (whichever comes first), then the value; white space around key and
// value is dropped; keys are lower-cased; values are literal ('%', '#', ';', quotes and
// backslashes mean nothing special).
//
// Anything else makes the whole file unreadable (IniError): text before the first section,
// a line that is neither comment, section nor key line, an empty key, the same section or
// key twice, a byte-order mark, bytes that are not UTF-8, or a line indented deeper than
// the key line above it (which other INI dialects read as a continuation of the value).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/failure.h"

namespace ombrant {

struct IniError : Failure {
    explicit IniError(std::string text,
                      std::source_location where = std::source_location::current())
        : Failure("IniError", std::move(text), where) {}
};

struct IniSection {
    std::string name;
    // Keys (lower case on reading) and values, in file order.
    std::vector<std::pair<std::string, std::string>> entries;

    const std::string* get(std::string_view key) const;
};

struct IniDocument {
    std::vector<IniSection> sections;

    const IniSection* section(std::string_view name) const;
};

// Throws IniError when the text is not a well-formed INI file.
IniDocument parse_ini(std::string_view bytes);

// Each section as "[name]", its entries as "key = value", then an empty line; every line
// ends with CR LF. Throws IniError for a name, key or value that would not read back as
// written: a line break in it, bytes that are not UTF-8, or a key that is empty, holds
// '=' or ':', or has white space around it.
std::string format_ini(const IniDocument& doc);

} // namespace ombrant
