// Hostile sidecars and tag texts: huge, binary, deeply nested. Reading one gives the
// text or a clean UTF-8 or JSON error (the session's err_prepare_tiff), writing one gives
// the laid-out recipe or the raw text; never a crash, a stack overflow or a hang.
#include <gtest/gtest.h>

#include <functional>

#include "imaging/json.h"
#include "imaging/sidecar.h"
#include "platform/text.h"
#include "tests/fixtures/support.h"

using namespace ombrant;
using namespace ombrant::testing;

namespace {

std::string nested(std::size_t depth, const char* open, const char* close, const char* inner = "") {
    std::string s;
    for (std::size_t k = 0; k < depth; ++k)
        s += open;
    s += inner;
    for (std::size_t k = 0; k < depth; ++k)
        s += close;
    return s;
}

enum class Read { text, not_utf8, not_json };

Read read_as_session(const std::string& path) {
    std::string text;
    try {
        text = read_sidecar(path);
    } catch (const UnicodeDecodeError&) {
        return Read::not_utf8;
    }
    try {
        check_json(text);
    } catch (const JSONDecodeError&) {
        return Read::not_json;
    }
    return Read::text;
}

} // namespace

TEST(SidecarHostileInputs, ReadingGivesTheTextOrACleanFailure) {
    struct Case {
        const char* name;
        std::function<std::string()> bytes;
        Read expected;
    };
    const Case cases[] = {
        {"random bytes", [] { return random_bytes(1 << 16, 7); }, Read::not_utf8},
        {"NUL bytes", [] { return std::string(1000, '\0'); }, Read::not_json},
        {"an overlong UTF-8 slash", [] { return std::string("\"\xC0\xAF\""); }, Read::not_utf8},
        {"a UTF-8 surrogate", [] { return std::string("\"\xED\xA0\x80\""); }, Read::not_utf8},
        {"a million open brackets", [] { return std::string(1000000, '['); }, Read::not_json},
        {"nesting of 100,000 arrays", [] { return nested(100000, "[", "]"); }, Read::not_json},
        {"nesting of 100,000 objects", [] { return nested(100000, "{\"a\":", "}", "1"); },
         Read::not_json},
        {"nesting just within the limit", [] { return nested(JSON_MAX_DEPTH, "[", "]"); },
         Read::text},
        {"nesting one past the limit", [] { return nested(JSON_MAX_DEPTH + 1, "[", "]"); },
         Read::not_json},
        {"a 20 MB string", [] { return "\"" + std::string(20 << 20, 'a') + "\""; }, Read::text},
        {"a number of a million digits", [] { return std::string(1000000, '7'); }, Read::text},
        {"an exponent of a million digits", [] { return "1e" + std::string(1000000, '9'); },
         Read::text},
        {"200,000 members",
         [] {
             std::string s = "{";
             for (int k = 0; k < 200000; ++k)
                 s += (k ? ",\"" : "\"") + std::to_string(k) + "\":" + std::to_string(k);
             return s + "}";
         },
         Read::text},
        {"200,000 repeats of one key",
         [] {
             std::string s = "{";
             for (int k = 0; k < 200000; ++k)
                 s += (k ? ",\"k\":" : "\"k\":") + std::to_string(k);
             return s + "}";
         },
         Read::text},
        {"a byte-order mark", [] { return std::string("\xEF\xBB\xBF{}"); }, Read::not_json},
        {"an unpaired surrogate escape", [] { return std::string("[\"\\udc00\\ud800\"]"); },
         Read::text},
        {"raw control characters in a string", [] { return std::string("\"a\x01\""); },
         Read::not_json},
        {"an empty file", [] { return std::string(); }, Read::not_json},
    };
    TempDir dir;
    const std::string path = dir.file("image.json");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = c.bytes();
        write_file(path, bytes);
        EXPECT_EQ(static_cast<int>(read_as_session(path)), static_cast<int>(c.expected));
        EXPECT_TRUE(read_file(path) == bytes);
    }
}

TEST(SidecarHostileInputs, DeepOrHugeTagTextsAreWrittenWholeAndReadBack) {
    TempDir dir;
    const std::string path = dir.file("image.json");
    struct Case {
        const char* name;
        std::string text;
        bool raw;
    };
    const Case cases[] = {
        {"too deep for JSON: kept raw", nested(100000, "[", "]"), true},
        {"as deep as allowed", nested(JSON_MAX_DEPTH - 1, "{\"a\":", "}", "[]"), false},
        {"a 4 MB recipe", "{\"s\":\"" + std::string(4 << 20, 'z') + "\"}", false},
        {"line breaks of every kind, raw", "a\nb\r\nc\rd", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_sidecar(path, c.text);
        const std::string stored = read_file(path);
        bool raw = !c.raw;
        EXPECT_TRUE(sidecar_content(c.text, raw) == stored);
        EXPECT_EQ(raw, c.raw);
        if (!c.raw) {
            // Read back at the next session and written again after it: the same bytes.
            const std::string text = read_sidecar(path);
            EXPECT_NO_THROW(check_json(text));
            EXPECT_TRUE(sidecar_content(text, raw) == stored);
        }
    }
}
