#include <filesystem>
#include <gtest/gtest.h>

#include "platform/failure.h"
#include "platform/files.h"
#include "settings/folders.h"
#include "tests/fixtures/support.h"

using namespace ombrant;
using namespace ombrant::testing;

namespace {

bool on_windows() {
    return path_separator() == '\\';
}

// Every variable the data folder may come from points into the test's own folder (or is
// removed), so the real user folders are never touched.
class Folders : public ::testing::Test {
  protected:
    TempDir tmp;
    EnvGuard local{"LOCALAPPDATA", tmp.file("local")};
    EnvGuard profile{"USERPROFILE", tmp.file("profile")};
    EnvGuard drive{"HOMEDRIVE", std::nullopt};
    EnvGuard homepath{"HOMEPATH", std::nullopt};
    EnvGuard xdg{"XDG_DATA_HOME", tmp.file("xdg")};
    EnvGuard home{"HOME", tmp.file("home")};

    // Where the data folder lies when LOCALAPPDATA gives none, with the variables above.
    std::string home_data_dir() const {
        return path_join(on_windows() ? tmp.file("profile") : tmp.file("xdg"), "Ombrant");
    }
};

TEST_F(Folders, DataFolderUnderLocalAppData) {
    const std::string want = path_join(tmp.file("local"), "Ombrant");
    ASSERT_FALSE(path_exists(want));
    EXPECT_EQ(get_data_dir(), want);
    EXPECT_TRUE(is_dir(want));
    EXPECT_EQ(get_config_path(), path_join(want, "config.ini"));
    EXPECT_EQ(get_log_path(), path_join(want, "Ombrant.log"));
}

TEST_F(Folders, EmptyOrUnsetLocalAppDataFallsBackToTheHomeFolder) {
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(""), std::optional<std::string>()}) {
        EnvGuard g("LOCALAPPDATA", value);
        EXPECT_EQ(get_data_dir(), home_data_dir()) << (value ? "empty" : "unset");
        EXPECT_TRUE(is_dir(home_data_dir()));
        EXPECT_FALSE(path_exists(tmp.file("local")));
    }
}

TEST_F(Folders, HomeFolderFallbacks) {
    EnvGuard g("LOCALAPPDATA", std::nullopt);
    if (on_windows()) {
        // No USERPROFILE: HOMEDRIVE followed by HOMEPATH.
        const std::string base = tmp.file("homepath");
        ASSERT_GT(base.size(), 2u);
        ASSERT_EQ(base[1], ':') << "the temporary folder is expected on a drive";
        EnvGuard p("USERPROFILE", "");
        EnvGuard d("HOMEDRIVE", base.substr(0, 2));
        EnvGuard h("HOMEPATH", base.substr(2));
        EXPECT_EQ(get_data_dir(), path_join(base, "Ombrant"));
    } else {
        // No XDG_DATA_HOME: $HOME/.local/share.
        EnvGuard x("XDG_DATA_HOME", "");
        EXPECT_EQ(get_data_dir(),
                  path_join(path_join(path_join(tmp.file("home"), ".local"), "share"), "Ombrant"));
    }
}

TEST_F(Folders, NoHomeAtAllUsesTheCurrentFolder) {
    EnvGuard l("LOCALAPPDATA", std::nullopt);
    EnvGuard p("USERPROFILE", std::nullopt);
    EnvGuard x("XDG_DATA_HOME", std::nullopt);
    EnvGuard h("HOME", std::nullopt);
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(to_fs(tmp.path));
    std::string dir;
    EXPECT_NO_THROW(dir = get_data_dir());
    std::filesystem::current_path(before);
    EXPECT_EQ(to_fs(dir), std::filesystem::canonical(to_fs(tmp.path)) / "Ombrant");
    EXPECT_TRUE(is_dir(tmp.file("Ombrant")));
}

TEST_F(Folders, DataFolderIsCreatedAgainAfterDeletion) {
    const std::string dir = get_data_dir();
    write_file(path_join(dir, "keep.txt"), "x");
    EXPECT_EQ(get_data_dir(), dir); // an existing folder is left alone
    EXPECT_EQ(read_file(path_join(dir, "keep.txt")), "x");

    // Each of the three creates the folder when it is gone.
    for (auto getter : {+[] { return get_data_dir(); }, +[] { return get_config_path(); },
                        +[] { return get_log_path(); }}) {
        std::filesystem::remove_all(to_fs(tmp.file("local")));
        ASSERT_FALSE(path_exists(dir));
        getter();
        EXPECT_TRUE(is_dir(dir));
    }
}

TEST_F(Folders, AFileInTheWayIsASystemError) {
    create_dirs(tmp.file("local"));
    write_file(path_join(tmp.file("local"), "Ombrant"), "not a folder");
    EXPECT_THROW(get_data_dir(), SystemError);
    EXPECT_THROW(get_config_path(), SystemError);
    EXPECT_THROW(get_log_path(), SystemError);
    EXPECT_EQ(read_file(path_join(tmp.file("local"), "Ombrant")), "not a folder");

    // A file where a parent folder should be.
    EnvGuard g("LOCALAPPDATA", path_join(path_join(tmp.file("local"), "Ombrant"), "deeper"));
    EXPECT_THROW(get_data_dir(), SystemError);
}

TEST_F(Folders, AppFolderHoldsTheRunningProgramAndTheHelpPathIsBesideIt) {
    const std::string app = get_app_dir();
    ASSERT_TRUE(is_dir(app));
    EXPECT_TRUE(std::filesystem::path(to_fs(app)).is_absolute());
    bool found = false;
    for (const DirEntry& e : list_dir(app))
        found = found || e.name.starts_with("test_folders");
    EXPECT_TRUE(found) << app;
    EXPECT_EQ(get_help_path(), path_join(path_join(app, "help"), "Ombrant_Help.html"));
}

} // namespace
