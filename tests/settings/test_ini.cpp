#include <gtest/gtest.h>

#include "settings/ini.h"

using namespace ombrant;
using namespace std::string_literals;

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

struct ReadCase {
    const char* name;
    std::string text;
    Entries settings; // what the section "settings" must hold, in order
};

class IniRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(IniRead, GivesTheSettingsSection) {
    const ReadCase& c = GetParam();
    const IniDocument doc = parse_ini(c.text);
    const IniSection* s = doc.section("settings");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->entries, c.settings);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IniRead,
    ::testing::Values(
        ReadCase{"crlf", "[settings]\r\na = 1\r\nb = 2\r\n\r\n", {{"a", "1"}, {"b", "2"}}},
        ReadCase{"lf_and_lone_cr", "[settings]\na = 1\rb = 2", {{"a", "1"}, {"b", "2"}}},
        ReadCase{"colon_or_equals_first_wins",
                 "[settings]\nnik_base_path: C:\\a=b\nexiftool_path = C:\\x:y\n",
                 {{"nik_base_path", "C:\\a=b"}, {"exiftool_path", "C:\\x:y"}}},
        ReadCase{"keys_lower_cased_blanks_dropped",
                 "[settings]\n  NIK_Base_Path \t=   D:\\Nik  \t\n",
                 {{"nik_base_path", "D:\\Nik"}}},
        ReadCase{"values_literal",
                 "[settings]\na = 90 ; best\nb = C:\\100%\\#1\nc = \"quoted\"\nd = %(x)s\n",
                 {{"a", "90 ; best"}, {"b", "C:\\100%\\#1"}, {"c", "\"quoted\""}, {"d", "%(x)s"}}},
        ReadCase{"empty_value",
                 "[settings]\nexiftool_path = \nb=\n",
                 {{"exiftool_path", ""}, {"b", ""}}},
        ReadCase{"comments_and_blank_lines",
                 "# head\n; head\n\n   \t\n[settings]\n  # note\n;x = 1\na = 1\n    ; indented "
                 "comment\nb = 2\n",
                 {{"a", "1"}, {"b", "2"}}},
        ReadCase{"other_sections_ignored",
                 "[DEFAULT]\na = 9\n[Settings]\na = 8\n[settings]\nb = 2\n[other]\na = 7\n",
                 {{"b", "2"}}},
        ReadCase{"same_indent_keys", "[settings]\n  a = 1\n  b = 2\n", {{"a", "1"}, {"b", "2"}}},
        ReadCase{"non_ascii",
                 "[settings]\nnik_base_path = C:\\Programmi\\Città ☂\n",
                 {{"nik_base_path", "C:\\Programmi\\Città ☂"}}},
        ReadCase{"section_without_keys", "[settings]\n", {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadCase {
    const char* name;
    std::string text;
};

class IniRefuse : public ::testing::TestWithParam<BadCase> {};

TEST_P(IniRefuse, ThrowsIniError) {
    EXPECT_THROW(parse_ini(GetParam().text), IniError);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IniRefuse,
    ::testing::Values(BadCase{"text_before_section", "a = 1\n[settings]\nb = 2\n"},
                      BadCase{"line_without_delimiter", "[settings]\nnik_base_path\n"},
                      BadCase{"empty_key", "[settings]\n = 5\n"},
                      BadCase{"empty_brackets", "[settings]\n[]\n"},
                      BadCase{"section_twice", "[settings]\na = 1\n[settings]\nb = 2\n"},
                      BadCase{"ignored_section_twice", "[x]\n[settings]\n[x]\n"},
                      BadCase{"key_twice_other_case", "[settings]\nlanguage = en\nLANGUAGE = it\n"},
                      BadCase{"byte_order_mark", "\xEF\xBB\xBF[settings]\na = 1\n"},
                      BadCase{"invalid_utf8", "[settings]\na = C:\\caf\xE9\n"},
                      BadCase{"continuation_line", "[settings]\na = 1\n    more\n"},
                      BadCase{"continuation_after_blank", "[settings]\na = 1\n\n  b = 2\n"},
                      BadCase{"binary", "\x00\x01\xFF\xFE[settings]\x00\n"s}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IniRead, EmptyTextHasNoSection) {
    EXPECT_TRUE(parse_ini("").sections.empty());
    EXPECT_EQ(parse_ini("\r\n  \n# only a comment\n").section("settings"), nullptr);
}

TEST(IniRead, DeeperIndentAfterSectionHeaderIsAKeyLine) {
    // Only a key line starts a value that could go on; the header does not.
    const IniDocument doc = parse_ini("[settings]\n    a = 1\n    b = 2\n");
    EXPECT_EQ(doc.section("settings")->entries, (Entries{{"a", "1"}, {"b", "2"}}));
}

TEST(IniWrite, FormatsEverySectionWithCrLfAndAnEmptyLine) {
    IniDocument doc;
    doc.sections.push_back({"settings", {{"a", "1"}, {"empty", ""}}});
    doc.sections.push_back({"x", {}});
    EXPECT_EQ(format_ini(doc), "[settings]\r\na = 1\r\nempty = \r\n\r\n[x]\r\n\r\n");
}

TEST(IniWrite, WhatIsWrittenReadsBack) {
    IniDocument doc;
    doc.sections.push_back({"settings",
                            {{"p", "C:\\100%\\#x;y"},
                             {"q", "a = b : c"},
                             {"r", "\"in quotes\""},
                             {"s", "Città ☂ 日本"},
                             {"t", ""},
                             {"u", "[not a section]"}}});
    const IniDocument back = parse_ini(format_ini(doc));
    ASSERT_EQ(back.sections.size(), 1u);
    EXPECT_EQ(back.sections[0].name, "settings");
    EXPECT_EQ(back.sections[0].entries, doc.sections[0].entries);
}

TEST(IniWrite, RefusesWhatWouldNotReadBack) {
    auto one = [](std::string section, std::string key, std::string value) {
        IniDocument doc;
        doc.sections.push_back({std::move(section), {{std::move(key), std::move(value)}}});
        return doc;
    };
    EXPECT_THROW(format_ini(one("settings", "a", "line\r\nbreak")), IniError);
    EXPECT_THROW(format_ini(one("settings", "a", "lone\nLF")), IniError);
    EXPECT_THROW(format_ini(one("settings", "a", "bad \xFF byte")), IniError);
    EXPECT_THROW(format_ini(one("settings", "a=b", "1")), IniError);
    EXPECT_THROW(format_ini(one("settings", "a:b", "1")), IniError);
    EXPECT_THROW(format_ini(one("settings", "", "1")), IniError);
    EXPECT_THROW(format_ini(one("settings", " a", "1")), IniError);
    EXPECT_THROW(format_ini(one("settings", "#a", "1")), IniError);
    EXPECT_THROW(format_ini(one("", "a", "1")), IniError);
    EXPECT_THROW(format_ini(one("set\ntings", "a", "1")), IniError);
}

TEST(IniRead, LargeInputIsReadInOnePass) {
    // Many lines, and one very long value: nothing quadratic in the line count.
    std::string text = "[settings]\n";
    for (int i = 0; i < 20000; ++i)
        text += "k" + std::to_string(i) + " = v\n";
    text += "long = " + std::string(1 << 20, 'x') + "\n";
    const IniDocument doc = parse_ini(text);
    ASSERT_NE(doc.section("settings"), nullptr);
    EXPECT_EQ(doc.section("settings")->entries.size(), 20001u);
    EXPECT_EQ(doc.section("settings")->get("long")->size(), size_t{1} << 20);
}

} // namespace
