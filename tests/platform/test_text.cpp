#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/failure.h"
#include "platform/failure_detail.h"
#include "platform/text.h"

namespace ombrant {
namespace {

TEST(Utf8, ValidationRejectsOverlongsSurrogatesAndTruncation) {
    EXPECT_TRUE(is_valid_utf8("plain"));
    EXPECT_TRUE(is_valid_utf8("Citt\xc3\xa0 \xe5\x86\x99\xe7\x9c\x9f \xf0\x9f\x93\xb7"));
    for (const char* bad : {"\xc0\xaf", "\xed\xa0\x80", "\xe2\x82", "\xff", "\xf4\x90\x80\x80"})
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
}

TEST(Utf8, ReplacementGivesOneMarkPerBrokenSequence) {
    EXPECT_EQ(utf8_replace_invalid("a\xff"
                                   "b"),
              "a\xef\xbf\xbd"
              "b");
    EXPECT_EQ(utf8_replace_invalid("\xe2\x82"
                                   "x"),
              "\xef\xbf\xbdx");
    EXPECT_EQ(utf8_replace_invalid("ok \xc3\xa9"), "ok \xc3\xa9");
}

TEST(Utf8, EachBrokenSequenceIsReplacedUpToItsLongestValidBeginning) {
    const std::string mark = "\xef\xbf\xbd";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\xe0\x80x", mark + mark + "x"},                // overlong: E0 needs A0..BF next
        {"\xed\xa0\x80", mark + mark + mark},            // a surrogate
        {"\xf4\x90\x80\x80", mark + mark + mark + mark}, // beyond U+10FFFF
        {"\xc0\xaf", mark + mark},                       // never a start byte
        {"\xf0\x9f\x93x", mark + "x"},                   // three of four, then a letter
        {"\xf0\x9f\x93", mark},                          // three of four at the end
        {"\xe2\x82\xe2\x82\xac", mark + "\xe2\x82\xac"}, // cut short by a valid start
        {"\x80\x80", mark + mark},
    };
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(utf8_replace_invalid(in), want) << ::testing::PrintToString(in);
        EXPECT_FALSE(is_valid_utf8(in));
        // Dropping takes away exactly what replacing marks.
        std::string dropped = want;
        for (size_t at; (at = dropped.find(mark)) != std::string::npos;)
            dropped.erase(at, mark.size());
        EXPECT_EQ(utf8_drop_invalid(in), dropped) << ::testing::PrintToString(in);
    }
}

TEST(Text, LineBreaksAndLowerCase) {
    EXPECT_EQ(lf_line_breaks("a\r\nb\rc\n"), "a\nb\nc\n");
    EXPECT_EQ(crlf_line_breaks("a\nb"), "a\r\nb");
    EXPECT_EQ(utf8_lower("S\xc3\x8c YES On"), "s\xc3\xac yes on"); // SÌ -> sì
    EXPECT_EQ(trim("  \t x y \r\n"), "x y");
    EXPECT_TRUE(is_blank(" \n\t"));
}

// Each run of upper-case letters that lower case knows, at both of its ends; letters
// between or beyond them (ß, the capital sharp s, the ohm sign) stay.
TEST(Text, LowerCaseKnowsLatinGreekAndCyrillicLetters) {
    const std::pair<const char*, const char*> cases[] = {
        {"AZ", "az"},     {"ÀÖØÞ", "àöøþ"}, {"×ß", "×ß"},   {"ĀĮ", "āį"},
        {"ĹŇ", "ĺň"},     {"ŊŶ", "ŋŷ"},     {"Ÿ", "ÿ"},     {"ŹŽ", "źž"},
        {"Ά", "ά"},       {"ΈΊ", "έί"},     {"Ό", "ό"},     {"ΎΏ", "ύώ"},
        {"ΑΡΣΫ", "αρσϋ"}, {"ЀЏ", "ѐџ"},     {"АЯ", "ая"},   {"ḀẔ", "ḁẕ"},
        {"ẠỾ", "ạỿ"},     {"ＡＺ", "ａｚ"}, {"āĺı", "āĺı"}, {"ẞ\u2126写", "ẞ\u2126写"},
    };
    for (const auto& [upper, lower] : cases)
        EXPECT_EQ(utf8_lower(upper), lower) << upper;
}

// "Copy as path" puts the path between double quotes; one pair around the trimmed text
// goes, and nothing else.
TEST(Text, PastedPathLosesOnePairOfQuotesAroundIt) {
    const std::pair<const char*, const char*> cases[] = {
        {"\"C:\\Users\\Łukasz\\Pictures\\Nik\"", "C:\\Users\\Łukasz\\Pictures\\Nik"},
        {"  \"C:\\Program Files\\DxO\\Nik Collection 7\"\t\r\n",
         "C:\\Program Files\\DxO\\Nik Collection 7"},
        {"\"/opt/exiftool\"", "/opt/exiftool"},
        {"\"\" \"D:\\x\" \"\"", "\" \"D:\\x\" \""},
        {"\"\"C:\\x\"\"", "\"C:\\x\""},
        {"\" C:\\x \"", " C:\\x "},
        {"  C:\\x  ", "C:\\x"},
        {"\"C:\\x", "\"C:\\x"},
        {"C:\\x\"", "C:\\x\""},
        {"\"", "\""},
        {"\"\"", ""},
        {"", ""},
        {"C:\\\"a\"", "C:\\\"a\""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(pasted_path(in), out) << in;
}

TEST(Failure, SystemMessageInsertsAreFilledWithTheFileNameOrDropped) {
    const std::optional<std::string> exe = std::string("C:\\Programmi\\exiftool.exe");
    const std::optional<std::string> none;
    const struct {
        const char* text;
        std::optional<std::string> name1, name2;
        const char* filled;
    } cases[] = {
        {"Bad EXE format for %1.", exe, none, "Bad EXE format for exiftool.exe."},
        {"Bad EXE format for %1.", none, none, "Bad EXE format for."},
        {"Insert %2 (Volume Serial Number: %3) into drive %1.", std::string("a/b"),
         std::string("disk"), "Insert disk (Volume Serial Number:) into drive b."},
        {"The file %1!s! is in use%n%%done%.", exe, none, "The file exiftool.exe is in use %done."},
        {"No inserts here", exe, none, "No inserts here"},
        {"A lone % and 100%", exe, none, "A lone % and 100%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(detail::fill_message_inserts(c.text, c.name1, c.name2), c.filled);
    }
}

TEST(Failure, QuotedFormDoublesBackslashesAndPicksQuotes) {
    EXPECT_EQ(quoted("C:\\a\\b.tif"), "'C:\\\\a\\\\b.tif'");
    EXPECT_EQ(quoted("it's"), "\"it's\"");
    EXPECT_EQ(quoted("a'b\"c"), "'a\\'b\"c'");
}

TEST(Failure, SystemErrorTextNamesCodeAndFile) {
    SystemError e = errno_error(13, std::string("/x.tif"));
    EXPECT_EQ(e.kind, "SystemError");
    EXPECT_EQ(std::string(e.what()), "[Errno 13] Permission denied: '/x.tif'");
    EXPECT_EQ(kind_and_text(e), "SystemError: [Errno 13] Permission denied: '/x.tif'");
    SystemError w(13, 32ul, "The process cannot access the file", std::string("C:\\x.tif"));
    EXPECT_EQ(std::string(w.what()),
              "[WinError 32] The process cannot access the file: 'C:\\\\x.tif'");
}

} // namespace
} // namespace ombrant
