#include "settings/ini.h"

#include <set>

#include "platform/text.h"

namespace ombrant {

namespace {

// Bytes of white space at the start of a line (trim only drops it from both ends, so a
// non-blank sentinel keeps the end).
size_t leading_blank_bytes(std::string_view line) {
    std::string probe(line);
    probe += 'x';
    return probe.size() - trim(probe).size();
}

[[noreturn]] void fail_at(size_t lineno, const std::string& what) {
    throw IniError("line " + std::to_string(lineno) + ": " + what);
}

bool has_line_break(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

} // namespace

const std::string* IniSection::get(std::string_view key) const {
    for (const auto& [k, v] : entries)
        if (k == key) return &v;
    return nullptr;
}

const IniSection* IniDocument::section(std::string_view name) const {
    for (const auto& s : sections)
        if (s.name == name) return &s;
    return nullptr;
}

IniDocument parse_ini(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") throw IniError("byte-order mark at the start");
    if (!is_valid_utf8(bytes)) throw IniError("the text is not UTF-8");
    const std::string text = lf_line_breaks(bytes);

    IniDocument doc;
    std::set<std::string, std::less<>> section_names;
    std::set<std::string, std::less<>> keys; // of the current section
    IniSection* current = nullptr;
    // Indentation of the current section's last key line; npos before its first key.
    size_t key_indent = std::string::npos;

    size_t lineno = 0;
    for (size_t pos = 0; pos <= text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string_view line = std::string_view(text).substr(pos, end - pos);
        pos = end + 1;
        ++lineno;

        const std::string stripped = trim(line);
        if (stripped.empty() || stripped[0] == '#' || stripped[0] == ';') continue;

        // Other dialects would glue a deeper-indented line onto the value above; rather
        // than guess, such a file is refused.
        const size_t indent = leading_blank_bytes(line);
        if (key_indent != std::string::npos && indent > key_indent)
            fail_at(lineno, "indented continuation line");

        if (stripped.size() >= 3 && stripped.front() == '[' && stripped.back() == ']') {
            std::string name = stripped.substr(1, stripped.size() - 2);
            if (!section_names.insert(name).second)
                fail_at(lineno, "section " + ombrant::quoted(name) + " twice");
            current = &doc.sections.emplace_back();
            current->name = std::move(name);
            keys.clear();
            key_indent = std::string::npos;
            continue;
        }
        if (!current) fail_at(lineno, "text before the first section");

        const size_t delim = stripped.find_first_of("=:");
        if (delim == std::string::npos) fail_at(lineno, "neither a section, a key nor a comment");
        std::string key = utf8_lower(trim(std::string_view(stripped).substr(0, delim)));
        if (key.empty()) fail_at(lineno, "empty key");
        if (!keys.insert(key).second) fail_at(lineno, "key " + ombrant::quoted(key) + " twice");
        current->entries.emplace_back(std::move(key),
                                      trim(std::string_view(stripped).substr(delim + 1)));
        key_indent = indent;
    }
    return doc;
}

std::string format_ini(const IniDocument& doc) {
    std::string out;
    for (const auto& section : doc.sections) {
        if (section.name.empty() || has_line_break(section.name) || !is_valid_utf8(section.name))
            throw IniError("section name " + ombrant::quoted(section.name) + " cannot be written");
        out += "[" + section.name + "]\r\n";
        for (const auto& [key, value] : section.entries) {
            const bool key_ok = !key.empty() && !has_line_break(key) && is_valid_utf8(key) &&
                                key.find_first_of("=:") == std::string::npos && trim(key) == key &&
                                key[0] != '#' && key[0] != ';' && key[0] != '[';
            if (!key_ok) throw IniError("key " + ombrant::quoted(key) + " cannot be written");
            if (has_line_break(value) || !is_valid_utf8(value))
                throw IniError("value of " + ombrant::quoted(key) +
                               " holds a line break or is not UTF-8");
            out += key + " = " + value + "\r\n";
        }
        out += "\r\n";
    }
    return out;
}

} // namespace ombrant
