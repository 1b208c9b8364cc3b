#include "platform/text.h"

namespace ombrant {

Utf8Step utf8_step(std::string_view text, size_t pos) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c = byte(pos);
    if (c < 0x80) return {Utf8Step::none, c, 1};
    size_t len;
    char32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4, cp = c & 0x07;
    } else {
        return {Utf8Step::invalid_start, 0, 1};
    }
    // The second byte's range is what rules out overlong forms, surrogates and code
    // points beyond U+10FFFF.
    const unsigned char second_lo = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
    const unsigned char second_hi = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
    for (size_t k = 1; k < len; ++k) {
        if (pos + k >= text.size()) return {Utf8Step::truncated, 0, k};
        const unsigned char cc = byte(pos + k);
        if (cc < (k == 1 ? second_lo : 0x80) || cc > (k == 1 ? second_hi : 0xBF))
            return {Utf8Step::invalid_continuation, 0, k};
        cp = (cp << 6) | (cc & 0x3F);
    }
    return {Utf8Step::none, cp, len};
}

bool next_code_point(std::string_view text, size_t& pos, char32_t& cp) {
    const Utf8Step step = utf8_step(text, pos);
    if (step.fault != Utf8Step::none) return false;
    cp = step.cp;
    pos += step.length;
    return true;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_valid_utf8(std::string_view s) {
    size_t pos = 0;
    char32_t cp;
    while (pos < s.size())
        if (!next_code_point(s, pos, cp)) return false;
    return true;
}

namespace {

// Every broken sequence, taken up to its longest valid beginning, becomes mark.
std::string mend_invalid(std::string_view s, std::string_view mark) {
    std::string out;
    out.reserve(s.size());
    size_t pos = 0;
    while (pos < s.size()) {
        const Utf8Step step = utf8_step(s, pos);
        out.append(step.fault == Utf8Step::none ? s.substr(pos, step.length) : mark);
        pos += step.length;
    }
    return out;
}

} // namespace

std::string utf8_replace_invalid(std::string_view s) {
    // One U+FFFD per broken sequence, as decoders usually do.
    return mend_invalid(s, "\xEF\xBF\xBD");
}

std::string utf8_drop_invalid(std::string_view s) {
    return mend_invalid(s, "");
}

std::string lf_line_breaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string crlf_line_breaks(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

namespace {

// The lower case of each upper-case range: a fixed offset, or, where upper and lower case
// alternate, the other letter of the pair (upper case on the even or on the odd code point).
struct LowerRange {
    char32_t first, last;
    enum Rule { offset, even_pairs, odd_pairs } rule;
    int delta; // for offset
};

constexpr LowerRange LOWER_RANGES[] = {
    {'A', 'Z', LowerRange::offset, 32},
    {0xC0, 0xD6, LowerRange::offset, 32}, // Latin-1, around the multiplication sign
    {0xD8, 0xDE, LowerRange::offset, 32},
    {0x100, 0x137, LowerRange::even_pairs, 0}, // Latin Extended-A
    {0x139, 0x148, LowerRange::odd_pairs, 0},
    {0x14A, 0x177, LowerRange::even_pairs, 0},
    {0x178, 0x178, LowerRange::offset, 0xFF - 0x178},
    {0x179, 0x17E, LowerRange::odd_pairs, 0},
    {0x386, 0x386, LowerRange::offset, 0x3AC - 0x386}, // Greek
    {0x388, 0x38A, LowerRange::offset, 37},
    {0x38C, 0x38C, LowerRange::offset, 0x3CC - 0x38C},
    {0x38E, 0x38F, LowerRange::offset, 63},
    {0x391, 0x3A1, LowerRange::offset, 32},
    {0x3A3, 0x3AB, LowerRange::offset, 32},
    {0x400, 0x40F, LowerRange::offset, 80}, // Cyrillic
    {0x410, 0x42F, LowerRange::offset, 32},
    {0x1E00, 0x1E95, LowerRange::even_pairs, 0}, // Latin Extended Additional
    {0x1EA0, 0x1EFF, LowerRange::even_pairs, 0},
    {0xFF21, 0xFF3A, LowerRange::offset, 32}, // full-width Latin
};

char32_t lower_cp(char32_t c) {
    for (const LowerRange& r : LOWER_RANGES) {
        if (c < r.first || c > r.last) continue;
        switch (r.rule) {
        case LowerRange::offset:
            return static_cast<char32_t>(static_cast<int>(c) + r.delta);
        case LowerRange::even_pairs:
            return c | 1;
        case LowerRange::odd_pairs:
            return (c & 1) ? c + 1 : c;
        }
    }
    return c;
}

bool is_space_cp(char32_t c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F) || c == 0x85 ||
           c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

} // namespace

std::string utf8_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = pos;
        char32_t cp;
        if (next_code_point(text, pos, cp)) {
            append_utf8(out, lower_cp(cp));
        } else {
            out += text[start];
            pos = start + 1;
        }
    }
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

std::string trim(std::string_view text) {
    size_t begin = 0, end = text.size();
    // Forward: skip leading spaces.
    while (begin < end) {
        size_t pos = begin;
        char32_t cp;
        if (!next_code_point(text, pos, cp) || !is_space_cp(cp)) break;
        begin = pos;
    }
    // Backward: find the start of the last code point and test it.
    while (end > begin) {
        size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        size_t pos = start;
        char32_t cp;
        if (!next_code_point(text, pos, cp) || pos != end || !is_space_cp(cp)) break;
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

std::string pasted_path(std::string_view text) {
    std::string s = trim(text);
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    return s;
}

bool is_blank(std::string_view text) {
    return trim(text).empty();
}

} // namespace ombrant
