#include "imaging/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_map>

#include "platform/text.h"

namespace ombrant {

namespace {

bool is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// "line L column C (char N)", counting code points as a reader of the text sees them.
std::string position_text(std::string_view doc, std::size_t byte_pos, std::size_t& cp_pos) {
    // A position past the end is reported as the end of the text, so the loop below never reads
    // out of bounds.
    if (byte_pos > doc.size()) byte_pos = doc.size();
    std::size_t cps = 0, line = 1, line_start_cp = 0;
    bool had_newline = false;
    for (std::size_t i = 0; i < byte_pos; ++i) {
        unsigned char c = static_cast<unsigned char>(doc[i]);
        if (is_continuation(c)) continue;
        if (c == '\n') {
            ++line;
            had_newline = true;
            // This is the index of the newline itself, not of the character after it, so the
            // subtraction below already gives a column that starts at 1.
            line_start_cp = cps;
        }
        ++cps;
    }
    cp_pos = cps;
    std::size_t column = had_newline ? cps - line_start_cp : cps + 1;
    return "line " + std::to_string(line) + " column " + std::to_string(column) + " (char " +
           std::to_string(cps) + ")";
}

std::string json_error_text(const std::string& reason, std::string_view doc, std::size_t byte_pos,
                            std::size_t& cp_pos) {
    return reason + ": " + position_text(doc, byte_pos, cp_pos);
}

// Why the sequence starting at pos is not UTF-8, in the words of Python's codec.
std::string utf8_error_text(std::string_view s, std::size_t pos) {
    // pos must lie inside s, since the byte there is read unchecked. A fault other than the two
    // named below is reported as a bad start byte.
    const unsigned char c = static_cast<unsigned char>(s[pos]);
    const Utf8Step::Fault fault = utf8_step(s, pos).fault;
    const char* reason = fault == Utf8Step::truncated              ? "unexpected end of data"
                         : fault == Utf8Step::invalid_continuation ? "invalid continuation byte"
                                                                   : "invalid start byte";
    char buf[96];
    std::snprintf(buf, sizeof buf, "'utf-8' codec can't decode byte 0x%02x in position %zu: %s", c,
                  pos, reason);
    return buf;
}

struct Parser {
    std::string_view s;
    std::size_t i = 0;

    [[noreturn]] void fail(const std::string& reason, std::size_t at) const {
        throw JSONDecodeError(reason, s, at);
    }

    bool at_end() const { return i >= s.size(); }
    // The '\0' at the end matches none of the characters the callers test for, so running out of
    // text falls into their ordinary error branches.
    char peek() const { return at_end() ? '\0' : s[i]; }

    void skip_ws() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r'))
            ++i;
    }

    // Moves the cursor only on a match. What follows the word is not looked at: in "nullx" the
    // word is taken and the caller then fails on the x.
    bool take_word(std::string_view word) {
        if (s.substr(i, word.size()) != word) return false;
        i += word.size();
        return true;
    }

    static int hex_digit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Four hex digits at p, or -1.
    long hex4(std::size_t p) const {
        // Checked first so that an escape cut off by the end of the text yields -1 instead of a
        // read past it. The cursor is left to the caller.
        if (p + 4 > s.size()) return -1;
        long v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            int d = hex_digit(s[p + k]);
            if (d < 0) return -1;
            v = v * 16 + d;
        }
        return v;
    }

