#include "ui/messages.h"

#include "platform/failure.h"
#include "settings/settings_store.h"

#include <gtest/gtest.h>

#include <filesystem>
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

const std::set<std::string> kKeys = {
    "title",
    "nik_base_label",
    "browse",
    "plugin_label",
    "exif_label",
    "quality_label",
    "ask_plugin",
    "srgb",
    "delete_tiff",
    "gen_log",
    "open_log",
    "language_label",
    "about",
    "help",
    "cancel",
    "save",
    "pick_base_title",
    "pick_exif_title",
    "ft_exe",
    "ft_all",
    "err_save_config",
    "status_base_invalid",
    "status_exe_not_found",
    "choose_plugin_title",
    "choose_plugin_prompt",
    "about_title",
    "about_dev",
    "about_support",
    "ok",
    "help_missing",
    "err_open_log",
    "disclaimer_title",
    "disclaimer_accept",
    "disclaimer_decline",
    "disclaimer_body",
    "err_file_not_found",
    "err_unsupported",
    "err_exiftool_not_found",
    "err_nik_not_found",
    "err_prepare_tiff",
    "err_tiff_locked",
    "err_mtime_read",
    "err_launch_nik",
    "err_mtime_reread",
    "err_read_after",
    "err_missing_tag",
    "err_write_sidecar",
    "err_jpeg",
    "err_delete_locked",
    "err_delete_tiff",
    "err_unexpected",
};

std::set<std::string> keys_of(const std::string& code) {
    std::set<std::string> keys;
    for (const auto& [key, text] : TRANSLATIONS.at(code))
        keys.insert(key);
    return keys;
}

TEST_F(Messages, BothLanguagesHoldTheSameKeysAndNoEmptyText) {
    ASSERT_EQ(TRANSLATIONS.size(), 2u);
    EXPECT_EQ(keys_of("en"), kKeys);
    EXPECT_EQ(keys_of("it"), kKeys);
    for (const auto& [code, table] : TRANSLATIONS) {
        for (const auto& [key, text] : table)
            EXPECT_FALSE(text.empty()) << code << " " << key;
    }
}

// Texts hold at most one "{0}" and no other brace, and a key has a placeholder in both
// languages or in neither: the callers pass the same values whatever the language.
TEST_F(Messages, PlaceholdersAgreeBetweenLanguages) {
    for (const auto& key : kKeys) {
        std::vector<size_t> counts;
        for (const char* code : {"en", "it"}) {
            const std::string& text = TRANSLATIONS.at(code).at(key);
            size_t count = 0;
            for (size_t at = text.find("{0}"); at != std::string::npos;
                 at = text.find("{0}", at + 1))
                ++count;
            EXPECT_LE(count, 1u) << code << " " << key;
            size_t braces = 0;
            for (char c : text)
                braces += (c == '{' || c == '}');
            EXPECT_EQ(braces, 2 * count) << code << " " << key;
            counts.push_back(count);
        }
        EXPECT_EQ(counts[0], counts[1]) << key;
    }
}

struct Row {
    const char* lang;
    const char* key;
    const char* text;
};

