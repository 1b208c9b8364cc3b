#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "imaging/json.h"
#include "imaging/sidecar.h"
#include "platform/append_file.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/text.h"
#include "settings/file_ops.h"
#include "settings/folders.h"
#include "settings/log.h"
#include "tests/fixtures/log_capture.h"
#include "tests/fixtures/retry_waits.h"
#include "tests/fixtures/support.h"
#include "tests/support/exclusive_hold.h"

namespace ombrant {
namespace {

struct SidecarCase {
    const char* name;
    std::string tag_text;
    std::string bytes; // the sidecar's exact content
    bool raw;
};

const SidecarCase CASES[] = {
    {"the documented example", R"({"a":"è","b":[1,2.50,{}],"c":"DxO/Nik","d":1,"d":2})",
     "{\r\n  \"a\": \"è\",\r\n  \"b\": [\r\n    1,\r\n    2.5,\r\n    {}\r\n  ],\r\n"
     "  \"c\": \"DxO/Nik\",\r\n  \"d\": 2\r\n}",
     false},
    {"repeated keys", "{\"p\":\"Color Efex\",\"q\":[],\"p\":\"Viveza\"}",
     "{\r\n  \"p\": \"Viveza\",\r\n  \"q\": []\r\n}", false},
    {"big and small numbers", "[2e3,1e16,0.00001,-0,123456789012345678901234567890,1e999]",
     "[\r\n  2000.0,\r\n  1e+16,\r\n  1e-05,\r\n  0,\r\n  123456789012345678901234567890,\r\n"
     "  Infinity\r\n]",
     false},
    {"every escape", R"({"s":"\" \\ \/ \b \f \n \r \t \u0001 \u001F \u007F \u2028 \u00e9"})",
     "{\r\n  \"s\": \"\\\" \\\\ / \\b \\f \\n \\r \\t \\u0001 \\u001f \x7f \xe2\x80\xa8 é\"\r\n}",
     false},
    {"non-ASCII kept as UTF-8", "{\"città\":\"写真 📷\"}", "{\r\n  \"città\": \"写真 📷\"\r\n}",
     false},
    {"nested empties", "{\"a\":{},\"b\":[],\"c\":[{}, []]}",
     "{\r\n  \"a\": {},\r\n  \"b\": [],\r\n  \"c\": [\r\n    {},\r\n    []\r\n  ]\r\n}", false},
    {"recipe text that spans lines", "{\n\"a\": 1\r\n}", "{\r\n  \"a\": 1\r\n}", false},
    {"lone string", "\"DxO\"", "\"DxO\"", false},
    {"not JSON, LF", "Filter=Color Efex\nStrength=50\n", "Filter=Color Efex\r\nStrength=50\r\n",
     true},
    {"not JSON, CR LF doubles its CR", "a\r\nb", "a\r\r\nb", true},
    {"not JSON, trailing comma", "{\"a\":1,}", "{\"a\":1,}", true},
    {"empty tag text", "", "", true},
};

TEST(Sidecar, ContentIsExactToTheByte) {
    for (const auto& c : CASES) {
        bool raw = !c.raw;
        EXPECT_EQ(sidecar_content(c.tag_text, raw), c.bytes) << c.name;
        EXPECT_EQ(raw, c.raw) << c.name;
    }
}

TEST(Sidecar, WrittenThenReadGivesTheTagTextWithLineFeeds) {
    testing::TempDir dir;
    std::string path = dir.file("IMG_0042.json");
    for (const auto& c : CASES) {
        write_sidecar(path, c.tag_text);
        EXPECT_EQ(read_file(path), c.bytes) << c.name;
        std::string text = read_sidecar(path);
        EXPECT_EQ(text, lf_line_breaks(c.bytes)) << c.name;
        if (!c.raw) {
            EXPECT_NO_THROW(check_json(text)) << c.name;
            // The next session's sidecar is the same: the layout is stable.
            bool raw = true;
            EXPECT_EQ(sidecar_content(text, raw), c.bytes) << c.name;
        }
    }
    // Written beside and renamed over: nothing else is left in the folder.
    auto entries = list_dir(dir.path);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "IMG_0042.json");
}

TEST(Sidecar, RawTextIsLoggedAsAWarning) {
    testing::TempDir dir;
    testing::EnvGuard data("LOCALAPPDATA", dir.file("data"));
    setup_logging(true);
    write_sidecar(dir.file("a.json"), "not json");
    write_sidecar(dir.file("b.json"), "{}");
    std::string log = read_file(get_log_path());
    setup_logging(false);
    const std::string line = "[WARNING] DxO tag is not valid JSON: writing raw to the sidecar.\r\n";
    auto at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "one warning for one raw text";
}

TEST(Sidecar, ReadingTurnsLineBreaksIntoLineFeedsOnly) {
    testing::TempDir dir;
    std::string path = dir.file("x.json");
    write_file(path, "{\r\n\"a\":\r\"b\"\n}\r\n");
    EXPECT_EQ(read_sidecar(path), "{\n\"a\":\n\"b\"\n}\n");
}

