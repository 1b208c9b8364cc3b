#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <tuple>
#include <vector>

#include "platform/files.h"
#include "settings/nik_install.h"
#include "tests/fixtures/nik_layout.h"
#include "tests/fixtures/support.h"
#include "tests/support/file_stamps.h"

namespace ombrant {
namespace {

using testing::EnvGuard;
using testing::make_nik_dirs_under;
using testing::nik_dir_under;
using testing::TempDir;

// A tree of files under root, each path given with '/' between its components.
void make_files(const std::string& root, const std::vector<std::string>& files) {
    for (const std::string& rel : files) {
        std::string path = root;
        size_t start = 0;
        for (;;) {
            size_t slash = rel.find('/', start);
            path = path_join(path, rel.substr(start, slash - start));
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        create_dirs(path_parent(path));
        write_file(path, "MZ");
    }
}

std::string under(const std::string& root, const std::vector<std::string>& parts) {
    std::string p = root;
    for (const auto& part : parts)
        p = path_join(p, part);
    return p;
}

// ---- executable lookup

struct LookupCase {
    const char* label;
    std::vector<std::string> files; // relative to the base folder
    std::string plugin;
    std::optional<std::string> expected; // relative to the base folder
};

TEST(FindPluginExe, Table) {
    const LookupCase cases[] = {
        {"bin before base",
         {"bin/Nik 7 Color Efex.exe", "Nik 8 Color Efex.exe"},
         "Color Efex",
         "bin/Nik 7 Color Efex.exe"},
        {"loose pattern in bin before versioned in base",
         {"bin/Color Efex.exe", "Nik 7 Color Efex.exe"},
         "Color Efex",
         "bin/Color Efex.exe"},
        {"versioned before loose in the same folder",
         {"bin/Color Efex.exe", "bin/Nik 7 Color Efex.exe"},
         "Color Efex",
         "bin/Nik 7 Color Efex.exe"},
        {"lowest version by text",
         {"bin/Nik 7 Color Efex.exe", "bin/Nik 6 Color Efex.exe"},
         "Color Efex",
         "bin/Nik 6 Color Efex.exe"},
        {"10 sorts before 9",
         {"bin/Nik 9 Color Efex.exe", "bin/Nik 10 Color Efex.exe"},
         "Color Efex",
         "bin/Nik 10 Color Efex.exe"},
        {"capitals found, case kept",
         {"bin/NIK 7 COLOR EFEX.EXE"},
         "Color Efex",
         "bin/NIK 7 COLOR EFEX.EXE"},
        {"single blank only by the loose pattern",
         {"Nik Color Efex.exe"},
         "Color Efex",
         "Nik Color Efex.exe"},
        {"the plug-in asked for",
         {"bin/Nik 7 Color Efex.exe", "bin/Nik 7 Viveza.exe"},
         "Viveza",
         "bin/Nik 7 Viveza.exe"},
        {"base itself by try 3",
         {"Nik 7 Silver Efex.exe", "other/Nik 6 Silver Efex.exe"},
         "Silver Efex",
         "Nik 7 Silver Efex.exe"},
        {"deep, by try 5",
         {"Plugins/Color Efex/Nik 7 Color Efex.exe"},
         "Color Efex",
         "Plugins/Color Efex/Nik 7 Color Efex.exe"},
        {"try 5 uses the versioned pattern only",
         {"tools/Color Efex.exe"},
         "Color Efex",
         std::nullopt},
        {"try 5 sorts by full path, code point order",
         {"a/Nik 1 Viveza.exe", "B/Nik 9 Viveza.exe", "é/Nik 0 Viveza.exe"},
         "Viveza",
         "B/Nik 9 Viveza.exe"},
        {"try 5 compares folders, not names",
         {"z/Nik 1 Viveza.exe", "y/deep/Nik 2 Viveza.exe"},
         "Viveza",
         "y/deep/Nik 2 Viveza.exe"},
        {"other extension",
         {"bin/Nik 7 Color Efex.exe.txt", "bin/Nik 7 Color Efex.dll"},
         "Color Efex",
         std::nullopt},
        {"empty base", {}, "Color Efex", std::nullopt},
    };
    for (const LookupCase& c : cases) {
        TempDir dir;
        std::string base = dir.file("Nik Collection 7");
        create_dirs(base);
        make_files(base, c.files);
        std::optional<std::string> want;
        if (c.expected) {
            want = base;
            size_t start = 0;
            for (;;) {
                size_t slash = c.expected->find('/', start);
                want = path_join(*want, c.expected->substr(start, slash - start));
                if (slash == std::string::npos) break;
                start = slash + 1;
            }
        }
        EXPECT_EQ(_find_plugin_exe(base, c.plugin), want) << c.label;
    }
}

TEST(FindPluginExe, BaseFolderWithBracketsIsTakenLiterally) {
    TempDir dir;
    // "[x64]" would be a character class to a glob; here it is just part of the path.
    std::string base = under(dir.path, {"Apps [x64]", "Nik Collection 7"});
    make_files(base, {"bin/Nik 7 Color Efex.exe"});
    // A folder the bracket class would select must not be searched instead.
    make_files(dir.path, {"Apps x/Nik Collection 7/bin/Nik 1 Color Efex.exe"});
    EXPECT_EQ(_find_plugin_exe(base, "Color Efex"), under(base, {"bin", "Nik 7 Color Efex.exe"}));
}

TEST(FindPluginExe, BaseFolderWithAStarIsTakenLiterally) {
    if (path_separator() == '\\') GTEST_SKIP() << "'*' cannot be part of a Windows folder name";
    TempDir dir;
    std::string star = dir.file("Nik *");
    make_files(star, {"deep/Nik 7 Viveza.exe"});
    make_files(dir.path, {"Nik 2/deep/Nik 1 Viveza.exe"});
    EXPECT_EQ(_find_plugin_exe(star, "Viveza"), under(star, {"deep", "Nik 7 Viveza.exe"}));
}

TEST(FindPluginExe, MissingUnsetOrFileBaseGivesNothing) {
    TempDir dir;
    make_files(dir.path, {"bin/Nik 7 Color Efex.exe"});
    EXPECT_EQ(_find_plugin_exe("", "Color Efex"), std::nullopt);
    EXPECT_EQ(_find_plugin_exe(dir.file("absent"), "Color Efex"), std::nullopt);
    std::string file = under(dir.path, {"bin", "Nik 7 Color Efex.exe"});
    EXPECT_EQ(_find_plugin_exe(file, "Color Efex"), std::nullopt);
    EXPECT_TRUE(_find_plugin_exe(dir.path, "Color Efex"));
}

TEST(FindPluginExe, FolderMatchingThePatternDoesNotCount) {
    TempDir dir;
    create_dirs(under(dir.path, {"bin", "Nik 7 Color Efex.exe"}));
    create_dirs(under(dir.path, {"bin", "Color Efex.exe"}));
    EXPECT_EQ(_find_plugin_exe(dir.path, "Color Efex"), std::nullopt);
    make_files(dir.path, {"Nik 8 Color Efex.exe"});
    EXPECT_EQ(_find_plugin_exe(dir.path, "Color Efex"), dir.file("Nik 8 Color Efex.exe"));
}

TEST(FindPluginExe, TouchesNothing) {
    TempDir dir;
    make_files(dir.path, {"bin/Nik 7 Color Efex.exe", "x/y/z.txt"});
    std::int64_t before = file_status(under(dir.path, {"bin", "Nik 7 Color Efex.exe"})).mtime;
    set_mtime(dir.file("bin"), 1000000);
    std::int64_t bin_before = file_status(dir.file("bin")).mtime;
    (void)_find_plugin_exe(dir.path, "Viveza"); // walks the whole tree, finds nothing
    EXPECT_EQ(file_status(under(dir.path, {"bin", "Nik 7 Color Efex.exe"})).mtime, before);
    EXPECT_EQ(file_status(dir.file("bin")).mtime, bin_before);
    std::vector<std::string> names;
    for (const auto& e : list_dir(dir.path))
        names.push_back(e.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"bin", "x"}));
}

TEST(FindPluginExe, DirectoryLinksAreNotFollowed) {
    TempDir dir;
    std::string base = dir.file("Nik Collection 7");
    make_files(base, {"Plugins/deep/Nik 7 Color Efex.exe"});
    make_files(dir.path, {"elsewhere/Nik 1 Viveza.exe"});
    std::error_code ec;
    // A loop back to the base folder, and a link out of it.
    std::filesystem::create_directory_symlink(to_fs(base), to_fs(under(base, {"Plugins", "loop"})),
                                              ec);
    if (!ec)
        std::filesystem::create_directory_symlink(to_fs(dir.file("elsewhere")),
                                                  to_fs(under(base, {"outside"})), ec);
    if (ec) GTEST_SKIP() << "folder links cannot be made here: " << ec.message();

    EXPECT_EQ(_find_plugin_exe(base, "Color Efex"),
              under(base, {"Plugins", "deep", "Nik 7 Color Efex.exe"}));
    // Reached only through a link: not found, and the loop does not hold the search.
    EXPECT_EQ(_find_plugin_exe(base, "Viveza"), std::nullopt);
    EXPECT_EQ(_find_plugin_exe(base, "Silver Efex"), std::nullopt);
}

TEST(FindPluginExe, LinkedBinAndLinkedBaseAreUsed) {
    // The named folders themselves are taken as given, links or not.
    TempDir dir;
    make_files(dir.path, {"real/Nik 7 Color Efex.exe", "realbase/bin/Nik 7 Viveza.exe"});
    std::string base = dir.file("base");
    create_dirs(base);
    std::error_code ec;
    std::filesystem::create_directory_symlink(to_fs(dir.file("real")), to_fs(under(base, {"bin"})),
                                              ec);
    if (!ec)
        std::filesystem::create_directory_symlink(to_fs(dir.file("realbase")),
                                                  to_fs(dir.file("linkbase")), ec);
    if (ec) GTEST_SKIP() << "folder links cannot be made here: " << ec.message();
    EXPECT_EQ(_find_plugin_exe(base, "Color Efex"), under(base, {"bin", "Nik 7 Color Efex.exe"}));
    EXPECT_EQ(_find_plugin_exe(dir.file("linkbase"), "Viveza"),
              under(dir.path, {"linkbase", "bin", "Nik 7 Viveza.exe"}));
}

// The three Program Files variables point at folders of the test's own.
class NikInstall : public ::testing::Test {
  protected:
    TempDir pf, pf64, pf86;
    EnvGuard pf_env{"ProgramFiles", pf.path};
    EnvGuard pf64_env{"ProgramW6432", std::nullopt};
    EnvGuard pf86_env{"ProgramFiles(x86)", std::nullopt};