TEST_F(Messages, TextsAreExact) {
    const Row rows[] = {
        {"en", "title", "Ombrant - Settings"},
        {"it", "title", "Ombrant - Configurazione"},
        {"en", "exif_label", "ExifTool path (empty = Ombrant folder):"},
        {"it", "exif_label", "Percorso ExifTool (vuoto = cartella di Ombrant):"},
        {"en", "quality_label", "JPEG quality:"},
        {"it", "quality_label", "Qualit\u00e0 JPEG:"},
        {"en", "browse", "Browse..."},
        {"it", "ask_plugin", "Chiedi/rileva quale plugin usare a ogni lancio"},
        {"it", "delete_tiff", "Cancella il TIFF dopo la conversione"},
        {"it", "about", "Informazioni"},
        {"it", "help", "Guida"},
        {"it", "pick_base_title", "Seleziona la cartella base della Nik Collection"},
        {"it", "ft_all", "Tutti i file"},
        {"en", "err_save_config", "Cannot save the configuration:\n{0}"},
        {"en", "status_base_invalid", "\u26a0 Invalid base folder."},
        {"it", "status_base_invalid", "\u26a0 Cartella base non valida."},
        {"en", "status_exe_not_found", "\u26a0 Executable for '{0}' not found in the folder."},
        {"en", "choose_plugin_prompt", "Which Nik plugin do you want to use?"},
        {"it", "choose_plugin_title", "Ombrant - Scegli il plugin"},
        {"it", "about_title", "Informazioni su Ombrant"},
        {"en", "about_dev", "Developed by Marsevi"},
        {"it", "about_dev", "Developed by Marsevi"},
        {"it", "about_support", "per aggiornamenti e supporto"},
        {"it", "help_missing", "File di guida non trovato:\n{0}"},
        {"en", "err_open_log", "Cannot open the log:\n{0}"},
        {"en", "disclaimer_accept", "I Accept"},
        {"it", "disclaimer_title", "Ombrant - Avvertenze"},
        {"it", "disclaimer_decline", "Rifiuta ed esci"},
        {"en", "err_unsupported", "Unsupported format (TIFF expected):\n{0}"},
        {"en", "err_exiftool_not_found",
         "ExifTool not found.\nPut exiftool.exe next to Ombrant\nor set the ExifTool path."},
        {"it", "err_exiftool_not_found",
         "ExifTool non trovato.\nMetti exiftool.exe accanto a Ombrant\noppure configura il "
         "percorso di ExifTool."},
        {"en", "err_nik_not_found",
         "Nik executable not found.\nStart Ombrant without parameters and set the Nik "
         "Collection base folder and the plugin."},
        {"en", "err_tiff_locked",
         "Cannot write the TIFF:\n{0}\n\nThe file is in use by another program.\nClose DxO "
         "PhotoLab (or whatever has the image open) and try again."},
        {"it", "err_tiff_locked",
         "Impossibile scrivere il TIFF:\n{0}\n\nIl file \u00e8 in uso da un altro "
         "programma.\nChiudi DxO PhotoLab (o ci\u00f2 che tiene aperta l'immagine) e riprova."},
        {"it", "err_mtime_read", "Errore leggendo l'mtime del TIFF:\n{0}"},
        {"en", "err_mtime_reread", "Error re-reading the TIFF modification time:\n{0}"},
        {"it", "err_launch_nik", "Errore nel lancio di Nik:\n{0}"},
        {"en", "err_missing_tag", "Nik saved the TIFF but the DxO tag 65006 is missing."},
        {"it", "err_missing_tag", "Nik ha salvato il TIFF ma manca il tag DxO 65006."},
        {"it", "err_jpeg", "Errore in conversione JPEG:\n{0}"},
        {"en", "err_delete_locked",
         "JPEG and JSON were created correctly, but the TIFF\ncould not be deleted because it "
         "is in use by another\nprogram (e.g. ACDSee indexing it, or DxO PhotoLab):\n{0}\n\nYou "
         "can delete the TIFF manually."},
        {"it", "err_delete_locked",
         "JPEG e JSON sono stati creati correttamente, ma il TIFF\nnon pu\u00f2 essere "
         "cancellato perch\u00e9 \u00e8 in uso da un altro\nprogramma (es. ACDSee che lo "
         "indicizza, o DxO PhotoLab):\n{0}\n\nPuoi cancellare il TIFF manualmente."},
        {"it", "err_delete_tiff", "JPEG e JSON creati ma cancellazione TIFF fallita:\n{0}"},
        {"en", "err_unexpected", "Unexpected error:\n{0}"},
        {"it", "err_unexpected", "Errore imprevisto:\n{0}"},
    };
    for (const Row& row : rows) {
        Settings.LANG = row.lang;
        EXPECT_EQ(t(row.key), row.text) << row.lang << " " << row.key;
    }
}

TEST_F(Messages, EnglishDisclaimerBody) {
    const std::string expected =
        R"txt(Ombrant reads and writes data inside DxO/Nik TIFF files using a format determined through reverse engineering. This format is not documented or supported by DxO.

As a result:
•  There is no guarantee that the presets and files produced by Ombrant will remain usable or re-editable in the future.
•  Future updates of the Nik Collection or DxO PhotoLab may change the file format and stop Ombrant from working correctly.
•  Always keep your own backups of important original images.

Ombrant is provided "as is", without warranty of any kind, express or implied, and without any guarantee of fitness for a particular purpose. You use it entirely at your own risk.

By clicking "I Accept" you acknowledge and agree to these terms.)txt";
    EXPECT_EQ(t("disclaimer_body"), expected);
}

TEST_F(Messages, ItalianDisclaimerBody) {
    Settings.LANG = "it";
    const std::string expected =
        R"txt(Ombrant legge e scrive dati all'interno dei file TIFF DxO/Nik usando un formato ricavato tramite reverse engineering. Questo formato non è documentato né supportato da DxO.

Di conseguenza:
•  Non c'è alcuna garanzia che i preset e i file prodotti da Ombrant restino utilizzabili o ri-modificabili in futuro.
•  Futuri aggiornamenti della Nik Collection o di DxO PhotoLab potrebbero cambiare il formato dei file e impedire il corretto funzionamento di Ombrant.
•  Mantieni sempre copie di backup delle immagini originali importanti.

Ombrant è fornito "così com'è", senza garanzie di alcun tipo, esplicite o implicite, e senza alcuna garanzia di idoneità a uno scopo specifico. L'uso è interamente a tuo rischio.

Cliccando "Accetto" dichiari di aver compreso e di accettare queste condizioni.)txt";
    EXPECT_EQ(t("disclaimer_body"), expected);
}