TEST(Sidecar, ByteOrderMarkIsKeptAndRefusedAsJson) {
    testing::TempDir dir;
    std::string path = dir.file("bom.json");
    write_file(path, "\xef\xbb\xbf{\"a\": 1}");
    std::string text = read_sidecar(path);
    EXPECT_EQ(text, "\xef\xbb\xbf{\"a\": 1}");
    try {
        check_json(text);
        FAIL() << "a byte-order mark was accepted";
    } catch (const JSONDecodeError& e) {
        EXPECT_EQ(kind_and_text(e), "JSONDecodeError: Unexpected UTF-8 BOM (decode using "
                                    "utf-8-sig): line 1 column 1 (char 0)");
    }
}

TEST(Sidecar, ReadFailures) {
    testing::TempDir dir;
    std::string bad = dir.file("bad.json");
    write_file(bad, "{\"a\": \"\xe8\"}"); // Latin-1 è
    try {
        read_sidecar(bad);
        FAIL() << "not UTF-8, but read";
    } catch (const UnicodeDecodeError& e) {
        EXPECT_EQ(kind_and_text(e), "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xe8 in "
                                    "position 7: invalid continuation byte");
    }
    EXPECT_THROW(read_sidecar(dir.file("missing.json")), SystemError);

    std::string empty = dir.file("empty.json");
    write_file(empty, "");
    EXPECT_EQ(read_sidecar(empty), "");
    EXPECT_THROW(check_json(read_sidecar(empty)), JSONDecodeError);

    // A bare number is JSON too.
    std::string number = dir.file("number.json");
    write_file(number, "42");
    EXPECT_NO_THROW(check_json(read_sidecar(number)));
}

TEST(Sidecar, AFailedWriteLeavesTheEarlierSidecarWhole) {
    testing::TempDir dir;
    // The target is a folder: the rename over it fails and the folder stays as it was.
    std::string folder = dir.file("blocked.json");
    create_dirs(folder);
    write_file(path_join(folder, "inside"), "kept");
    EXPECT_THROW(write_sidecar(folder, "{\"a\":1}"), SystemError);
    EXPECT_EQ(read_file(path_join(folder, "inside")), "kept");
    auto entries = list_dir(dir.path);
    ASSERT_EQ(entries.size(), 1u) << "no temporary file left behind";

    // A folder that does not exist: a system error, nothing created.
    EXPECT_THROW(write_sidecar(path_join(dir.file("nowhere"), "x.json"), "{}"), SystemError);
    EXPECT_FALSE(path_exists(dir.file("nowhere")));
}

// An indexer or the host's folder watcher may hold the earlier sidecar open for reading
// (without letting it be replaced) at the moment the new one is renamed over it: the
// rename is retried until the holder lets go, and a holder that never does leaves the
// earlier sidecar whole.
TEST(Sidecar, TheRenameOverAHeldSidecarIsRetried) {
    if (!ExclusiveHold::supported()) GTEST_SKIP() << "a reader never holds up a rename here";
    for (int released_after : {1, 3, 0}) {
        SCOPED_TRACE(released_after);
        testing::LogCapture log;
        testing::TempDir dir;
        const std::string path = dir.file("IMG_0042.json");
        write_file(path, "{\r\n  \"earlier\": 1\r\n}");
        ExclusiveHold reader(path, true);
        int waits = 0;
        // The holder lets go at a given wait of the retries; 0: never.
        testing::RetryWaits replaced([&](double) {
            if (++waits == released_after) reader.release();
        });
        if (released_after > 0) {
            write_sidecar(path, "{\"a\":1}");
            reader.release();
            EXPECT_EQ(read_file(path), "{\r\n  \"a\": 1\r\n}");
            EXPECT_EQ(waits, released_after);
            const auto lines = log.lines();
            ASSERT_EQ(lines.size(), static_cast<size_t>(released_after) + 1);
            EXPECT_TRUE(lines[0].starts_with("[WARNING] sidecar replace locked (winerror="))
                << lines[0];
            EXPECT_EQ(lines.back(), "[INFO] sidecar replace succeeded on attempt " +
                                        std::to_string(released_after + 1) + "/12");
        } else {
            try {
                write_sidecar(path, "{\"a\":1}");
                ADD_FAILURE() << "no failure";
            } catch (const SystemError& e) {
                EXPECT_TRUE(_is_lock_error(e)) << e.what();
            }
            reader.release();
            EXPECT_EQ(waits, 12);
            EXPECT_EQ(read_file(path), "{\r\n  \"earlier\": 1\r\n}");
            EXPECT_EQ(log.lines().back(),
                      "[ERROR] sidecar replace still locked after 12 attempts (6.0s)");
        }
        auto entries = list_dir(dir.path);
        ASSERT_EQ(entries.size(), 1u) << "no temporary file left behind";
    }
}

// Hostile sidecars and tag texts: huge, binary, deeply nested. Reading one gives the
// text or a clean UTF-8 or JSON error (the session's err_prepare_tiff), writing one gives
// the laid-out recipe or the raw text; never a crash, a stack overflow or a hang.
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

TEST(SidecarHostileInputs, ReadingGivesTheTextOrACleanFailure) {
    struct Case {
        const char* name;
        std::function<std::string()> bytes;
        Read expected;
    };
    const Case cases[] = {
        {"random bytes", [] { return testing::random_bytes(1 << 16, 7); }, Read::not_utf8},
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
    testing::TempDir dir;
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
    testing::TempDir dir;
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

} // namespace
} // namespace ombrant