    static std::string nik_dir(const TempDir& root, const std::string& name) {
        return nik_dir_under(root.path, name);
    }
    static void install(const TempDir& root, const std::vector<std::string>& names) {
        make_nik_dirs_under(root.path, names);
    }
};

// ---- the search for the Nik Collection under Program Files

struct DetectCase {
    const char* name;
    std::vector<std::string> entries;
    std::string winner; // empty: none
};

class Autodetect : public NikInstall, public ::testing::WithParamInterface<DetectCase> {};

TEST_P(Autodetect, PicksTheHighestVersionThenTheGreatestPath) {
    const DetectCase& c = GetParam();
    install(pf, c.entries);
    EXPECT_EQ(autodetect_nik_base(), c.winner.empty() ? "" : nik_dir(pf, c.winner));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Autodetect,
    ::testing::Values(
        DetectCase{
            "ten_beats_nine", {"Nik Collection 9", "Nik Collection 10"}, "Nik Collection 10"},
        DetectCase{"old_counts_as_its_number",
                   {"Nik Collection 7 (old)", "Nik Collection 6"},
                   "Nik Collection 7 (old)"},
        DetectCase{"equal_versions_greater_path",
                   {"Nik Collection 7", "Nik Collection 7 (old)"},
                   "Nik Collection 7 (old)"},
        DetectCase{"lower_case_and_no_blank_excluded",
                   {"nik collection 9", "Nik Collection", "NikCollection 8", "DxO PhotoLab 7",
                    "Nik Collection 2"},
                   "Nik Collection 2"},
        DetectCase{"no_number_is_version_zero",
                   {"Nik Collection Beta", "Nik Collection 1"},
                   "Nik Collection 1"},
        DetectCase{"only_numberless", {"Nik Collection Beta"}, "Nik Collection Beta"},
        DetectCase{"leading_zeros", {"Nik Collection 007", "Nik Collection 8"}, "Nik Collection 8"},
        DetectCase{"first_run_of_digits",
                   {"Nik Collection 5 build 999", "Nik Collection 6"},
                   "Nik Collection 6"},
        DetectCase{"version_beyond_any_integer",
                   {"Nik Collection 8", "Nik Collection 123456789012345678901234567890"},
                   "Nik Collection 123456789012345678901234567890"},
        DetectCase{"no_candidate", {"nik collection 7", "Nik Collection"}, ""},
        DetectCase{"empty_dxo_folder", {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NikInstall, FirstVariableWithACandidateWins) {
    install(pf, {"Nik Collection 6"});
    install(pf86, {"Nik Collection 7"});
    EnvGuard x86("ProgramFiles(x86)", pf86.path);
    EXPECT_EQ(autodetect_nik_base(), nik_dir(pf, "Nik Collection 6"));
}

TEST_F(NikInstall, VariablesWithoutCandidatesAreSkipped) {
    install(pf, {"Nik Collection"}); // a DxO folder, but no candidate
    install(pf64, {"Nik Collection 5"});
    install(pf86, {"Nik Collection 9"});
    {
        EnvGuard w64("ProgramW6432", pf64.path);
        EnvGuard x86("ProgramFiles(x86)", pf86.path);
        EXPECT_EQ(autodetect_nik_base(), nik_dir(pf64, "Nik Collection 5"));
    }
    {
        EnvGuard empty("ProgramFiles", "");
        EnvGuard w64("ProgramW6432", pf64.file("no such folder"));
        EnvGuard x86("ProgramFiles(x86)", pf86.path);
        EXPECT_EQ(autodetect_nik_base(), nik_dir(pf86, "Nik Collection 9"));
    }
    EnvGuard none("ProgramFiles", std::nullopt);
    EXPECT_EQ(autodetect_nik_base(), "");
}

// ---- the base folder and plug-in from an executable's path, as older settings named it

const std::string OLD_EXE = "C:\\Program Files\\DxO\\Nik Collection 6\\bin\\Nik 6 Silver Efex.exe";

TEST(DerivaBaseDaExe, Table) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"", "", "Color Efex"},
        {OLD_EXE, "C:\\Program Files\\DxO\\Nik Collection 6", "Silver Efex"},
        {"D:\\Tools\\Viveza.exe", "D:\\Tools", "Viveza"},
        {"D:\\Nik\\BIN\\analog efex 2.exe", "D:\\Nik", "Analog Efex"},
        {"/opt/nik/bin/Color Efex.exe", "/opt/nik", "Color Efex"},
        {"D:\\Nik/bin\\Viveza 3.exe", "D:\\Nik", "Viveza"},
        {"D:\\Nik\\binaries\\Viveza.exe", "D:\\Nik\\binaries", "Viveza"},
        {"D:\\x\\unknown.exe", "D:\\x", "Color Efex"},
        {"D:\\x\\Silver Efex and Color Efex.exe", "D:\\x", "Color Efex"},
        {"D:\\Viveza\\tool.exe", "D:\\Viveza", "Color Efex"},
        {"Viveza.exe", "", "Viveza"},
        {"bin\\Silver Efex.exe", "", "Silver Efex"},
    };
    for (const auto& [exe, base, plugin] : cases)
        EXPECT_EQ(_deriva_base_da_exe(exe), std::make_pair(base, plugin)) << exe;
}

} // namespace
} // namespace ombrant
