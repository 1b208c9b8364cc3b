// Hostile config.ini files: huge, binary, deeply odd. Loading never fails and never takes
// more than the file: each one gives the defaults (base folder unset) or the values it
// does hold, and leaves the file as it was.
#include <gtest/gtest.h>

#include <functional>

#include "platform/files.h"
#include "settings/ini.h"
#include "settings/settings_store.h"
#include "tests/fixtures/support.h"

using namespace ombrant;
using namespace ombrant::testing;

namespace {

class HostileConfig : public ::testing::Test {
  protected:
    TempDir local, pf;
    EnvGuard local_env{"LOCALAPPDATA", local.path};
    EnvGuard pf_env{"ProgramFiles", pf.path};
    EnvGuard pf64_env{"ProgramW6432", std::nullopt};
    EnvGuard pf86_env{"ProgramFiles(x86)", std::nullopt};
    void SetUp() override { Settings = SettingsRecord{}; }
    void TearDown() override { Settings = SettingsRecord{}; }

    // Loads bytes as config.ini; the file must come through unchanged.
    SettingsRecord load(const std::string& bytes) {
        const std::string dir = path_join(local.path, "Ombrant");
        create_dirs(dir);
        const std::string config = path_join(dir, "config.ini");
        spit(config, bytes);
        Settings = SettingsRecord{};
        carica_config();
        EXPECT_TRUE(slurp(config) == bytes) << "config.ini was changed";
        return Settings;
    }
};

std::string repeat(const std::string& piece, std::size_t times) {
    std::string s;
    s.reserve(piece.size() * times);
    for (std::size_t k = 0; k < times; ++k)
        s += piece;
    return s;
}

} // namespace

TEST_F(HostileConfig, UnreadableFilesGiveTheDefaults) {
    const SettingsRecord defaults;
    struct Case {
        const char* name;
        std::function<std::string()> bytes;
    };
    const Case cases[] = {
        {"random bytes", [] { return random_bytes(1 << 16, 1); }},
        {"NUL bytes only", [] { return std::string(4096, '\0'); }},
        {"a NUL inside the section name",
         [] { return std::string("[sett\0ings]\r\njpeg_quality = 50\r\n", 31); }},
        {"binary after a good section",
         [] { return "[settings]\r\njpeg_quality = 50\r\n" + random_bytes(512, 2); }},
        {"a byte-order mark", [] { return "\xEF\xBB\xBF[settings]\r\njpeg_quality = 50\r\n"; }},
        {"UTF-16", [] { return std::string("\xFF\xFE[\0s\0e\0t\0]\0", 12); }},
        {"20 MB of one line", [] { return "[settings]\r\n" + std::string(20 << 20, 'x'); }},
        {"a million sections",
         [] {
             std::string s;
             for (int k = 0; k < 1000000; ++k)
                 s += "[s" + std::to_string(k) + "]\n";
             return s;
         }},
        {"a million open brackets", [] { return std::string(1000000, '['); }},
        {"the same key twice", [] { return "[settings]\njpeg_quality = 50\nJPEG_QUALITY = 60\n"; }},
        {"the section twice", [] { return "[settings]\njpeg_quality = 50\n[settings]\n"; }},
        {"a continuation line", [] { return "[settings]\njpeg_quality = 50\n    70\n"; }},
        {"text before the section", [] { return "jpeg_quality = 50\n[settings]\n"; }},
        {"only line breaks", [] { return repeat("\r", 1 << 20); }},
        {"a section name in the wrong case", [] { return "[Settings]\njpeg_quality = 50\n"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(load(c.bytes()), defaults);
    }
}

TEST_F(HostileConfig, OddButReadableFilesKeepWhatTheyHold) {
    const std::string long_path(100000, 'p');
    SettingsRecord r = load("[settings]\r\njpeg_quality = 99999999999999999999999\r\n"
                            "nik_base_path = " +
                            long_path +
                            "\r\n"
                            "language = " +
                            repeat("\xC3\xA8", 1000) +
                            "\r\n"
                            "exiftool_path = \t%(x)s ; # \"\\\r\n"
                            "unknown_key = v\r\n" +
                            repeat("; comment\r\n", 10000) + "[other]\r\nx = 1\r\n");
    EXPECT_EQ(r.JPEG_QUALITY, 96);
    EXPECT_TRUE(r.NIK_BASE_PATH == long_path) << r.NIK_BASE_PATH.size() << " bytes";
    EXPECT_EQ(r.LANG, "en");
    EXPECT_EQ(r.EXIFTOOL_PATH, "%(x)s ; # \"\\");
}

TEST_F(HostileConfig, ManyKeysAreReadAndAFileOverOneMebibyteIsNot) {
    std::string s = "[settings]\njpeg_quality = 42\n";
    for (int k = 0; s.size() < (1 << 20) - 100; ++k)
        s += "key" + std::to_string(k) + " = " + std::to_string(k) + "\n";
    EXPECT_EQ(load(s).JPEG_QUALITY, 42);
    // Past 1 MiB the file is not read at all: a settings file is never that large.
    s += std::string(200, ';') + "\n";
    EXPECT_EQ(load(s).JPEG_QUALITY, 96);
}
