// The JSON reader and the recipe's layout writer, and the strict UTF-8 decoding of the
// bytes a recipe arrives in. Recipes are kept as faithfully as JSON allows: members in
// their order, whole numbers with all their digits, reals in their shortest exact form.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/failure.h"

namespace ombrant {

// Kind "JSONDecodeError": the reason, then where, e.g.
// "Expecting ',' delimiter: line 1 column 9 (char 8)".
struct JSONDecodeError : Failure {
    JSONDecodeError(std::string reason, std::string_view doc, std::size_t byte_pos,
                    std::source_location where = std::source_location::current());
    std::string reason;
    std::size_t pos; // in code points from the start, as the text shows it
};

// Kind "UnicodeDecodeError": bytes that are not UTF-8, e.g.
// "'utf-8' codec can't decode byte 0xff in position 3: invalid start byte".
struct UnicodeDecodeError : Failure {
    UnicodeDecodeError(std::string_view bytes, std::size_t bad_pos,
                       std::source_location where = std::source_location::current());
    std::size_t pos; // byte offset of the first bad byte
};

// The bytes unchanged when they are UTF-8; otherwise throws UnicodeDecodeError.
std::string decode_utf8_strict(std::string_view bytes,
                               std::source_location where = std::source_location::current());

struct JsonMember;

struct JsonValue {
    enum class Type { null, boolean, integer, real, string, array, object };
    Type type = Type::null;
    bool flag = false;
    // integer: the digits as written ("-0" already made "0"), of any length.
    // string: the content in UTF-8; a lone UTF-16 surrogate from a \u escape, which UTF-8
    // cannot hold, is kept in its three-byte generalised form so that it can be written
    // back as the same escape.
    std::string text;
    double real = 0;                 // real; also NaN and the infinities
    std::vector<JsonValue> items;    // array
    std::vector<JsonMember> members; // object, in order, each key once
};

struct JsonMember {
    std::string key; // same form as JsonValue::text of a string
    JsonValue value;
};

// Nesting deeper than this is refused as a syntax error, so no text can exhaust the stack.
inline constexpr int JSON_MAX_DEPTH = 1000;

// One JSON value (RFC 8259, plus NaN, Infinity and -Infinity) with white space around it.
// A repeated key keeps its first place and takes its last value. Throws JSONDecodeError.
JsonValue parse_json(std::string_view text);

// The layout of a recipe: two blanks per level, ": " after keys, "{}" and "[]" when empty,
// non-ASCII as UTF-8, LF line breaks, no final line break.
std::string dump_json(const JsonValue& value);

// The shortest text that reads back as the same double: plain decimal (with at least one
// digit after the point) for decimal exponents -4 to 15, else exponent form ("1e+16").
std::string format_real(double value);

} // namespace ombrant