    // A code point into UTF-8; a surrogate (only ever a lone one here) in the generalised
    // three-byte form that the writer turns back into its escape.
    static void append_cp(std::string& out, char32_t cp) {
        // U+D800 becomes ED A0 80, the pattern append_string looks for. Changing the form here
        // means changing it there.
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            append_utf8(out, cp);
        }
    }

    // At the opening quote.
    std::string string() {
        const std::size_t start = i++;
        std::string out;
        for (;;) {
            if (at_end()) fail("Unterminated string starting at", start);
            const unsigned char c = static_cast<unsigned char>(s[i]);
            if (c == '"') {
                ++i;
                return out;
            }
            if (c < 0x20) fail("Invalid control character at", i);
            if (c >= 0x80) {
                utf8_sequence(out);
            } else if (c == '\\') {
                escape(out, start);
            } else {
                out += static_cast<char>(c);
                ++i;
            }
        }
    }

    // At the first byte of a multi-byte character, taken as it stands.
    void utf8_sequence(std::string& out) {
        std::size_t p = i;
        char32_t cp;
        if (!next_code_point(s, p, cp)) fail("Invalid UTF-8 byte at", i);
        out.append(s.substr(i, p - i));
        i = p;
    }

    // At a backslash inside the string that begins at start.
    void escape(std::string& out, std::size_t start) {
        const std::size_t esc = i++;
        if (at_end()) fail("Unterminated string starting at", start);
        const char e = s[i++];
        switch (e) {
        case '"':
            out += '"';
            break;
        case '\\':
            out += '\\';
            break;
        case '/':
            out += '/';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'u':
            append_cp(out, unicode_escape(esc));
            break;
        default:
            fail("Invalid \\escape", esc);
        }
    }

    // After the "\u" of the escape at esc: its code point, a high surrogate joined with
    // the low one whose escape follows it.
    char32_t unicode_escape(std::size_t esc) {
        const long u = hex4(i);
        if (u < 0) fail("Invalid \\uXXXX escape", esc + 1);
        i += 4;
        char32_t cp = static_cast<char32_t>(u);
        if (cp >= 0xD800 && cp <= 0xDBFF && s.substr(i, 2) == "\\u") {
            const long lo = hex4(i + 2);
            if (lo < 0) fail("Invalid \\uXXXX escape", i + 1);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(lo) - 0xDC00);
                i += 6;
            }
        }
        return cp;
    }

    // Decimal exponent of the leading digit of a finite decimal text, for telling an
    // overflow from an underflow.
    static long long leading_exponent(std::string_view t) {
        std::size_t p = 0;
        if (p < t.size() && t[p] == '-') ++p;
        std::size_t int_start = p;
        while (p < t.size() && t[p] >= '0' && t[p] <= '9')
            ++p;
        std::string_view int_part = t.substr(int_start, p - int_start);
        std::string_view frac;
        if (p < t.size() && t[p] == '.') {
            std::size_t f = ++p;
            while (p < t.size() && t[p] >= '0' && t[p] <= '9')
                ++p;
            frac = t.substr(f, p - f);
        }
        long long exp = 0;
        if (p < t.size() && (t[p] == 'e' || t[p] == 'E')) {
            ++p;
            bool neg = false;
            if (p < t.size() && (t[p] == '+' || t[p] == '-')) neg = t[p++] == '-';
            // Digits stop counting once exp reaches 10^12, so an absurdly long exponent cannot
            // overflow while its sign and size class stay right.
            for (; p < t.size(); ++p)
                if (exp < 1000000000000LL) exp = exp * 10 + (t[p] - '0');
            if (neg) exp = -exp;
        }
        if (int_part != "0") return exp + static_cast<long long>(int_part.size()) - 1;
        std::size_t k = frac.find_first_not_of('0');
        if (k == std::string_view::npos) return 0;
        return exp - static_cast<long long>(k) - 1;
    }

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    void skip_digits() {
        while (is_digit(peek()))
            ++i;
    }

    JsonValue number() {
        const std::size_t start = i;
        const bool real = scan_number(start);
        const std::string_view t = s.substr(start, i - start);
        JsonValue v;
        if (!real) {
            v.type = JsonValue::Type::integer;
            v.text = t == "-0" ? "0" : std::string(t);
            return v;
        }
        v.type = JsonValue::Type::real;
        v.real = real_value(t, start);
        return v;
    }

    // Past the number that begins at start; true when it has a fraction or an exponent.
    bool scan_number(std::size_t start) {
        if (peek() == '-') ++i;
        if (peek() == '0') {
            ++i;
        } else if (peek() >= '1' && peek() <= '9') {
            skip_digits();
        } else {
            fail("Expecting value", start);
        }
        bool real = false;
        if (peek() == '.' && i + 1 < s.size() && is_digit(s[i + 1])) {
            real = true;
            ++i;
            skip_digits();
        }
        if (peek() == 'e' || peek() == 'E') {
            std::size_t p = i + 1;
            if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
            if (p < s.size() && is_digit(s[p])) {
                real = true;
                i = p;
                skip_digits();
            }
        }
        return real;
    }

    // The value of the real number text t that begins at start; beyond the range of a
    // double, an infinity or a zero of its sign.
    double real_value(std::string_view t, std::size_t start) const {
        double value = 0.0;
        const auto r = std::from_chars(t.data(), t.data() + t.size(), value);
        if (r.ec == std::errc::result_out_of_range) {
            const bool negative = t[0] == '-';
            if (leading_exponent(t) > 0)
                return negative ? -std::numeric_limits<double>::infinity()
                                : std::numeric_limits<double>::infinity();
            return negative ? -0.0 : 0.0;
        }
        if (r.ec != std::errc() || r.ptr != t.data() + t.size()) fail("Expecting value", start);
        return value;
    }

    // Dispatches on the first character, with white space already skipped by the caller. depth
    // counts the containers around this value; only arrays and objects raise it.
    JsonValue value(int depth) {
        if (at_end()) fail("Expecting value", i);
        char c = s[i];
        JsonValue v;
        switch (c) {
        case '"':
            v.type = JsonValue::Type::string;
            v.text = string();
            return v;
        case '{':
            return object(depth + 1);
        case '[':
            return array(depth + 1);
        case 'n':
            // v goes back as it was made, so a default JsonValue has to be null. The "false" case
            // leans in the same way on flag starting out false.
            if (take_word("null")) return v;
            break;
        case 't':
            if (take_word("true")) {
                v.type = JsonValue::Type::boolean;
                v.flag = true;
                return v;
            }
            break;
        case 'f':
            if (take_word("false")) {
                v.type = JsonValue::Type::boolean;
                return v;
            }
            break;
        case 'N':
            if (take_word("NaN")) {
                v.type = JsonValue::Type::real;
                v.real = std::numeric_limits<double>::quiet_NaN();
                return v;
            }
            break;
        case 'I':
            if (take_word("Infinity")) {
                v.type = JsonValue::Type::real;
                v.real = std::numeric_limits<double>::infinity();
                return v;
            }
            break;
        case '-':
            // Tried before number(), which would refuse a minus sign without a digit after it.
            if (take_word("-Infinity")) {
                v.type = JsonValue::Type::real;
                v.real = -std::numeric_limits<double>::infinity();
                return v;
            }
            return number();
        default:
            if (c >= '0' && c <= '9') return number();
        }
        // Reached by unknown characters and by words that did not match. The cursor has not moved,
        // so the error points at the value's first character.
        fail("Expecting value", i);
    }

    // Bounds the recursion of value(), array() and object(), and with it the stack a nested text
    // can use. The outermost container is level 1. Callers check before stepping over the bracket,
    // so the error points at it.
    void check_depth(int depth) const {
        if (depth > JSON_MAX_DEPTH)
            fail("Nesting deeper than " + std::to_string(JSON_MAX_DEPTH) + " levels", i);
    }

    JsonValue array(int depth) {
        check_depth(depth);
        JsonValue v;
        v.type = JsonValue::Type::array;
        ++i;
        skip_ws();
        // The empty array is settled before the loop, because inside it a value is required after
        // each comma. That is also how "[1,]" is refused.
        if (peek() == ']') {
            ++i;
            return v;
        }
        for (;;) {
            skip_ws();
            v.items.push_back(value(depth));
            skip_ws();
            if (peek() == ']') {
                ++i;
                return v;
            }
            if (peek() != ',') fail("Expecting ',' delimiter", i);
            ++i;
        }
    }

    JsonValue object(int depth) {
        check_depth(depth);
        JsonValue v;
        v.type = JsonValue::Type::object;
        // Maps each key to its place in v.members. An index stays valid when the vector grows,
        // where a pointer or reference would not.
        std::unordered_map<std::string, std::size_t> index;
        ++i;
        skip_ws();
        if (peek() == '}') {
            ++i;
            return v;
        }
        for (;;) {
            // Also reached after a comma, so a trailing comma before the closing brace fails here.
            if (peek() != '"') fail("Expecting property name enclosed in double quotes", i);
            std::string key = string();
            skip_ws();
            if (peek() != ':') fail("Expecting ':' delimiter", i);
            ++i;
            skip_ws();
            JsonValue member = value(depth);
            // A repeated key keeps the place of its first occurrence and its last value.
            auto [it, fresh] = index.try_emplace(key, v.members.size());
            // try_emplace was given key as an lvalue and stored a copy, so key can still be moved
            // into the member. {"a":1,"b":2,"a":3} ends as a: 3, b: 2.
            if (fresh)
                v.members.push_back({std::move(key), std::move(member)});
            else
                v.members[it->second].value = std::move(member);
            skip_ws();
            if (peek() == '}') {
                ++i;
                return v;
            }
            if (peek() != ',') fail("Expecting ',' delimiter", i);
            ++i;
            skip_ws();
        }
    }
};

