#include <atomic>
#include <chrono>
#include <climits>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <thread>

#include "imaging/exiftool.h"
#include "platform/environment.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"
#include "settings/folders.h"
#include "settings/ini.h"
#include "settings/log.h"
#include "settings/settings_store.h"
#include "tests/fixtures/config_text.h"
#include "tests/fixtures/nik_layout.h"
#include "tests/fixtures/retry_waits.h"
#include "tests/fixtures/support.h"
#include "tests/support/exclusive_hold.h"
#include "tests/support/links_and_fifos.h"

using namespace ombrant;
using namespace ombrant::testing;
using namespace std::string_literals;

namespace ombrant {
void PrintTo(const SettingsRecord& r, std::ostream* os) {
    *os << "{base=" << ombrant::quoted(r.NIK_BASE_PATH)
        << " plugin=" << ombrant::quoted(r.NIK_PLUGIN)
        << " exiftool=" << ombrant::quoted(r.EXIFTOOL_PATH) << " quality=" << r.JPEG_QUALITY
        << " srgb=" << r.CONVERT_TO_SRGB << " delete=" << r.DELETE_TIFF << " log=" << r.ENABLE_LOG
        << " lang=" << ombrant::quoted(r.LANG) << " disclaimer=" << r.DISCLAIMER_ACCEPTED
        << " ask=" << r.ASK_PLUGIN << "}";
}
} // namespace ombrant

namespace {

// The data folder and the three Program Files variables point at folders of the test's
// own; the real user folders are never touched.
class SettingsStore : public ::testing::Test {
  protected:
    TempDir local, pf, pf64, pf86;
    EnvGuard local_env{"LOCALAPPDATA", local.path};
    EnvGuard pf_env{"ProgramFiles", pf.path};
    EnvGuard pf64_env{"ProgramW6432", std::nullopt};
    EnvGuard pf86_env{"ProgramFiles(x86)", std::nullopt};

    void SetUp() override { Settings = SettingsRecord{}; }
    void TearDown() override { Settings = SettingsRecord{}; }

