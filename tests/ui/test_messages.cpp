#include "ui/messages.h"

#include "platform/failure.h"
#include "platform/files.h"
#include "platform/text.h"
#include "settings/settings_store.h"
#include "tests/fixtures/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace ombrant {
namespace {

// Every test starts in English and leaves the language as it found it.
class Messages : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = Settings.LANG;
        Settings.LANG = "en";
    }
    void TearDown() override { Settings.LANG = saved_; }

  private:
    std::string saved_;
};

std::set<std::string> keys_of(const std::string& code) {
    std::set<std::string> keys;
    for (const auto& [key, text] : TRANSLATIONS.at(code))
        keys.insert(key);
    return keys;
}

TEST_F(Messages, BothLanguagesHoldTheSameKeysAndNoEmptyText) {
    ASSERT_EQ(TRANSLATIONS.size(), 5u);
    for (const auto& [code, table] : TRANSLATIONS)
        EXPECT_EQ(keys_of(code), keys_of("en")) << code;
    for (const auto& [code, table] : TRANSLATIONS) {
        for (const auto& [key, text] : table)
            EXPECT_FALSE(text.empty()) << code << " " << key;
    }
}

// A text left in English in another language is a translation forgotten. It may equal
// the English one only where every language writes it alike, or where the language
// itself writes that word as English does: Italian's "Plugin:" (as the Italian
// catalogue was first given), Spanish's "Plugin:", and "OK" on the buttons of Italian,
// French and German dialogs (Spanish ones say "Aceptar").
TEST_F(Messages, NoTranslationIsLeftInEnglish) {
    const std::set<std::pair<std::string, std::string>> written_alike{
        {"it", "plugin_label"}, {"es", "plugin_label"}, {"it", "ok"}, {"fr", "ok"}, {"de", "ok"}};
    const MessageTable& english = TRANSLATIONS.at("en");
    for (const auto& [key, text] : english) {
        const bool same_everywhere =
            std::all_of(TRANSLATIONS.begin(), TRANSLATIONS.end(),
                        [&](const auto& language) { return language.second.at(key) == text; });
        if (same_everywhere) continue;
        for (const auto& [code, table] : TRANSLATIONS) {
            if (code != "en" && !written_alike.contains({code, key})) {
                EXPECT_NE(table.at(key), text) << code << " " << key << " is left in English";
            }
        }
    }
}

// The numbers of the {N} placeholders in a text, in order; "" when a brace stands
// outside a placeholder (a typo in the text).
std::string placeholders(const std::string& text) {
    static const std::regex field(R"re(\{([0-9]+)\})re");
    std::string numbers;
    size_t braces = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), field), end; it != end; ++it) {
        numbers += "{" + (*it)[1].str() + "}";
        braces += 2;
    }
    if (static_cast<size_t>(std::count(text.begin(), text.end(), '{') +
                            std::count(text.begin(), text.end(), '}')) != braces)
        return "";
    return numbers.empty() ? "none" : numbers;
}

// The callers pass the same values whatever the language, so a key has the same
// placeholders in both; no brace stands outside one.
TEST_F(Messages, PlaceholdersAgreeBetweenLanguages) {
    for (const auto& [key, english] : TRANSLATIONS.at("en")) {
        for (const auto& [code, table] : TRANSLATIONS) {
            const std::string& text = table.at(key);
            EXPECT_NE(placeholders(text), "") << "a stray brace in " << code << " " << key;
            EXPECT_EQ(placeholders(text), placeholders(english)) << code << " " << key;
        }
    }
}

// The keys the program's sources look up: t("key", ...) and t_values("key", ...)
// everywhere, and the settings window's helpers label("key"), check("key", ...),
// button(name, "key"), path_row(row, "label key", ...) and its relabelling rows
// {widget, "key"}; and the session's read_tiff_mtime(..., "key"). Read from the copies
// of the sources the build lays beside the tests, so both builds have them.
std::map<std::string, std::set<std::string>> keys_looked_up() {
    static const std::regex uses[] = {
        std::regex(R"re(\bt(?:_values)?\(\s*"([a-z0-9_]+)")re"),
        std::regex(R"re(\b(?:label|check)\(\s*"([a-z0-9_]+)")re"),
        std::regex(R"re(\bbutton\(\s*(?:"[^"]*"|[a-z_]+),\s*"([a-z0-9_]+)")re"),
        std::regex(R"re(\bpath_row\(\s*[0-9]+,\s*"([a-z0-9_]+)")re"),
        std::regex(R"re(\{\s*[a-z_]+,\s*"([a-z0-9_]+)"\s*\})re"),
        std::regex(R"re(\bread_tiff_mtime\([^;]*"([a-z0-9_]+)"\))re"),
    };
    std::map<std::string, std::set<std::string>> where;
    const std::filesystem::path root = to_fs(path_join(testing::build_dir(), "catalogue-users"));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || entry.path().filename() == "messages.cpp") continue;
        const std::string source = read_file(from_fs(entry.path()));
        const std::string name = from_fs(entry.path().lexically_relative(root));
        for (const std::regex& use : uses)
            for (std::sregex_iterator it(source.begin(), source.end(), use), end; it != end; ++it)
                where[(*it)[1].str()].insert(name);
    }
    return where;
}