// The bullets and the line breaks byte by byte, whatever the test file's own encoding or
// line endings: U+2022 then two blanks opens three lines; no line break at the end.
TEST_F(Messages, DisclaimerBodiesAreBuiltOfTheRightBytes) {
    for (const char* code : {"en", "it"}) {
        const std::string& body = TRANSLATIONS.at(code).at("disclaimer_body");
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

TEST_F(Messages, ItalianKeepsTheTextsThatAreTheSameInEnglish) {
    Settings.LANG = "it";
    EXPECT_EQ(t("save"), "Salva");
    EXPECT_EQ(t("plugin_label"), "Plugin:");
    EXPECT_EQ(t("ok"), "OK");
}

TEST_F(Messages, CodeWithoutTableGivesEnglish) {
    Settings.LANG = "fr";
    for (const auto& [key, text] : TRANSLATIONS.at("en"))
        EXPECT_EQ(t(key), text) << key;
    EXPECT_EQ(t("err_file_not_found", "C:\\a.tif"), "File not found:\nC:\\a.tif");
    Settings.LANG = "";
    EXPECT_EQ(t("save"), "Save");
}

TEST_F(Messages, KeyInNeitherTableIsItsOwnText) {
    for (const char* code : {"en", "it", "fr"}) {
        Settings.LANG = code;
        EXPECT_EQ(t("no_such_key"), "no_such_key") << code;
        EXPECT_EQ(t("no_such_key", "value"), "no_such_key") << code;
        EXPECT_EQ(t("no_such_key", 7), "no_such_key") << code;
    }
}

TEST_F(Messages, NoValueLeavesThePlaceholder) {
    EXPECT_EQ(t("err_jpeg"), "Error during JPEG conversion:\n{0}");
    Settings.LANG = "it";
    EXPECT_EQ(t("err_jpeg"), "Errore in conversione JPEG:\n{0}");
    EXPECT_EQ(t("{0} {name} {1}"), "{0} {name} {1}");
}

TEST_F(Messages, PluginNameBetweenQuotesInItalian) {
    Settings.LANG = "it";
    const std::string text = t("status_exe_not_found", "Viveza");
    EXPECT_EQ(text.rfind("\xE2\x9A\xA0 ", 0), 0u) << text;
    EXPECT_EQ(text, "\u26a0 Eseguibile per 'Viveza' non trovato nella cartella.");
}

TEST_F(Messages, BracesInAValueStayAsPassed) {
    const std::string path = "D:\\{x}\\help\\Ombrant_Help.html";
    EXPECT_EQ(t("help_missing", path), "Help file not found:\nD:\\{x}\\help\\Ombrant_Help.html");
    // A value that looks like a placeholder is not filled in turn.
    EXPECT_EQ(t("err_jpeg", "{0}{1}"), "Error during JPEG conversion:\n{0}{1}");
    EXPECT_EQ(t("{0}-{1}", "{1}", "b"), "{1}-b");
}

TEST_F(Messages, ValueWithoutPlaceholderIsIgnored) {
    EXPECT_EQ(t("ok", "ignored"), "OK");
    Settings.LANG = "it";
    EXPECT_EQ(t("ok", "ignored"), "OK");
    EXPECT_EQ(t("err_missing_tag", 1), "Nik ha salvato il TIFF ma manca il tag DxO 65006.");
}

TEST_F(Messages, LanguageIsReadAtEveryCall) {
    EXPECT_EQ(t("title"), "Ombrant - Settings");
    Settings.LANG = "it";
    EXPECT_EQ(t("title"), "Ombrant - Configurazione");
    Settings.LANG = "en";
    EXPECT_EQ(t("title"), "Ombrant - Settings");
}

TEST_F(Messages, TextFormsOfValues) {
    EXPECT_EQ(t("err_unexpected", std::runtime_error("disk full")), "Unexpected error:\ndisk full");
    const SystemError failure = errno_error(2, "x.tif");
    EXPECT_EQ(t("err_unexpected", failure), "Unexpected error:\n" + failure.text);
    EXPECT_EQ(t("err_unexpected", Failure("JSONDecodeError", "Expecting value")),
              "Unexpected error:\nExpecting value");
    const std::filesystem::path photo(u8"Foto/citt\u00e0.tif");
    EXPECT_EQ(t("err_file_not_found", photo), "File not found:\nFoto/citt\xC3\xA0.tif");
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
    EXPECT_EQ(t("err_jpeg", "a", "b"), "Error during JPEG conversion:\na");
}

TEST_F(Messages, LanguagesAndDefaults) {
    ASSERT_EQ(LANGUAGES.size(), 2u);
    EXPECT_EQ(LANGUAGES[0].first, "English");
    EXPECT_EQ(LANGUAGES[0].second, "en");
    EXPECT_EQ(LANGUAGES[1].first, "Italiano");
    EXPECT_EQ(LANGUAGES[1].second, "it");
    for (const auto& [name, code] : LANGUAGES)
        EXPECT_TRUE(TRANSLATIONS.contains(code)) << name;
    EXPECT_EQ(DEFAULT_LANG, "en");
    EXPECT_EQ(VERSION, "1.0.1");
}

} // namespace
} // namespace ombrant
