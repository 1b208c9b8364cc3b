// The JSON reader and the recipe layout writer, and the sidecar built on them.
// Properties: no input crashes or hangs; what was read, written and read again is the
// same value; a written sidecar, read back and written again, is byte for byte the same.
#include <cmath>
#include <cstring>

#include "imaging/json.h"
#include "imaging/sidecar.h"
#include "platform/text.h"
#include "tests/fuzz/fuzz_support.h"

using namespace ombrant;

namespace {

bool same_real(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0 || (a == 0 && b == 0);
}

bool same_value(const JsonValue& a, const JsonValue& b) {
    if (a.type != b.type) return false;
    switch (a.type) {
    case JsonValue::Type::null:
        return true;
    case JsonValue::Type::boolean:
        return a.flag == b.flag;
    case JsonValue::Type::integer:
    case JsonValue::Type::string:
        return a.text == b.text;
    case JsonValue::Type::real:
        return same_real(a.real, b.real);
    case JsonValue::Type::array:
        if (a.items.size() != b.items.size()) return false;
        for (std::size_t k = 0; k < a.items.size(); ++k)
            if (!same_value(a.items[k], b.items[k])) return false;
        return true;
    case JsonValue::Type::object:
        if (a.members.size() != b.members.size()) return false;
        for (std::size_t k = 0; k < a.members.size(); ++k)
            if (a.members[k].key != b.members[k].key ||
                !same_value(a.members[k].value, b.members[k].value))
                return false;
        return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);

    // Reader and writer.
    std::optional<JsonValue> value;
    try {
        value = parse_json(input);
    } catch (const JSONDecodeError&) {
    }
    if (value) {
        const std::string written = dump_json(*value);
        JsonValue again;
        try {
            again = parse_json(written);
        } catch (const JSONDecodeError& e) {
            fuzz::property_failed("the writer's output does not read back",
                                  e.text + "\n" + written);
        }
        OMBRANT_FUZZ_CHECK(same_value(*value, again), written);
        OMBRANT_FUZZ_CHECK(dump_json(again) == written, written);
    }

    // The sidecar: the tag text comes from leggi_tag_da_tiff, which hands out UTF-8 only.
    if (!is_valid_utf8(input)) return 0;
    bool raw = false;
    const std::string content = sidecar_content(input, raw);
    OMBRANT_FUZZ_CHECK(raw == !value.has_value(), input);
    OMBRANT_FUZZ_CHECK(content.find('\n') == std::string::npos ||
                           content.find("\r\n") != std::string::npos,
                       content);
    if (raw) {
        OMBRANT_FUZZ_CHECK(content == crlf_line_breaks(input), content);
        return 0;
    }
    // The next session reads the sidecar from disk (CR LF back to LF), checks that it is
    // JSON, hands it to the plug-in, and writes what comes back the same way.
    const std::string& path = fuzz::write_scratch(content, ".json");
    const std::string text = read_sidecar(path);
    try {
        check_json(text);
    } catch (const JSONDecodeError& e) {
        fuzz::property_failed("a written sidecar is not JSON when read back",
                              e.text + "\n" + content);
    }
    bool raw_again = true;
    OMBRANT_FUZZ_CHECK(sidecar_content(text, raw_again) == content, content);
    OMBRANT_FUZZ_CHECK(!raw_again, content);
    return 0;
}
