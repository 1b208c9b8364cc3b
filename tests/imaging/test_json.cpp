/*
 * Checks the JSON reader and writer, mostly by parsing a text and writing it out again, and the
 * strict UTF-8 decoder. Tables fix the exact layout of accepted texts and the exact message and
 * place for refused ones. At the end a generated corpus goes through both Python's json module and
 * this code, which must agree on the output and on the errors. The corpus is the same in each run,
 * so a mismatch can be reproduced.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "imaging/json.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"
#include "tests/fixtures/support.h"

namespace ombrant {
namespace {

// The input and the exact text expected after parsing it and writing it back.
struct LayoutCase {
    const char* name;
    std::string in;
    std::string out;
};

TEST(JsonLayout, WritesEachValueInTheRecipeLayout) {
    // The layout indents by two spaces and keeps empty lists and objects on one line. A repeated
    // key keeps its first place but takes its last value, which replaces the old one whole, even
    // when the type differs.
    const LayoutCase cases[] = {
        {"the documented example", R"({"a":"è","b":[1,2.50,{}],"c":"DxO/Nik","d":1,"d":2})",
         "{\n  \"a\": \"è\",\n  \"b\": [\n    1,\n    2.5,\n    {}\n  ],\n"
         "  \"c\": \"DxO/Nik\",\n  \"d\": 2\n}"},
        {"repeated key keeps first place, last value", R"({"x":1,"y":2,"x":{"z":[]}})",
         "{\n  \"x\": {\n    \"z\": []\n  },\n  \"y\": 2\n}"},
        {"nested empties", R"([{},[],[[]],{"a":{}}])",
         "[\n  {},\n  [],\n  [\n    []\n  ],\n  {\n    \"a\": {}\n  }\n]"},
        {"white space around and inside", " \r\n\t{ \"k\" :\n [ ] } \n", "{\n  \"k\": []\n}"},
        {"lone string", R"("DxO")", R"("DxO")"},
        {"lone number", "  42 ", "42"},
        {"words", "[true,false,null]", "[\n  true,\n  false,\n  null\n]"},
        {"non-finite words", "[NaN,Infinity,-Infinity]", "[\n  NaN,\n  Infinity,\n  -Infinity\n]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dump_json(parse_json(c.in)), c.out) << c.name;
}

TEST(JsonLayout, NumbersKeepDigitsOrTheirShortestExactForm) {
    // Whole numbers keep their digits, so thirty of them survive. A fraction or an exponent makes
    // the number a double, written in the shortest form that reads back the same, with an exponent
    // from 1e16 up and below 0.0001. Overflow gives Infinity and underflow a zero that keeps its
    // sign; the whole number -0 loses it.
    const std::pair<const char*, const char*> cases[] = {
        {"2e3", "2000.0"},
        {"1.50", "1.5"},
        {"1e15", "1000000000000000.0"},
        {"1e16", "1e+16"},
        {"0.0001", "0.0001"},
        {"0.00001", "1e-05"},
        {"1.5E-7", "1.5e-07"},
        {"1e100", "1e+100"},
        {"-2.5e-300", "-2.5e-300"},
        {"0.1", "0.1"},
        {"123.456e2", "12345.6"},
        {"-0", "0"},
        {"-0.0", "-0.0"},
        {"0.0", "0.0"},
        {"5e-324", "5e-324"},
        {"2.2250738585072014e-308", "2.2250738585072014e-308"},
        {"1.7976931348623157e308", "1.7976931348623157e+308"},
        {"1e400", "Infinity"},
        {"-1e400", "-Infinity"},
        {"1e-400", "0.0"},
        {"-1e-400", "-0.0"},
        {"123456789012345678901234567890", "123456789012345678901234567890"},
        {"-98765432109876543210", "-98765432109876543210"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(dump_json(parse_json(in)), out) << in;
}

TEST(JsonLayout, StringEscapesFollowTheLayoutRules) {
    const std::pair<std::string, std::string> cases[] = {
        {R"("q\" b\\ n\n r\r t\t b\b f\f")", R"("q\" b\\ n\n r\r t\t b\b f\f")"},
        {R"("\u0000\u0001\u001F\u001f\u000B")", R"("\u0000\u0001\u001f\u001f\u000b")"},
        {R"("\u00e9\u00C8 \/ / \u007f \u2028 \u20AC")", "\"éÈ / / \x7f \xe2\x80\xa8 €\""},
        {"\"raw \x7f and \xe2\x80\xa8 and \xf0\x9f\x93\xb7\"",
         "\"raw \x7f and \xe2\x80\xa8 and 📷\""},
        {R"("\ud83d\udcf7")", "\"📷\""},
        // A surrogate without its partner cannot be UTF-8: it goes back as its escape.
        {R"("a\ud800b")", R"("a\ud800b")"},
        {R"("\uDC00\ud83d")", R"("\udc00\ud83d")"},
        {R"("\ud800\u0041")", R"("\ud800A")"},
        {R"({"k\u00e9\ud800":1})", "{\n  \"ké\\ud800\": 1\n}"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(dump_json(parse_json(in)), out) << in;
}

TEST(JsonLayout, StringContentIsDecoded) {
    // Looks at the parsed value itself: a reader that stored escapes undecoded and a writer that
    // copied them could still pass the round trips above.
    JsonValue v = parse_json(R"({"a\n":"\u00e9\t"})");
    ASSERT_EQ(v.type, JsonValue::Type::object);
    // Stops the test here if the count is wrong, because the next lines index the first member.
    ASSERT_EQ(v.members.size(), 1u);
    EXPECT_EQ(v.members[0].key, "a\n");
    EXPECT_EQ(v.members[0].value.text, "é\t");
}

TEST(JsonErrors, RefusalsNameTheReasonAndThePlace) {
    // The char number counts characters from 0, not bytes, so the é in one row counts as one.
    // Lines and columns start at 1: in "[1,\n2,,]" the second line begins at char 4, which puts
    // char 6 at column 3. A number ends where it stops being valid, so "1." is a 1 followed by
    // extra data.
    const std::pair<std::string, std::string> cases[] = {
        {"", "Expecting value: line 1 column 1 (char 0)"},
        {"  ", "Expecting value: line 1 column 3 (char 2)"},
        {"\xef\xbb\xbf{}",
         "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)"},
        {"[1,]", "Expecting value: line 1 column 4 (char 3)"},
        {R"({"a" 1})", "Expecting ':' delimiter: line 1 column 6 (char 5)"},
        {"\"a\tb\"", "Invalid control character at: line 1 column 3 (char 2)"},
        {"\"a\nb\"", "Invalid control character at: line 1 column 3 (char 2)"},
        {"[1] x", "Extra data: line 1 column 5 (char 4)"},
        {"nan", "Expecting value: line 1 column 1 (char 0)"},
        {"01", "Extra data: line 1 column 2 (char 1)"},
        {"1.", "Extra data: line 1 column 2 (char 1)"},
        {".5", "Expecting value: line 1 column 1 (char 0)"},
        {"+1", "Expecting value: line 1 column 1 (char 0)"},
        {R"("\x")", "Invalid \\escape: line 1 column 2 (char 1)"},
        {R"("\u12")", "Invalid \\uXXXX escape: line 1 column 3 (char 2)"},
        {R"("\ud800\u12")", "Invalid \\uXXXX escape: line 1 column 9 (char 8)"},
        {"\"abc", "Unterminated string starting at: line 1 column 1 (char 0)"},
        {"\"\\", "Unterminated string starting at: line 1 column 1 (char 0)"},
        {"[", "Expecting value: line 1 column 2 (char 1)"},
        {R"({"a":1,})",
         "Expecting property name enclosed in double quotes: line 1 column 8 (char 7)"},
        {R"({"a":1 "b"})", "Expecting ',' delimiter: line 1 column 8 (char 7)"},
        {"{1:2}", "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"},
        {"tru", "Expecting value: line 1 column 1 (char 0)"},
        {"-Inf", "Expecting value: line 1 column 1 (char 0)"},
        {"1e", "Extra data: line 1 column 2 (char 1)"},
        {"{\n  \"a\": x}", "Expecting value: line 2 column 8 (char 9)"},
        {"[1,\n2,,]", "Expecting value: line 2 column 3 (char 6)"},
        {"\"é\\q\"", "Invalid \\escape: line 1 column 3 (char 2)"},
        {"[\"a\"\n,\n\"b\" \"c\"]", "Expecting ',' delimiter: line 3 column 5 (char 11)"},
        {"\"bad \xff byte\"", "Invalid UTF-8 byte at: line 1 column 6 (char 5)"},
    };
    for (const auto& [in, text] : cases) {
        try {
            parse_json(in);
            // Reached when parsing returns without throwing; only the expected exception type is
            // caught, so another one also fails the test.
            ADD_FAILURE() << "accepted: " << in;
        } catch (const JSONDecodeError& e) {
            EXPECT_EQ(e.kind, "JSONDecodeError");
            EXPECT_EQ(e.text, text) << in;
        }
    }
}

TEST(JsonErrors, DeepNestingIsASyntaxErrorNotACrash) {
    // Exactly JSON_MAX_DEPTH levels must pass, and one more is refused below, which pins the limit
    // from both sides.
    std::string ok = std::string(JSON_MAX_DEPTH, '[') + std::string(JSON_MAX_DEPTH, ']');
    EXPECT_NO_THROW(parse_json(ok));
    // A million open brackets would exhaust the stack of a recursive reader without a limit. The
    // last text nests objects instead of arrays, since both have to count towards the depth.
    for (std::string deep :
         {std::string(JSON_MAX_DEPTH + 1, '[') + std::string(JSON_MAX_DEPTH + 1, ']'),
          std::string(1000000, '['), [] {
              std::string s;
              for (int k = 0; k < 1000000; ++k)
                  s += "{\"a\":";
              return s;
          }()}) {
        try {
            parse_json(deep);
            ADD_FAILURE() << "deep text accepted";
        } catch (const JSONDecodeError& e) {
            EXPECT_NE(e.text.find("Nesting deeper than"), std::string::npos) << e.text;
        }
    }
}

TEST(Utf8Strict, RefusesBytesThatAreNotUtf8) {
    EXPECT_EQ(decode_utf8_strict("Citt\xc3\xa0"), "Citt\xc3\xa0");
    // The position is the byte where the bad sequence begins, not the byte that spoils it. A
    // sequence cut off by the end of the text gets its own reason: E2 82 alone ends too soon,
    // while E2 82 followed by x has a wrong continuation. Surrogates, values above U+10FFFF and
    // the two-byte form of zero are refused too.
    const std::pair<std::string, std::string> cases[] = {
        {"ab\xff", "'utf-8' codec can't decode byte 0xff in position 2: invalid start byte"},
        {"\xc3(", "'utf-8' codec can't decode byte 0xc3 in position 0: invalid continuation byte"},
        {"x\xe2\x82", "'utf-8' codec can't decode byte 0xe2 in position 1: unexpected end of data"},
        {"\xed\xa0\x80",
         "'utf-8' codec can't decode byte 0xed in position 0: invalid continuation byte"},
        {"\xf4\x90\x80\x80",
         "'utf-8' codec can't decode byte 0xf4 in position 0: invalid continuation byte"},
        {"\xe2\x82x",
         "'utf-8' codec can't decode byte 0xe2 in position 0: invalid continuation byte"},
        {"\xc0\x80", "'utf-8' codec can't decode byte 0xc0 in position 0: invalid start byte"},
    };
    for (const auto& [in, text] : cases) {
        try {
            decode_utf8_strict(in);
            ADD_FAILURE() << "accepted";
        } catch (const UnicodeDecodeError& e) {
            EXPECT_EQ(e.kind, "UnicodeDecodeError");
            EXPECT_EQ(e.text, text);
        }
    }
}

// Python's json module reads and lays out JSON the way the sidecar does, so where it is
// installed it checks a large generated corpus.
const char* const PYTHON = "/usr/bin/python3";
// Opening with newline="" keeps carriage returns as they are, so that both sides see the same
// characters. A refusal is written as a zero byte and the message; JSON output cannot begin with a
// zero byte, so the two kinds of answer cannot be confused.
const char* const ORACLE = R"(
import json, os, sys
folder, n = sys.argv[1], int(sys.argv[2])
for k in range(n):
    with open(os.path.join(folder, "in%d" % k), encoding="utf-8", newline="") as f:
        text = f.read()
    try:
        out = json.dumps(json.loads(text), indent=2, ensure_ascii=False)
    except Exception as e:
        out = "\0" + str(e)
    with open(os.path.join(folder, "out%d" % k), "w", encoding="utf-8", newline="") as f:
        f.write(out)
)";

// Passes the texts through numbered files, so one Python process handles the whole corpus and
// results come back in the order of the input.
std::vector<std::string> python_layout(const std::vector<std::string>& texts) {
    testing::TempDir dir;
    for (std::size_t k = 0; k < texts.size(); ++k)
        write_file(dir.file("in" + std::to_string(k)), texts[k]);
    CapturedRun run = run_captured({PYTHON, "-c", ORACLE, dir.path, std::to_string(texts.size())},
                                   std::chrono::seconds(120));
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<std::string> outs;
    for (std::size_t k = 0; k < texts.size(); ++k)
        outs.push_back(read_file(dir.file("out" + std::to_string(k))));
    return outs;
}

std::vector<std::string> generated_corpus() {
    // The seed is fixed and the generator's sequence is set by the C++ standard. One more or one
    // fewer draw below changes the texts made after it.
    std::mt19937_64 rng(20240611);
    std::vector<std::string> corpus = {
        R"({"a":"è","b":[1,2.50,{}],"c":"DxO/Nik","d":1,"d":2})",
        R"({"z":1,"a":2,"z":3,"m":{"z":[],"z":{}}})",
        "[NaN, Infinity, -Infinity, -0, -0.0, 1e400, -1e-400, 1E+2, 10e-5]",
        "\"\\u0000\\u001f\\u007f\\u2028\\u2029\\ufeff \\\" \\\\ \\/ \\b\\f\\n\\r\\t\"",
        "  {\"Filter\" : \"Color Efex\" ,\r\n \"v\":[ [ ] , { } ,\t[[{}]]]}\n",
        "\xef\xbb\xbf{}",
        "[1,]",
        "\"tab\there\"",
    };
    // Doubles from random bit patterns: every exponent, subnormals included.
    std::string reals = "[";
    for (int k = 0; k < 3000; ++k) {
        std::uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        // These would be printed as nan or inf, which JSON does not accept; the non-finite words
        // have their own entry above.
        if (!std::isfinite(d)) continue;
        char buf[40];
        // Seventeen digits identify a double exactly, while six give a short decimal that has to
        // be rounded when read. Alternating them tests both.
        std::snprintf(buf, sizeof buf, k % 2 ? "%.17g" : "%.6g", d);
        if (reals.size() > 1) reals += ',';
        reals += buf;
    }
    // Values near the switch between plain and exponent notation.
    for (int e = -7; e <= 18; ++e)
        reals += ",1e" + std::to_string(e) + ",9.99e" + std::to_string(e);
    // The list is one corpus entry, so a single wrong number makes the whole text differ.
    corpus.push_back(reals + "]");
    // Whole numbers of many sizes.
    std::string ints = "[";
    for (int len = 1; len <= 60; ++len) {
        // The first digit is 1 to 9, because a leading zero is refused. Beyond 19 digits the
        // numbers no longer fit 64 bits and have to keep their digits another way.
        std::string digits(1, static_cast<char>('1' + rng() % 9));
        for (int k = 1; k < len; ++k)
            digits += static_cast<char>('0' + rng() % 10);
        // Every third length gets a minus sign: 3, 6, 9 and so on.
        ints += (len > 1 ? "," : "") + std::string(len % 3 ? "" : "-") + digits;
    }
    corpus.push_back(ints + "]");
    // Strings of random characters, each written raw or as an escape.
    std::string strings = "[";
    for (int s = 0; s < 40; ++s) {
        std::string str = "\"";
        for (int k = 0; k < 60; ++k) {
            char32_t cp;
            // The four ranges are the code points that take one, two, three and four bytes in
            // UTF-8, so each length is drawn equally often.
            switch (rng() % 4) {
            case 0:
                cp = static_cast<char32_t>(rng() % 0x80);
                break;
            case 1:
                cp = static_cast<char32_t>(0x80 + rng() % 0x780);
                break;
            case 2:
                cp = static_cast<char32_t>(0x800 + rng() % 0xF800);
                break;
            default:
                cp = static_cast<char32_t>(0x10000 + rng() % 0x100000);
                break;
            }
            // A lone surrogate has no UTF-8 form, and Python would fail when writing it to the
            // output file.
            if (cp >= 0xD800 && cp <= 0xDFFF) continue;
            // Control characters, quotes and backslashes may not stand raw in a string; about one
            // in three of the others is escaped as well, to test decoding.
            bool escape = cp < 0x20 || cp == '"' || cp == '\\' || rng() % 3 == 0;
            char buf[16];
            if (escape && cp >= 0x10000) {
                // Beyond U+FFFF an escape needs two halves of ten bits each. U+1F4F7 leaves
                // 0xF4F7, whose upper part 0x3D gives D83D and lower part 0xF7 gives DCF7.
                char32_t v = cp - 0x10000;
                std::snprintf(buf, sizeof buf, "\\u%04X\\u%04x", 0xD800 + (v >> 10),
                              0xDC00 + (v & 0x3FF));
                str += buf;
            } else if (escape) {
                // Both cases of hex digits are legal input and must lead to the same output.
                std::snprintf(buf, sizeof buf, rng() % 2 ? "\\u%04x" : "\\u%04X",
                              static_cast<unsigned>(cp));
                str += buf;
            } else {
                append_utf8(str, cp);
            }
        }
        strings += (s ? "," : "") + str + "\"";
    }
    corpus.push_back(strings + "]");
    return corpus;
}

TEST(JsonOracle, SameLayoutAsPythonsJsonModule) {
    // The Windows build cannot start a Linux program, even where wine shows one.
    if (path_separator() != '/' || !is_file(PYTHON))
        GTEST_SKIP() << "no Python in this leg to compare with";
    std::vector<std::string> corpus = generated_corpus();
    std::vector<std::string> expected = python_layout(corpus);
    // The loop below uses one index for both lists.
    ASSERT_EQ(expected.size(), corpus.size());
    for (std::size_t k = 0; k < corpus.size(); ++k) {
        // The zero byte marks a refusal and is cut off before the messages are compared.
        if (!expected[k].empty() && expected[k][0] == '\0') {
            // Python refused it: so must we, with the same reason and place.
            try {
                parse_json(corpus[k]);
                ADD_FAILURE() << "accepted what Python refuses: " << corpus[k];
            } catch (const JSONDecodeError& e) {
                EXPECT_EQ(e.text, expected[k].substr(1));
            }
            continue;
        }
        EXPECT_EQ(dump_json(parse_json(corpus[k])), expected[k]) << "corpus entry " << k;
    }
}

} // namespace
} // namespace ombrant