// A key the code asks for that the catalogue lacks reaches the user as the bare key;
// a catalogue text no code asks for is one the user never sees.
TEST_F(Messages, EveryKeyTheProgramLooksUpIsInTheCatalogueAndEveryTextIsUsed) {
    const auto looked_up = keys_looked_up();
    ASSERT_FALSE(looked_up.empty()) << "no source found beside the tests";
    for (const auto& [key, files] : looked_up)
        EXPECT_TRUE(TRANSLATIONS.at("en").contains(key))
            << key << " is looked up in " << *files.begin() << " but not in the catalogue";
    for (const auto& [key, text] : TRANSLATIONS.at("en"))
        EXPECT_TRUE(looked_up.contains(key)) << key << " is in the catalogue but never looked up";
}

// The texts that must be right to the byte whatever the language: the warning sign and
// one blank before the status texts, the disclaimer naming its own accept button (in
// the language's own quotation marks: "" in English and Italian, as written).
TEST_F(Messages, StatusTextsAndTheDisclaimerBodyAgreeWithTheWindows) {
    for (const auto& [code, table] : TRANSLATIONS) {
        for (const char* key : {"status_base_invalid", "status_exe_not_found"})
            EXPECT_EQ(table.at(key).rfind("\xE2\x9A\xA0 ", 0), 0u) << code << " " << key;
        const bool ascii_quotes = code == "en" || code == "it";
        const std::string accept = ascii_quotes ? "\"" + table.at("disclaimer_accept") + "\""
                                                : table.at("disclaimer_accept");
        EXPECT_NE(table.at("disclaimer_body").find(accept), std::string::npos) << code;
    }
}

// Text typed in one encoding and saved in another shows as "Ã" and "Â" pairs.
TEST_F(Messages, NoTextIsEncodedTwice) {
    for (const auto& [code, table] : TRANSLATIONS)
        for (const auto& [key, text] : table) {
            EXPECT_EQ(text.find("\xC3\x83"), std::string::npos) << code << " " << key;
            EXPECT_EQ(text.find("\xC3\x82"), std::string::npos) << code << " " << key;
        }
}

