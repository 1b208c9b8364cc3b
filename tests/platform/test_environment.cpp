/*
 * Checks the environment calls and the folders derived from them against the real process
 * environment. EnvGuard sets or unsets a variable for one scope and puts the earlier value back,
 * so the tests share the process without leaving changes behind. The platform is picked at run
 * time from the path separator, and expectations for both platforms are compiled everywhere.
 */
#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/files.h"
#include "tests/fixtures/support.h"

namespace ombrant {
namespace {

using testing::EnvGuard;

bool on_windows() {
    return path_separator() == '\\';
}

// On Windows a drive needs its separator: "C:\x" is absolute, "C:x" is relative to that drive's
// current folder. A leading double backslash, as in a network path, counts too.
bool is_absolute(const std::string& p) {
    if (on_windows())
        return (p.size() >= 3 && p[1] == ':' && (p[2] == '\\' || p[2] == '/')) ||
               p.rfind("\\\\", 0) == 0;
    return !p.empty() && p[0] == '/';
}

const std::string var = "OMBRANT_TEST_VARIABLE";

TEST(Environment, SetGetAndUnset) {
    // Starts from an unset variable whatever the caller's environment holds, and restores that at
    // the end.
    EnvGuard guard(var, std::nullopt);
    EXPECT_FALSE(get_env(var));
    const std::string values[] = {
        "plain",
        "C:\\Program Files\\DxO\\Nik Collection",
        "Citt\xc3\xa0 \xe5\x86\x99\xe7\x9c\x9f \xf0\x9f\x93\xb7", // beyond the BMP too
        "with = and ; and %PATH% inside",
    };
    for (const auto& v : values) {
        set_env(var, v);
        EXPECT_EQ(get_env(var), v);
    }
    // Set but empty is not the same as unset.
    set_env(var, "");
    // ASSERT, not EXPECT: the next line dereferences the optional.
    ASSERT_TRUE(get_env(var));
    EXPECT_EQ(*get_env(var), "");
    unset_env(var);
    EXPECT_FALSE(get_env(var));
    unset_env(var); // unsetting twice is fine
    EXPECT_FALSE(get_env(var));
}

TEST(Environment, GuardRestoresTheEarlierValue) {
    set_env(var, "before");
    {
        EnvGuard guard(var, "during");
        EXPECT_EQ(get_env(var), "during");
    }
    EXPECT_EQ(get_env(var), "before");
    {
        EnvGuard guard(var, std::nullopt);
        EXPECT_FALSE(get_env(var));
    }
    EXPECT_EQ(get_env(var), "before");
    // This value was set without a guard, so the test has to clear it itself.
    unset_env(var);
}

TEST(ProgramDir, HoldsTheRunningTestProgram) {
    std::string dir = program_dir();
    EXPECT_TRUE(is_absolute(dir)) << dir;
    EXPECT_TRUE(is_dir(dir)) << dir;
    EXPECT_TRUE(is_file(path_join(dir, "test_environment")) ||
                is_file(path_join(dir, "test_environment.exe")))
        << dir;
}

TEST(CurrentDir, IsAnAbsoluteFolder) {
    std::string dir = current_dir();
    EXPECT_TRUE(is_absolute(dir)) << dir;
    EXPECT_TRUE(is_dir(dir)) << dir;
}

TEST(FallbackDataBase, FollowsThePlatformsOwnVariables) {
    struct Case {
        std::optional<std::string> a, b, c;
        std::string expected;
    };
    // Windows: USERPROFILE, HOMEDRIVE, HOMEPATH. Elsewhere: XDG_DATA_HOME, HOME (third unused).
    const char* names_windows[] = {"USERPROFILE", "HOMEDRIVE", "HOMEPATH"};
    const char* names_posix[] = {"XDG_DATA_HOME", "HOME", "OMBRANT_TEST_UNUSED"};
    // An empty first variable counts as unset: in the second row "D:" and "\Users\Anna" join into
    // the result. With nothing set, the result is an empty string, not an error.
    const Case windows_cases[] = {
        {"C:\\Users\\Anna", "D:", "\\Home", "C:\\Users\\Anna"},
        {"", "D:", "\\Users\\Anna", "D:\\Users\\Anna"},
        {std::nullopt, "D:", "\\Users\\Citt\xc3\xa0", "D:\\Users\\Citt\xc3\xa0"},
        {std::nullopt, std::nullopt, std::nullopt, ""},
    };
    const Case posix_cases[] = {
        {"/data/xdg", "/home/anna", std::nullopt, "/data/xdg"},
        {"", "/home/anna", std::nullopt, "/home/anna/.local/share"},
        {std::nullopt, "/home/citt\xc3\xa0", std::nullopt, "/home/citt\xc3\xa0/.local/share"},
        {std::nullopt, std::nullopt, std::nullopt, ""},
    };
    const char** names = on_windows() ? names_windows : names_posix;
    const Case* cases = on_windows() ? windows_cases : posix_cases;
    // Both tables must keep four rows, as the bound is written out here.
    for (int i = 0; i < 4; ++i) {
        const Case& c = cases[i];
        // The guards end with each pass, so no row sees the variables of the one before.
        EnvGuard g1(names[0], c.a), g2(names[1], c.b), g3(names[2], c.c);
        EXPECT_EQ(fallback_data_base(), c.expected) << i;
    }
}

} // namespace
} // namespace ombrant
