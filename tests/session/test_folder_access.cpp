// Telling a folder that refuses writing from a file another program holds.
#include "session/folder_access.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/failure.h"
#include "platform/files.h"
#include "settings/file_ops_detail.h"
#include "settings/settings_store.h"
#include "tests/fixtures/log_capture.h"
#include "tests/fixtures/support.h"
#include "ui/messages.h"

namespace ombrant {
namespace {

using testing::LogCapture;
using testing::TempDir;

SystemError windows_error(unsigned long code) {
    return SystemError(13, code, "Access is denied", "C:\\Photos\\a.tif");
}
SystemError posix_error(int err_no) {
    return SystemError(err_no, std::nullopt, "Permission denied", "/photos/a.tif");
}

TEST(FolderAccess, ADenialWhereTheFolderRefusesANewFileTooIsTheFolder) {
    enum class Probe { makes, denied, held, other };
    struct Case {
        const char* name;
        std::function<void()> fail;
        Probe probe;
        bool folder;
    };
    const Case cases[] = {
        {"code 5, the folder refuses too", [] { throw windows_error(5); }, Probe::denied, true},
        {"errno 13, the folder refuses too", [] { throw posix_error(13); }, Probe::denied, true},
        {"code 5, the folder takes a new file", [] { throw windows_error(5); }, Probe::makes,
         false},
        {"code 5, the new file is held", [] { throw windows_error(5); }, Probe::held, false},
        {"code 5, the new file fails otherwise", [] { throw windows_error(5); }, Probe::other,
         false},
        {"code 32, a held file", [] { throw windows_error(32); }, Probe::denied, false},
        {"code 33, a locked range", [] { throw windows_error(33); }, Probe::denied, false},
        {"errno 2, no such file", [] { throw posix_error(2); }, Probe::denied, false},
        {"not a system error", [] { throw std::runtime_error("x"); }, Probe::denied, false},
    };
    for (const Case& c : cases) {
        int probes = 0;
        auto try_new_file = [&] {
            ++probes;
            if (c.probe == Probe::denied) throw windows_error(5);
            if (c.probe == Probe::held) throw windows_error(32);
            if (c.probe == Probe::other) throw std::runtime_error("disk full");
        };
        try {
            c.fail();
        } catch (const std::exception& e) {
            EXPECT_EQ(detail::folder_refuses_writing(e, try_new_file), c.folder) << c.name;
        }
        // The folder is tried only for a denial.
        EXPECT_LE(probes, 1) << c.name;
    }
}

TEST(FolderAccess, AWritableFolderIsNotBlamedAndKeepsNoTrace) {
    TempDir dir;
    const std::string tiff = dir.file("a.tif");
    write_file(tiff, "tiff");
    EXPECT_EQ(folder_not_writable_message(windows_error(5), tiff), std::nullopt);
    EXPECT_EQ(folder_not_writable_message(posix_error(13), tiff), std::nullopt);
    const auto left = list_dir(dir.path);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].name, "a.tif");
}

// The kernel's own folder refuses every new file, also to an administrator: as a
// read-only photo folder does.
TEST(FolderAccess, AFolderThatRefusesIsNamedInTheUsersLanguage) {
    const std::string folder = path_separator() == '/' ? "/sys" : "Z:\\sys";
    if (!is_dir(folder)) GTEST_SKIP() << "no " << folder << " here";
    const std::string tiff = path_join(folder, "a.tif");
    const std::string saved = Settings.LANG;
    for (const char* code : {"en", "it"}) {
        Settings.LANG = code;
        LogCapture log;
        EXPECT_EQ(folder_not_writable_message(windows_error(5), tiff),
                  t("err_folder_not_writable", folder))
            << code;
        EXPECT_NE(log.bytes().find("[ERROR] The folder refuses new files too: " + folder),
                  std::string::npos)
            << log.bytes();
    }
    Settings.LANG = saved;
    EXPECT_EQ(t_in("en", "err_folder_not_writable").rfind("Cannot write in this folder:\n{0}\n", 0),
              0u);
}

} // namespace
} // namespace ombrant