// Escapes quotes, backslashes and control characters, plus surrogates in their three-byte form.
// Other bytes are copied unchanged, so non-ASCII text stays UTF-8 instead of becoming escapes.
void append_string(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t k = 0; k < text.size(); ++k) {
        unsigned char c = static_cast<unsigned char>(text[k]);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default: {
            // An escape takes six characters and the terminator, and both values printed through
            // this buffer fit in four hex digits.
            char buf[8];
            if (c < 0x20) {
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else if (c == 0xED && k + 2 < text.size() &&
                       static_cast<unsigned char>(text[k + 1]) >= 0xA0) {
                // A lone surrogate: UTF-8 cannot carry it, its escape can.
                unsigned cp = ((c & 0x0F) << 12) |
                              ((static_cast<unsigned char>(text[k + 1]) & 0x3F) << 6) |
                              (static_cast<unsigned char>(text[k + 2]) & 0x3F);
                std::snprintf(buf, sizeof buf, "\\u%04x", cp);
                out += buf;
                k += 2;
            } else {
                out += static_cast<char>(c);
            }
        }
        }
    }
    out += '"';
}

// level is the depth of the line on which v starts. The caller has already placed v there, so only
// the items and the closing bracket get new lines: [1] becomes "[", then "1" indented by two
// spaces, then "]".
void append_value(std::string& out, const JsonValue& v, int level) {
    auto newline = [&](int lvl) {
        out += '\n';
        out.append(static_cast<std::size_t>(lvl) * 2, ' ');
    };
    switch (v.type) {
    case JsonValue::Type::null:
        out += "null";
        return;
    case JsonValue::Type::boolean:
        out += v.flag ? "true" : "false";
        return;
    case JsonValue::Type::integer:
        out += v.text;
        return;
    case JsonValue::Type::real:
        out += format_real(v.real);
        return;
    case JsonValue::Type::string:
        append_string(out, v.text);
        return;
    case JsonValue::Type::array:
        if (v.items.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        for (std::size_t k = 0; k < v.items.size(); ++k) {
            if (k) out += ',';
            newline(level + 1);
            append_value(out, v.items[k], level + 1);
        }
        newline(level);
        out += ']';
        return;
    case JsonValue::Type::object:
        if (v.members.empty()) {
            out += "{}";
            return;
        }
        out += '{';
        for (std::size_t k = 0; k < v.members.size(); ++k) {
            if (k) out += ',';
            newline(level + 1);
            append_string(out, v.members[k].key);
            out += ": ";
            append_value(out, v.members[k].value, level + 1);
        }
        newline(level);
        out += '}';
        return;
    }
}

} // namespace