    std::string data_dir() const { return path_join(local.path, "Ombrant"); }
    std::string config() const { return path_join(data_dir(), "config.ini"); }
    void write_config(const std::string& bytes) const {
        create_dirs(data_dir());
        write_file(config(), bytes);
    }
    static std::string nik_dir(const TempDir& root, const std::string& name) {
        return nik_dir_under(root.path, name);
    }
    static void install(const TempDir& root, const std::vector<std::string>& names) {
        make_nik_dirs_under(root.path, names);
    }
    // Loads bytes as config.ini; the file must come through unchanged.
    SettingsRecord load(const std::string& bytes) const {
        write_config(bytes);
        Settings = SettingsRecord{};
        carica_config();
        EXPECT_TRUE(read_file(config()) == bytes) << "config.ini was changed";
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

std::string expected_file(const std::string& base) {
    return config_text({.nik_base_path = base});
}

TEST_F(SettingsStore, FirstStartWritesTheFileAtOnceWithTheNewestNikCollection) {
    install(pf, {"Nik Collection 6", "Nik Collection 7"});
    ASSERT_FALSE(path_exists(config()));
    carica_config();

    SettingsRecord want;
    want.NIK_BASE_PATH = nik_dir(pf, "Nik Collection 7");
    EXPECT_EQ(Settings, want);
    EXPECT_EQ(read_file(config()), expected_file(want.NIK_BASE_PATH));
}

TEST_F(SettingsStore, FirstStartWithoutNikCollectionWritesAnEmptyBase) {
    carica_config();
    EXPECT_EQ(Settings, SettingsRecord{});
    EXPECT_EQ(read_file(config()), expected_file(""));
}

TEST_F(SettingsStore, FirstStartWithAFolderNamedConfigIniKeepsTheDefaults) {
    install(pf, {"Nik Collection 7"});
    create_dirs(config());
    EXPECT_NO_THROW(carica_config());
    SettingsRecord want;
    want.NIK_BASE_PATH = nik_dir(pf, "Nik Collection 7");
    EXPECT_EQ(Settings, want);
    EXPECT_TRUE(is_dir(config()));
    // The failed save leaves no scratch file behind.
    const auto entries = list_dir(data_dir());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "config.ini");
}

TEST_F(SettingsStore, NoDataFolderKeepsTheDefaultsAndSaveFails) {
    write_file(local.file("blocker"), "x");
    EnvGuard blocked("LOCALAPPDATA", local.file("blocker"));
    install(pf, {"Nik Collection 7"});
    EXPECT_NO_THROW(carica_config());
    EXPECT_EQ(Settings, SettingsRecord{});
    EXPECT_THROW(salva_config(), SystemError);
}

// ---- reading config.ini ----

struct LoadCase {
    const char* name;
    std::string file;
    SettingsRecord expect; // the defaults, but for what the case sets
};

class Load : public SettingsStore, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(Load, ReadsTheFieldsAndLeavesTheFileAlone) {
    const LoadCase& c = GetParam();
    install(pf, {"Nik Collection 7"}); // must not be searched: the file exists
    write_config(c.file);
    carica_config();
    EXPECT_EQ(Settings, c.expect);
    EXPECT_EQ(read_file(config()), c.file);
}

const std::string S = "[settings]\r\n";

INSTANTIATE_TEST_SUITE_P(
    Unreadable, Load,
    ::testing::Values(
        LoadCase{"empty_file", "", {}},
        LoadCase{"section_in_other_case", "[Settings]\r\njpeg_quality = 50\r\n", {}},
        LoadCase{"only_other_sections", "[other]\r\njpeg_quality = 50\r\n", {}},
        LoadCase{"byte_order_mark", "\xEF\xBB\xBF" + S + "jpeg_quality = 50\r\n", {}},
        LoadCase{"not_utf8", S + "jpeg_quality = 50\r\nnik_base_path = C:\\caf\xE9\r\n", {}},
        LoadCase{"binary",
                 "\x89PNG\r\n\x1A\n\x00\x00\x00\rIHDR\xFF\xFE\xFD"s + S + "jpeg_quality = 50\r\n",
                 {}},
        LoadCase{"text_before_section", "jpeg_quality = 50\r\n" + S, {}},
        LoadCase{"line_without_delimiter", S + "jpeg_quality = 50\r\nnonsense\r\n", {}},
        LoadCase{"key_twice", S + "jpeg_quality = 50\r\nJPEG_QUALITY = 60\r\n", {}},
        LoadCase{"section_twice", S + "jpeg_quality = 50\r\n" + S, {}},
        LoadCase{"continuation_line", S + "jpeg_quality = 50\r\n   60\r\n", {}}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Values, Load,
    ::testing::Values(
        LoadCase{"missing_keys_take_defaults", S, {}},
        LoadCase{"paths_trimmed", S + "nik_base_path =   D:\\Nik 7  \r\nexiftool_path =\t\r\n",
                 SettingsRecord{.NIK_BASE_PATH = "D:\\Nik 7"}},
        LoadCase{"plugin_exact", S + "nik_plugin = Silver Efex\r\n",
                 SettingsRecord{.NIK_PLUGIN = "Silver Efex"}},
        LoadCase{"plugin_case_sensitive", S + "nik_plugin = viveza\r\n", {}},
        LoadCase{"plugin_unknown", S + "nik_plugin = Dfine\r\n", {}},
        LoadCase{"language_lower_cased", S + "language = IT\r\n", SettingsRecord{.LANG = "it"}},
        LoadCase{"language_name_is_no_code", S + "language = Italiano\r\n", {}},
        LoadCase{"language_german", S + "language = de\r\n", SettingsRecord{.LANG = "de"}},
        LoadCase{"language_unknown_code", S + "language = pt\r\n", {}},
        LoadCase{"language_empty", S + "language = \r\n", {}},
        LoadCase{"quality_above_100", S + "jpeg_quality = 150\r\n",
                 SettingsRecord{.JPEG_QUALITY = 150}},
        LoadCase{"quality_plus", S + "jpeg_quality = +80\r\n", SettingsRecord{.JPEG_QUALITY = 80}},
        LoadCase{"quality_leading_zeros", S + "jpeg_quality = 0080\r\n",
                 SettingsRecord{.JPEG_QUALITY = 80}},
        LoadCase{"quality_negative", S + "jpeg_quality = -5\r\n",
                 SettingsRecord{.JPEG_QUALITY = -5}},
        LoadCase{"quality_zero", S + "jpeg_quality = 0\r\n", SettingsRecord{.JPEG_QUALITY = 0}},
        LoadCase{"quality_fraction", S + "jpeg_quality = 96.5\r\n", {}},
        LoadCase{"quality_with_comment", S + "jpeg_quality = 90 ; best\r\n", {}},
        LoadCase{"quality_hash_comment", S + "jpeg_quality = 90 # best\r\n", {}},
        LoadCase{"quality_hex", S + "jpeg_quality = 0x60\r\n", {}},
        LoadCase{"quality_too_large", S + "jpeg_quality = 99999999999999999999999999\r\n", {}},
        LoadCase{"flags_true", S + "convert_to_srgb = 0\r\ndisclaimer_accepted = S\xC3\x8C\r\n",
                 SettingsRecord{.CONVERT_TO_SRGB = false, .DISCLAIMER_ACCEPTED = true}},
        LoadCase{"flags_false",
                 S + "delete_tiff = OFF\r\nenable_log = no\r\nask_plugin = False\r\n",
                 SettingsRecord{.DELETE_TIFF = false, .ENABLE_LOG = false, .ASK_PLUGIN = false}},
        LoadCase{"flags_fallback",
                 S + "convert_to_srgb = 2\r\ndisclaimer_accepted = maybe\r\nenable_log = \r\n",
                 {}},
        LoadCase{"upper_case_keys_and_colons",
                 S + "NIK_BASE_PATH: C:\\Nik\r\nJPEG_Quality : 70\r\nLanguage:it\r\n",
                 SettingsRecord{.NIK_BASE_PATH = "C:\\Nik", .JPEG_QUALITY = 70, .LANG = "it"}},
        LoadCase{"first_delimiter_wins",
                 S + "nik_base_path = C:\\a:b\r\nexiftool_path: D:\\x=y.exe\r\n",
                 SettingsRecord{.NIK_BASE_PATH = "C:\\a:b", .EXIFTOOL_PATH = "D:\\x=y.exe"}},
        LoadCase{
            "comments_other_sections_unknown_keys_lf_only",
            "; written by hand\n[other]\njpeg_quality = 10\n[settings]\n  # a note\ncolour = blue\n"
            "jpeg_quality = 20\n",
            SettingsRecord{.JPEG_QUALITY = 20}},
        LoadCase{
            "values_literal",
            S + "nik_base_path = \"C:\\100% #1;x\"\r\nexiftool_path = %(here)s\\exiftool.exe\r\n",
            SettingsRecord{.NIK_BASE_PATH = "\"C:\\100% #1;x\"",
                           .EXIFTOOL_PATH = "%(here)s\\exiftool.exe"}}),
    [](const auto& info) { return std::string(info.param.name); });

const std::string OLD_EXE = "C:\\Program Files\\DxO\\Nik Collection 6\\bin\\Nik 6 Silver Efex.exe";

INSTANTIATE_TEST_SUITE_P(
    Migration, Load,
    ::testing::Values(
        LoadCase{"old_key_gives_base_and_plugin",
                 S + "nik_base_path = \r\nnik_exe_path = " + OLD_EXE +
                     "\r\nnik_plugin = Viveza\r\n",
                 SettingsRecord{.NIK_BASE_PATH = "C:\\Program Files\\DxO\\Nik Collection 6",
                                .NIK_PLUGIN = "Silver Efex"}},
        LoadCase{"old_key_without_base_key", S + "nik_exe_path = D:\\Tools\\Viveza.exe\r\n",
                 SettingsRecord{.NIK_BASE_PATH = "D:\\Tools", .NIK_PLUGIN = "Viveza"}},
        LoadCase{"base_set_old_key_ignored",
                 S + "nik_base_path = E:\\Nik\r\nnik_exe_path = " + OLD_EXE +
                     "\r\nnik_plugin = Viveza\r\n",
                 SettingsRecord{.NIK_BASE_PATH = "E:\\Nik", .NIK_PLUGIN = "Viveza"}},
        LoadCase{"old_key_blank", S + "nik_exe_path =   \r\nnik_plugin = Viveza\r\n",
                 SettingsRecord{.NIK_PLUGIN = "Viveza"}},
        LoadCase{"old_key_without_folder", S + "nik_exe_path = Analog Efex.exe\r\n",
                 SettingsRecord{.NIK_PLUGIN = "Analog Efex"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsStore, HugeFileIsNotRead) {
    std::string big = S + "jpeg_quality = 50\r\n";
    const std::string filler = "; " + std::string(1000, '-') + "\r\n";
    while (big.size() < (3u << 20))
        big += filler;
    write_config(big);
    carica_config();
    EXPECT_EQ(Settings, SettingsRecord{});
    EXPECT_EQ(file_status(config()).size, big.size());
}

// Only settings read from the file, or a file with nothing in it, may be written back
// unasked (the disclaimer's acceptance): a file whose settings could not be made sense
// of holds the user's values, which only the settings window's Save replaces.
TEST_F(SettingsStore, OnlyAFileWhoseSettingsWereReadMayBeRewrittenUnasked) {
    const struct {
        const char* name;
        std::optional<std::string> file; // nothing: the first start
        bool rewritable;
    } cases[] = {
        {"first start", std::nullopt, true},
        {"empty", "", true},
        {"blank lines", "\r\n  \r\n", true},
        {"read", S + "jpeg_quality = 50\r\n", true},
        {"another section only", "[Settings]\r\njpeg_quality = 50\r\n", false},
        {"cannot be parsed", S + "jpeg_quality = 50\r\njpeg_quality = 60\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        remove_entry(config());
        if (c.file) write_config(*c.file);
        carica_config();
        EXPECT_EQ(config_may_be_rewritten(), c.rewritable);
    }
}

// A config.ini that is there and cannot be read (a FIFO or a link in its place, a file
// another program holds through every retry) is never taken for an empty one: loading
// fails, naming the file, with the defaults in force and the entry left as it was.
TEST_F(SettingsStore, AFileThatCannotBeReadFailsTheLoadAndIsLeftAsItIs) {
    RetryWaits no_waits([](double) {});
    const std::string settings = S + "jpeg_quality = 50\r\n";
    auto expect_refused = [&] {
        Settings.JPEG_QUALITY = 7;
        try {
            carica_config();
            ADD_FAILURE() << "loaded";
        } catch (const ConfigReadError& e) {
            EXPECT_NE(e.text.find("config.ini"), std::string::npos) << e.text;
        }
        EXPECT_EQ(Settings, SettingsRecord{});
    };
    int planted = 0;
    create_dirs(data_dir());
    if (make_fifo(config())) {
        ++planted;
        expect_refused();
        EXPECT_TRUE(entry_exists(config()) && !is_own_file(config()));
        remove_entry(config());
    }
    const std::string elsewhere = local.file("elsewhere.ini");
    write_file(elsewhere, settings);
    if (make_symlink(elsewhere, config())) {
        ++planted;
        expect_refused();
        EXPECT_EQ(read_file(elsewhere), settings);
        remove_entry(config());
    }
    write_config(settings);
    if (ExclusiveHold::supported()) {
        ++planted;
        ExclusiveHold hold(config());
        expect_refused();
        hold.release();
        EXPECT_EQ(read_file(config()), settings);
    }
    if (planted == 0) GTEST_SKIP() << "nothing unreadable can be planted here";
}

// Another instance replacing the file, or a scanner holding it, for a moment: the read
// goes through the retries of a lock and finds the user's settings.
TEST_F(SettingsStore, AFileHeldForAMomentIsReadThroughTheRetries) {
    if (!ExclusiveHold::supported()) GTEST_SKIP() << "no mandatory file locks on this platform";
    write_config(S + "jpeg_quality = 50\r\n");
    std::optional<ExclusiveHold> hold(std::in_place, config());
    int waits = 0;
    RetryWaits replaced([&](double) {
        if (++waits == 2) hold.reset();
    });
    carica_config();
    EXPECT_EQ(Settings.JPEG_QUALITY, 50);
    EXPECT_EQ(waits, 2);
}

TEST_F(SettingsStore, AFileOfTheOldFormIsRewrittenOnlyBySave) {
    const std::string old =
        S + "nik_exe_path = " + OLD_EXE + "\r\n; keep me?\r\n[extra]\r\nx = 1\r\n";
    write_config(old);
    carica_config();
    EXPECT_EQ(read_file(config()), old);
    salva_config();
    EXPECT_EQ(read_file(config()),
              config_text({.nik_base_path = "C:\\Program Files\\DxO\\Nik Collection 6",
                           .nik_plugin = "Silver Efex"}));
}

// ---- saving ----

TEST_F(SettingsStore, SaveWritesTheTenKeysInOrder) {
    write_config(
        S + "NIK_BASE_PATH: C:\\Nik\r\nJPEG_QUALITY : -7\r\nEnable_Log = off\r\nLanguage : IT\r\n");
    carica_config();
    Settings.DISCLAIMER_ACCEPTED = true;
    salva_config();
    EXPECT_EQ(read_file(config()), config_text({.nik_base_path = "C:\\Nik",
                                                .jpeg_quality = "-7",
                                                .enable_log = "false",
                                                .language = "it",
                                                .disclaimer_accepted = "true"}));
}

TEST_F(SettingsStore, SaveWritesDefaultsForAnEmptyPluginAndLanguage) {
    Settings.NIK_PLUGIN.clear();
    Settings.LANG.clear();
    salva_config();
    EXPECT_EQ(read_file(config()), expected_file(""));
}

TEST_F(SettingsStore, SavedValuesReadBackUnchanged) {
    SettingsRecord r;
    r.NIK_BASE_PATH = "C:\\Programmi\\100% DxO\\#1;x = y: z\\Città ☂ 日本";
    r.NIK_PLUGIN = "Analog Efex";
    r.EXIFTOOL_PATH = "\"D:\\Strumenti\\exiftool (v12).exe\" %PATH%";
    r.JPEG_QUALITY = LLONG_MIN;
    r.CONVERT_TO_SRGB = false;
    r.DELETE_TIFF = false;
    r.ENABLE_LOG = false;
    r.LANG = "it";
    r.DISCLAIMER_ACCEPTED = true;
    r.ASK_PLUGIN = false;
    Settings = r;
    salva_config();
    Settings = SettingsRecord{};
    carica_config();
    EXPECT_EQ(Settings, r);
}

TEST_F(SettingsStore, FailedSaveThrowsAndKeepsTheRecord) {
    create_dirs(config()); // a folder in the way of the file
    Settings.JPEG_QUALITY = 42;
    EXPECT_THROW(salva_config(), SystemError);
    EXPECT_EQ(Settings.JPEG_QUALITY, 42);
    EXPECT_EQ(list_dir(data_dir()).size(), 1u);
}

TEST_F(SettingsStore, AValueThatCouldNotReadBackIsRefusedAndTheFileKept) {
    write_config(expected_file("C:\\Nik"));
    Settings.EXIFTOOL_PATH = "C:\\x\r\n[settings]";
    EXPECT_THROW(salva_config(), IniError);
    EXPECT_EQ(read_file(config()), expected_file("C:\\Nik"));
}

// ---- instances saving side by side ----

// Instances that save at the same moment (a first start, the disclaimer's acceptance, a
// settings window's Save): each is a copy of this program, run with these variables.
constexpr int RACE_INSTANCES = 4, RACE_SAVES = 30;

// The base folder that instance `id` saves the i-th time: long, so that a save takes
// more than one write and a torn file would show.
std::string race_base(int id, int i) {
    return "C:\\Nik " + std::to_string(id) + "-" + std::to_string(i) + "\\" +
           std::string(6000, static_cast<char>('a' + id));
}

bool wait_for_file(const std::string& path) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!is_file(path)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Not a SettingsStore test: it works in the data folder its parent gave it.
TEST(SettingsSaveRace, ChildSavesAgainAndAgain) {
    const std::optional<std::string> id_text = get_env("OMBRANT_SAVE_RACE_ID");
    if (!id_text) GTEST_SKIP() << "runs in copies of this program (InstancesSavingAtOnce)";
    const int id = std::stoi(*id_text);
    const std::string gate = *get_env("OMBRANT_SAVE_RACE_GATE");
    write_file(gate + "." + *id_text, "");
    ASSERT_TRUE(wait_for_file(gate));
    // What a start does: load (the first one makes config.ini), log, the tag definitions.
    carica_config();
    setup_logging(true);
    ensure_exiftool_config();
    for (int i = 0; i < RACE_SAVES; ++i) {
        Settings = SettingsRecord{};
        Settings.NIK_BASE_PATH = race_base(id, i);
        EXPECT_NO_THROW(salva_config()) << "save " << i;
        logger.info("instance %d saved %d", id, i);
        // A turn is polled for, not queued: an instance that asked again at once would
        // keep it from the others on a loaded machine, as no user saves twice in a row.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    setup_logging(false);
}

TEST_F(SettingsStore, InstancesSavingAtOnceAllSucceedAndTheFileIsAlwaysWhole) {
    const std::string self =
        path_join(program_dir(), "test_settings_store" + std::string(executable_suffix()));
    const std::string gate = local.file("go");
    std::set<std::string> whole = {expected_file("")}; // the first start's file
    for (int id = 0; id < RACE_INSTANCES; ++id)
        for (int i = 0; i < RACE_SAVES; ++i)
            whole.insert(expected_file(race_base(id, i)));

    EnvGuard gate_env{"OMBRANT_SAVE_RACE_GATE", gate};
    std::vector<CapturedRun> runs(RACE_INSTANCES, CapturedRun{});
    std::vector<std::thread> instances;
    for (int id = 0; id < RACE_INSTANCES; ++id) {
        EnvGuard id_env{"OMBRANT_SAVE_RACE_ID", std::to_string(id)};
        std::vector<std::string> argv = {self,
                                         "--gtest_filter=SettingsSaveRace.ChildSavesAgainAndAgain"};
        // The variable is read when the child starts: wait for that before the next one.
        instances.emplace_back(
            [&runs, id, argv] { runs[id] = run_captured(argv, std::chrono::seconds(300)); });
        const bool started = wait_for_file(gate + "." + std::to_string(id));
        EXPECT_TRUE(started) << "instance " << id;
        if (!started) break;
    }
    write_file(gate, "");

    // Meanwhile config.ini is read as the next start would read it: always one whole file.
    std::atomic<bool> running{true};
    std::map<std::string, int> seen_torn;
    int reads = 0;
    std::thread reader([&] {
        while (running) {
            try {
                std::string bytes = read_file(config());
                ++reads;
                if (!whole.count(bytes)) ++seen_torn[bytes.substr(0, 60)];
            } catch (const SystemError&) {
                // Not made yet.
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (std::thread& t : instances)
        t.join();
    running = false;
    reader.join();

    for (int id = 0; id < RACE_INSTANCES; ++id) {
        EXPECT_FALSE(runs[id].timed_out) << "instance " << id;
        EXPECT_EQ(runs[id].exit_code, 0) << "instance " << id << "\n" << runs[id].out;
        EXPECT_NE(runs[id].out.find("[  PASSED  ] 1 test"), std::string::npos) << runs[id].out;
    }
    EXPECT_GT(reads, 0);
    EXPECT_TRUE(seen_torn.empty())
        << seen_torn.size() << " different torn files read, e.g. " << seen_torn.begin()->first;
    // The last save of one of them is what stays.
    std::set<std::string> last;
    for (int id = 0; id < RACE_INSTANCES; ++id)
        last.insert(expected_file(race_base(id, RACE_SAVES - 1)));
    EXPECT_TRUE(last.count(read_file(config()))) << read_file(config()).substr(0, 60);

    // The tag definitions all made whole, and every record of the log on a line of its own.
    EXPECT_EQ(read_file(path_join(data_dir(), "dxo_tag.config")),
              crlf_line_breaks(EXIFTOOL_CONFIG_CONTENT));
    std::string log = read_file(get_log_path());
    std::map<std::string, int> records;
    size_t at = 0;
    for (size_t end; (end = log.find("\r\n", at)) != std::string::npos; at = end + 2) {
        // A time stamp, the level in brackets, the message (lock retries are warnings).
        std::string line = log.substr(at, end - at);
        size_t level_end = line.find("] ");
        EXPECT_TRUE(line.compare(23, 2, " [") == 0 && level_end != std::string::npos)
            << "not a whole record: " << line;
        if (level_end != std::string::npos) ++records[line.substr(level_end + 2)];
    }
    EXPECT_EQ(at, log.size()) << "the log ends inside a record";
    for (int id = 0; id < RACE_INSTANCES; ++id)
        for (int i = 0; i < RACE_SAVES; ++i)
            EXPECT_EQ(records["instance " + std::to_string(id) + " saved " + std::to_string(i)], 1)
                << id << " " << i;
    // No scratch file outlives its save.
    std::set<std::string> names;
    for (const DirEntry& e : list_dir(data_dir()))
        names.insert(e.name);
    EXPECT_EQ(names, (std::set<std::string>{"config.ini", "dxo_tag.config", "Ombrant.log"}));
}

// ---- the parsers ----

TEST(ParseBool, Table) {
    const std::vector<std::tuple<std::optional<std::string>, bool, bool>> cases = {
        {std::nullopt, true, true}, {std::nullopt, false, false},
        {"1", false, true},         {"true", false, true},
        {"YES", false, true},       {" On ", false, true},
        {"si", false, true},        {"S\xC3\xAC", false, true},
        {"s\xC3\xAC", false, true}, {"S\xC3\x8C", false, true},
        {"0", true, false},         {"false", true, false},
        {"No", true, false},        {"\toff\t", true, false},
        {"", true, true},           {"", false, false},
        {"2", true, true},          {"maybe", false, false},
        {"y", false, false},        {"truee", false, false},
    };
    for (const auto& [value, fallback, want] : cases)
        EXPECT_EQ(_parse_bool(value, fallback), want)
            << ombrant::quoted(value.value_or("<absent>")) << " fallback " << fallback;
}

// Hostile config.ini files: huge, binary, deeply odd. Loading never fails and never takes
// more than the file: each one gives the defaults (base folder unset) or the values it
// does hold, and leaves the file as it was.
TEST_F(SettingsStore, HostileUnreadableFilesGiveTheDefaults) {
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

TEST_F(SettingsStore, HostileOddButReadableFilesKeepWhatTheyHold) {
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

TEST_F(SettingsStore, HostileManyKeysAreReadAndAFileOverOneMebibyteIsNot) {
    std::string s = "[settings]\njpeg_quality = 42\n";
    for (int k = 0; s.size() < (1 << 20) - 100; ++k)
        s += "key" + std::to_string(k) + " = " + std::to_string(k) + "\n";
    EXPECT_EQ(load(s).JPEG_QUALITY, 42);
    // Past 1 MiB the file is not read at all: a settings file is never that large.
    s += std::string(200, ';') + "\n";
    EXPECT_EQ(load(s).JPEG_QUALITY, 96);
}

TEST(ParseInt, Table) {
    const std::vector<std::pair<std::optional<std::string>, long long>> cases = {
        {std::nullopt, 96},
        {"150", 150},
        {"+80", 80},
        {"0080", 80},
        {"-5", -5},
        {" 42 ", 42},
        {"-0", 0},
        {"9223372036854775807", LLONG_MAX},
        {"-9223372036854775808", LLONG_MIN},
        {"9223372036854775808", 96},
        {"-9223372036854775809", 96},
        {"99999999999999999999999999999999", 96},
        {"", 96},
        {"+", 96},
        {"-", 96},
        {"96.5", 96},
        {"96abc", 96},
        {"0x60", 96},
        {"+-5", 96},
        {"9 6", 96},
        {"1e2", 96},
    };
    for (const auto& [value, want] : cases)
        EXPECT_EQ(_parse_int(value, 96), want) << ombrant::quoted(value.value_or("<absent>"));
}

} // namespace
