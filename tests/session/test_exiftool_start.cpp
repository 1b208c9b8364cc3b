// Whether the ExifTool a run would use can start from where it lies, told in the user's
// language: with the real ExifTool in a folder whose name the ANSI code page lacks.
#include "session/exiftool_start.h"

#include <gtest/gtest.h>

#include "imaging/exiftool.h"
#include "platform/files.h"
#include "settings/settings_store.h"
#include "tests/fixtures/log_capture.h"
#include "tests/fixtures/programs.h"
#include "tests/fixtures/support.h"
#include "ui/messages.h"

namespace ombrant {
namespace {

using testing::LogCapture;
using testing::TempDir;

struct LanguageGuard {
    std::string saved = Settings.LANG;
    explicit LanguageGuard(const std::string& code) { Settings.LANG = code; }
    ~LanguageGuard() { Settings.LANG = saved; }
};

TEST(ExifToolStart, AFolderItCannotStartFromIsNamedInTheUsersLanguage) {
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    EXPECT_EQ(exiftool_start_problem(exiftool), std::nullopt); // where the tests keep it
    EXPECT_EQ(exiftool_start_folder(exiftool), std::nullopt);
    EXPECT_EQ(exiftool_start_folder(""), std::nullopt); // none found

    TempDir dir;
    const std::string folder = path_join(dir.file("Programmi \xe5\x86\x99\xe7\x9c\x9f"), "Ombrant");
    const std::string copy = testing::copy_exiftool_into(exiftool, folder);
    if (exiftool_unreadable_folder(copy) == std::nullopt) {
        // Arguments pass as bytes, or the short name works: nothing to say.
        EXPECT_EQ(exiftool_start_problem(copy), std::nullopt);
        EXPECT_EQ(exiftool_start_folder(copy), std::nullopt);
        return;
    }
    for (const char* code : {"en", "it"}) {
        LanguageGuard language(code);
        LogCapture log;
        EXPECT_EQ(exiftool_start_problem(copy), t("err_exiftool_folder", folder)) << code;
        EXPECT_NE(log.bytes().find("[ERROR] ExifTool cannot be started from a folder"),
                  std::string::npos)
            << log.bytes();
    }
    EXPECT_EQ(exiftool_start_folder(copy), folder); // for the settings window's status
    LanguageGuard english("en");
    const std::string text = *exiftool_start_problem(copy);
    EXPECT_EQ(text.rfind("ExifTool cannot start from this folder:\n" + folder + "\n", 0), 0u)
        << text;
    EXPECT_NE(text.find("installer"), std::string::npos) << text;
}

} // namespace
} // namespace ombrant