// The base is built before the members, so the message uses reason_ while it is still whole, and
// the move comes after. json_error_text also stores the code point offset in pos through its
// reference; an initialiser for pos would run later and overwrite it.
JSONDecodeError::JSONDecodeError(std::string reason_, std::string_view doc, std::size_t byte_pos,
                                 std::source_location where_)
    : Failure("JSONDecodeError", json_error_text(reason_, doc, byte_pos, pos), where_),
      reason(std::move(reason_)) {}

UnicodeDecodeError::UnicodeDecodeError(std::string_view bytes, std::size_t bad_pos,
                                       std::source_location where_)
    : Failure("UnicodeDecodeError", utf8_error_text(bytes, bad_pos), where_), pos(bad_pos) {}

// Returns the bytes unchanged once every sequence has been checked, and throws at the first bad
// one. start is saved because next_code_point advances p.
std::string decode_utf8_strict(std::string_view bytes, std::source_location where) {
    std::size_t p = 0;
    char32_t cp;
    while (p < bytes.size()) {
        std::size_t start = p;
        if (!next_code_point(bytes, p, cp)) throw UnicodeDecodeError(bytes, start, where);
    }
    return std::string(bytes);
}

// Accepts exactly one value with optional white space around it. An empty or blank text fails with
// "Expecting value", and anything after the value with "Extra data".
JsonValue parse_json(std::string_view text) {
    Parser p{text};
    // A byte-order mark is not white space: such a text is refused, not silently accepted.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        p.fail("Unexpected UTF-8 BOM (decode using utf-8-sig)", 0);
    p.skip_ws();
    JsonValue v = p.value(0);
    p.skip_ws();
    if (!p.at_end()) p.fail("Extra data", p.i);
    return v;
}