// The bullets and the line breaks byte by byte, whatever the test file's own encoding or
// line endings: U+2022 then two blanks opens three lines; no line break at the end.
TEST_F(Messages, DisclaimerBodiesAreBuiltOfTheRightBytes) {
    for (const auto& [code, table] : TRANSLATIONS) {
        const std::string& body = table.at("disclaimer_body");
        EXPECT_EQ(body.find('\r'), std::string::npos) << code;
        EXPECT_NE(body.back(), '\n') << code;
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t end; (end = body.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(body.substr(start, end - start));
        lines.push_back(body.substr(start));
        ASSERT_EQ(lines.size(), 10u) << code;
        for (size_t i : {1u, 6u, 8u})
            EXPECT_EQ(lines[i], "") << code << " line " << i;
        for (size_t i : {3u, 4u, 5u}) {
            EXPECT_EQ(lines[i].substr(0, 5), "\xE2\x80\xA2  ") << code << " line " << i;
            EXPECT_NE(lines[i][5], ' ') << code << " line " << i;
        }
    }
}

TEST_F(Messages, CodeWithoutTableGivesEnglish) {
    Settings.LANG = "pt";
    for (const auto& [key, text] : TRANSLATIONS.at("en"))
        EXPECT_EQ(t(key), text) << key;
    EXPECT_EQ(t("err_file_not_found", "C:\\a.tif"),
              fill_placeholders(TRANSLATIONS.at("en").at("err_file_not_found"), {"C:\\a.tif"}));
    Settings.LANG = "";
    EXPECT_EQ(t("save"), TRANSLATIONS.at("en").at("save"));
}

TEST_F(Messages, KeyInNeitherTableIsItsOwnText) {
    for (const char* code : {"en", "it", "de", "pt"}) {
        Settings.LANG = code;
        EXPECT_EQ(t("no_such_key"), "no_such_key") << code;
        EXPECT_EQ(t("no_such_key", "value"), "no_such_key") << code;
        EXPECT_EQ(t("no_such_key", 7), "no_such_key") << code;
    }
}

TEST_F(Messages, NoValueLeavesThePlaceholder) {
    for (const auto& [code, table] : TRANSLATIONS) {
        Settings.LANG = code;
        EXPECT_EQ(t("err_jpeg"), TRANSLATIONS.at(code).at("err_jpeg")) << code;
        EXPECT_NE(t("err_jpeg").find("{0}"), std::string::npos) << code;
    }
    EXPECT_EQ(t("{0} {name} {1}"), "{0} {name} {1}");
}

TEST_F(Messages, PluginNameBetweenQuotes) {
    for (const char* code : {"en", "it"}) {
        Settings.LANG = code;
        EXPECT_NE(t("status_exe_not_found", "Viveza").find("'Viveza'"), std::string::npos) << code;
    }
}

TEST_F(Messages, BracesInAValueStayAsPassed) {
    const std::string path = "D:\\{x}\\help\\Ombrant_Help.html";
    const std::string& help_missing = TRANSLATIONS.at("en").at("help_missing");
    EXPECT_EQ(t("help_missing", path), help_missing.substr(0, help_missing.find("{0}")) + path);
    // A value that looks like a placeholder is not filled in turn.
    EXPECT_EQ(t("{0}", "{0}{1}"), "{0}{1}");
    EXPECT_EQ(t("{0}-{1}", "{1}", "b"), "{1}-b");
}

TEST_F(Messages, ValueWithoutPlaceholderIsIgnored) {
    for (const auto& [code, table] : TRANSLATIONS) {
        Settings.LANG = code;
        EXPECT_EQ(t("ok", "ignored"), TRANSLATIONS.at(code).at("ok")) << code;
        EXPECT_EQ(t("err_missing_tag", 1), TRANSLATIONS.at(code).at("err_missing_tag")) << code;
    }
}

TEST_F(Messages, LanguageIsReadAtEveryCall) {
    const std::string& english = TRANSLATIONS.at("en").at("title");
    const std::string& italian = TRANSLATIONS.at("it").at("title");
    ASSERT_NE(english, italian);
    EXPECT_EQ(t("title"), english);
    Settings.LANG = "it";
    EXPECT_EQ(t("title"), italian);
    Settings.LANG = "en";
    EXPECT_EQ(t("title"), english);
}

TEST_F(Messages, TextFormsOfValues) {
    EXPECT_EQ(t("{0}", std::runtime_error("disk full")), "disk full");
    const SystemError failure = errno_error(2, "x.tif");
    EXPECT_EQ(t("{0}", failure), failure.text);
    EXPECT_EQ(t("{0}", Failure("JSONDecodeError", "Expecting value")), "Expecting value");
    const std::filesystem::path photo(u8"Foto/citt\u00e0.tif");
    EXPECT_EQ(t("{0}", photo), "Foto/citt\xC3\xA0.tif");
    EXPECT_EQ(t("{0} {1} {2}", 42, -7, std::string_view("sv")), "42 -7 sv");
    EXPECT_EQ(
        t("{0}/{1}", std::string("a"), static_cast<unsigned long long>(18446744073709551615ull)),
        "a/18446744073709551615");
}

struct FillCase {
    const char* text;
    std::vector<std::string> values;
    const char* expected;
};

// Filling is all or nothing: one placeholder that cannot be filled leaves every one.
TEST_F(Messages, FillingIsAllOrNothing) {
    const FillCase cases[] = {
        {"{0}", {"a"}, "a"},
        {"{0} and {0}", {"a"}, "a and a"},
        {"{1}{0}", {"a", "b"}, "ba"},
        {"{0}", {"a", "b"}, "a"},
        {"{00}", {"a"}, "a"},
        {"no placeholder", {"a"}, "no placeholder"},
        {"{0} {1}", {"a"}, "{0} {1}"},
        {"{1}", {"a"}, "{1}"},
        {"{name}", {"a"}, "{name}"},
        {"{0} {name}", {"a"}, "{0} {name}"},
        {"{}", {"a"}, "{}"},
        {"{ 0}", {"a"}, "{ 0}"},
        {"{-1}", {"a"}, "{-1}"},
        {"{+0}", {"a"}, "{+0}"},
        {"{0x}", {"a"}, "{0x}"},
        {"{99999999999999999999999}", {"a"}, "{99999999999999999999999}"},
        {"{0}", {}, "{0}"},
        {"", {"a"}, ""},
        // Braces that open or close no field are plain text.
        {"a { b {0}", {"x"}, "a { b x"},
        {"a } b {0}", {"x"}, "a } b x"},
        {"{0} {", {"x"}, "x {"},
    };
    for (const FillCase& c : cases)
        EXPECT_EQ(fill_placeholders(c.text, c.values), c.expected) << c.text;
    EXPECT_EQ(t("Expected {0} of {1}", "3"), "Expected {0} of {1}");
    EXPECT_EQ(t("Expected {0} of {1}", "3", 4), "Expected 3 of 4");
    EXPECT_EQ(t("<{0}>", "a", "b"), "<a>");
}

TEST_F(Messages, LanguagesAndDefaults) {
    const std::pair<std::string_view, std::string_view> expected[] = {
        {"English", "en"},
        {"Italiano", "it"},
        {"Fran\xC3\xA7"
         "ais",
         "fr"},
        {"Deutsch", "de"},
        {"Espa\xC3\xB1ol", "es"},
    };
    ASSERT_EQ(LANGUAGES.size(), std::size(expected));
    for (size_t i = 0; i < LANGUAGES.size(); ++i)
        EXPECT_EQ(LANGUAGES[i], expected[i]) << i;
    for (const auto& [name, code] : LANGUAGES)
        EXPECT_TRUE(TRANSLATIONS.contains(code)) << name;
    EXPECT_EQ(DEFAULT_LANG, "en");
    EXPECT_EQ(VERSION, "1.0.1");
}

} // namespace
} // namespace ombrant