std::string dump_json(const JsonValue& value) {
    std::string out;
    append_value(out, value, 0);
    return out;
}

// Lays a double out as Python's repr does. A finite result has a point or an exponent, so number()
// reads it back as a real and not as an integer.
std::string format_real(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
    char buf[64];
    // Without a precision, to_chars gives the fewest digits that still read back as the same
    // double.
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    // sci is "[-]d[.ddd]e(+|-)XX": take its digits and exponent, then lay them out.
    std::string out;
    std::size_t p = 0;
    if (sci[p] == '-') {
        out += '-';
        ++p;
    }
    std::size_t e_at = sci.find('e');
    std::string digits;
    for (std::size_t k = p; k < e_at; ++k)
        if (sci[k] != '.') digits += sci[k];
    int exp = 0;
    // from_chars does not accept a leading plus, so that sign is stepped over while a minus is
    // kept.
    std::from_chars(sci.data() + e_at + (sci[e_at + 1] == '+' ? 2 : 1), sci.data() + sci.size(),
                    exp);
    // Exponents from -4 to 15 are written without an e: 1e15 gives 1000000000000000.0, while 1e16
    // gives 1e+16.
    if (exp >= -4 && exp < 16) {
        if (exp >= 0) {
            std::size_t int_len = static_cast<std::size_t>(exp) + 1;
            // 1500 arrives as digits "15" with exp 3, so int_len is 4 and the padding makes
            // "1500"; with no digits left for the fraction, ".0" completes it.
            if (digits.size() < int_len) digits.append(int_len - digits.size(), '0');
            out += digits.substr(0, int_len);
            out += '.';
            out += digits.size() > int_len ? digits.substr(int_len) : "0";
        } else {
            out += "0.";
            // 0.00012 has digits "12" and exp -4, so three zeros go between the point and the
            // digits.
            out.append(static_cast<std::size_t>(-exp - 1), '0');
            out += digits;
        }
        return out;
    }
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out += digits.substr(1);
    }
    char ebuf[16];
    // The exponent has at least two digits, as in 1e-05, and its sign is printed separately so
    // that the padding applies to the digits alone.
    std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    out += ebuf;
    return out;
}

} // namespace ombrant
