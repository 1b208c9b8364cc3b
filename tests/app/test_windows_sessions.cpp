// Whole edit sessions of the real ombrant.exe under wine, as PhotoLab starts it: a
// private %LOCALAPPDATA%, the stand-in plug-in in a Nik Collection layout, and the
// stand-in ExifTool, which records what reached it. The photo's folder and name hold
// characters that no single code page has, so every step must carry them as UTF-16 or
// through ExifTool's UTF-8 argument file.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"
#include "tests/fixtures/log_capture.h"
#include "tests/fixtures/nik_layout.h"
#include "tests/fixtures/programs.h"
#include "tests/fixtures/support.h"
#include "tests/fixtures/tiff_fixtures.h"

using namespace ombrant;
using namespace ombrant::testing;
using namespace std::chrono_literals;

namespace {

#define OMBRANT_REQUIRE_WINDOWS_PROGRAM()                                                          \
    if (path_separator() == '/') GTEST_SKIP() << "sessions of ombrant.exe, for the Windows leg"

// Generous: a whole session under wine, with three ExifTool runs.
constexpr auto RUN_LIMIT = 120s;

// "Foto è", "Città 写真": Latin-1 letters and Han characters side by side.
const std::string FOLDER = "Foto \xc3\xa8";
const std::string BASE = "Citt\xc3\xa0 \xe5\x86\x99\xe7\x9c\x9f";

// A machine of its own: data folder (its name, too, outside the code page, so the tag
// definition file needs its short name), Program Files and the photo folder.
struct Machine {
    TempDir root;
    std::string data = root.file("Dati \xe7\x94\xa8\xe6\x88\xb7");
    std::string program_files = root.file("Program Files");
    std::string photos = root.file(FOLDER);
    std::string exiftool_record = root.file("exiftool-record.txt");
    std::string plugin_log = root.file("plugin-log.txt");
    EnvGuard localappdata{"LOCALAPPDATA", data};
    EnvGuard pf{"ProgramFiles", program_files};
    EnvGuard pf64{"ProgramW6432", std::nullopt};
    EnvGuard pf86{"ProgramFiles(x86)", std::nullopt};
    EnvGuard record{"FAKE_EXIFTOOL_RECORD", exiftool_record};
    EnvGuard exiftool_mode{"FAKE_EXIFTOOL_MODE", std::nullopt};
    EnvGuard plugin_record{"NIK_STANDIN_LOG", plugin_log};
    EnvGuard standin_mode{"NIK_STANDIN_MODE", std::nullopt};

    Machine() {
        create_dirs(photos);
        create_dirs(path_join(program_files, "DxO"));
    }
    std::string ombrant_dir() const { return path_join(data, "Ombrant"); }
    std::string config_path() const { return path_join(ombrant_dir(), "config.ini"); }
    std::string photo(const std::string& name) const { return path_join(photos, name); }

    // Settings for a session that asks nothing: the stand-in Color Efex, the stand-in
    // ExifTool, the disclaimer accepted.
    void ready_for_sessions() const {
        const NikLayout nik = make_nik_layout(path_join(program_files, "DxO"));
        create_dirs(ombrant_dir());
        spit(config_path(), "[settings]\r\n"
                            "nik_base_path = " +
                                nik.base +
                                "\r\n"
                                "nik_plugin = Color Efex\r\n"
                                "exiftool_path = " +
                                tool_path("fake_exiftool") +
                                "\r\n"
                                "jpeg_quality = 90\r\n"
                                "convert_to_srgb = true\r\n"
                                "delete_tiff = true\r\n"
                                "enable_log = true\r\n"
                                "language = en\r\n"
                                "disclaimer_accepted = true\r\n"
                                "ask_plugin = false\r\n\r\n");
    }
    std::string log() const {
        const std::string path = path_join(ombrant_dir(), "Ombrant.log");
        return is_file(path) ? slurp(path) : "";
    }
    std::string take(const std::string& path) const {
        std::string text = is_file(path) ? slurp(path) : "";
        if (is_file(path)) remove_file(path);
        return text;
    }
};

CapturedRun run_ombrant(const std::vector<std::string>& args) {
    std::vector<std::string> argv{path_join(build_dir(), "ombrant.exe")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_captured(argv, RUN_LIMIT);
}

// The lines of a file's text without their line breaks (LF or CR LF).
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
        pos = end + 1;
    }
    return out;
}

// The log's lines without their time stamps.
std::vector<std::string> log_lines(const std::string& log) {
    auto lines = lines_of(log);
    for (auto& line : lines)
        if (starts_with_log_stamp(line)) line.erase(0, LOG_STAMP_LENGTH + 1);
    return lines;
}

bool has(const std::vector<std::string>& lines, const std::string& line) {
    for (const auto& l : lines)
        if (l == line) return true;
    return false;
}

// One ExifTool run as the stand-in recorded it.
struct ExifToolRun {
    std::vector<std::string> argv, argfile, config;
};

std::vector<ExifToolRun> exiftool_runs(const std::string& record) {
    std::vector<ExifToolRun> runs;
    for (const auto& line : lines_of(record)) {
        if (line == "run") {
            runs.emplace_back();
        } else if (!runs.empty()) {
            for (auto [prefix, into] : {std::pair{"argv ", &runs.back().argv},
                                        {"argfile ", &runs.back().argfile},
                                        {"config ", &runs.back().config}})
                if (line.rfind(prefix, 0) == 0)
                    into->push_back(line.substr(std::string(prefix).size()));
        }
    }
    return runs;
}

// What every run must show: only code-page-safe text on the command line, the files
// named whole in the argument file, and a tag definition file opened by its bytes.
void expect_names_whole(const std::vector<ExifToolRun>& runs,
                        const std::vector<std::string>& files) {
    std::vector<std::string> named;
    for (const auto& run : runs) {
        for (const auto& arg : run.argv) {
            EXPECT_TRUE(ansi_representable(arg)) << arg;
            EXPECT_EQ(arg.find("\xe5\x86\x99"), std::string::npos) << arg;
        }
        ASSERT_GE(run.argv.size(), 2u);
        EXPECT_EQ(run.argv[run.argv.size() - 2], "-@");
        ASSERT_GE(run.argfile.size(), 2u);
        EXPECT_EQ(run.argfile[0], "-charset");
        EXPECT_EQ(run.argfile[1], "filename=utf8");
        for (const auto& c : run.config)
            EXPECT_TRUE(c.size() > 7 && c.compare(c.size() - 7, 7, " opened") == 0) << c;
        named.insert(named.end(), run.argfile.begin(), run.argfile.end());
    }
    for (const auto& f : files)
        EXPECT_TRUE(has(named, f)) << f;
}

TEST(WindowsSessions, EditReEditExportAndNoEditsOnAUnicodeNamedPhoto) {
    OMBRANT_REQUIRE_WINDOWS_PROGRAM();
    Machine m;
    m.ready_for_sessions();
    const std::string tiff = m.photo(BASE + ".tif"), sidecar = m.photo(BASE + ".json");
    const std::string jpeg = m.photo(BASE + ".jpg");
    const std::string config = path_join(m.ombrant_dir(), "dxo_tag.config");

    // First edit: the plug-in saves in place.
    write_tiff_fixture(tiff, TiffFixture{});
    CapturedRun r = run_ombrant({tiff});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(path_exists(tiff));
    const std::string first_recipe = slurp(sidecar);
    EXPECT_NE(first_recipe.find("Color Efex"), std::string::npos) << first_recipe;
    EXPECT_EQ(decode_jpeg(jpeg).width, 96u);
    auto runs = exiftool_runs(m.take(m.exiftool_record));
    ASSERT_EQ(runs.size(), 1u); // the JPEG metadata copy
    expect_names_whole(runs, {tiff, jpeg});
    // The plug-in got the path whole through the wide command line.
    const std::string plugin_log = m.take(m.plugin_log);
    EXPECT_NE(plugin_log.find("argv[1]=" + ombrant::quoted(tiff) + "\n"), std::string::npos)
        << plugin_log;

    // Re-edit: the host hands a fresh TIFF; the recipe goes back in before the plug-in.
    write_tiff_fixture(tiff, TiffFixture{});
    r = run_ombrant({tiff});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(path_exists(tiff));
    EXPECT_FALSE(path_exists(tiff + ".Ombrant.bak"));
    runs = exiftool_runs(m.take(m.exiftool_record));
    ASSERT_EQ(runs.size(), 3u); // metadata restore, tag write, JPEG metadata copy
    expect_names_whole(runs, {tiff + ".Pavolt.bak", tiff, jpeg});
    // The tag write names the tag definition file first, by a name the code page holds.
    ASSERT_GE(runs[1].argv.size(), 4u);
    EXPECT_EQ(runs[1].argv[0], "-config");
    EXPECT_EQ(runs[1].config, (std::vector<std::string>{runs[1].argv[1] + " opened"}));
    EXPECT_NE(runs[1].argv[1], config) << "the long name is outside the code page";
    EXPECT_TRUE(runs[0].config.empty());
    m.take(m.plugin_log);

    // Export: the plug-in writes {base}_NIK.tif; the JPEG is named after it.
    write_tiff_fixture(tiff, TiffFixture{});
    EnvGuard exporting("NIK_STANDIN_MODE", "export");
    r = run_ombrant({tiff});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string exported_jpeg = m.photo(BASE + "_NIK.jpg");
    EXPECT_EQ(decode_jpeg(exported_jpeg).width, 96u);
    EXPECT_FALSE(path_exists(m.photo(BASE + "_NIK.tif")));
    EXPECT_TRUE(is_file(tiff)) << "the original handed over stays";
    runs = exiftool_runs(m.take(m.exiftool_record));
    ASSERT_EQ(runs.size(), 3u);
    expect_names_whole(runs, {m.photo(BASE + "_NIK.tif"), exported_jpeg});

    // No edits: the plug-in saves nothing, nothing is converted.
    EnvGuard nothing("NIK_STANDIN_MODE", "none");
    const std::string before = slurp(tiff);
    const std::string recipe_before = slurp(sidecar);
    r = run_ombrant({tiff});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(slurp(tiff), before);
    EXPECT_EQ(slurp(sidecar), recipe_before);
    runs = exiftool_runs(m.take(m.exiftool_record));
    EXPECT_EQ(runs.size(), 2u); // only the preparation of the TIFF
    for (const auto& name : list_dir(m.photos))
        EXPECT_EQ(name.name.find("Pavolt"), std::string::npos) << name.name;

    // The log is UTF-8 with the names whole, and each session ended as it should.
    const auto lines = log_lines(m.log());
    EXPECT_TRUE(has(lines, "[INFO] === Ombrant start (argv=[" + ombrant::quoted(tiff) + "]) ==="))
        << m.log();
    EXPECT_TRUE(has(lines, "[INFO] Workflow for: " + tiff)) << m.log();
    int done = 0, no_edits = 0;
    for (const auto& l : lines) {
        done += l == "[INFO] Workflow result: ok=True msg=done";
        no_edits += l == "[INFO] Workflow result: ok=True msg=no_edits";
    }
    EXPECT_EQ(done, 3) << m.log();
    EXPECT_EQ(no_edits, 1) << m.log();
    EXPECT_TRUE(is_valid_utf8(m.log()));
}

// The first start writes config.ini in the private %LOCALAPPDATA%, with the newest Nik
// Collection found under the Program Files variables. The disclaimer that follows
// cannot be shown without a display, which ends the start as a start-up failure.
TEST(WindowsSessions, FirstStartFindsTheNewestNikCollection) {
    OMBRANT_REQUIRE_WINDOWS_PROGRAM();
    Machine m;
    const std::string x86 = m.root.file("Program Files (x86)");
    EnvGuard pf86{"ProgramFiles(x86)", x86};
    for (const char* v : {"Nik Collection 6", "Nik Collection 7"})
        create_dirs(path_join(m.program_files, path_join("DxO", v)));
    create_dirs(path_join(x86, path_join("DxO", "Nik Collection 8")));
    const std::string tiff = m.photo(BASE + ".tif");
    write_tiff_fixture(tiff, TiffFixture{});
    const std::string before = slurp(tiff);

    CapturedRun r = run_ombrant({tiff});

    ASSERT_FALSE(r.timed_out) << "a disclaimer nobody can see must not hold the start";
    const auto config = lines_of(is_file(m.config_path()) ? slurp(m.config_path()) : "");
    ASSERT_GE(config.size(), 2u) << r.err;
    EXPECT_EQ(config[0], "[settings]");
    // ProgramFiles is searched first, and its newest version wins there.
    EXPECT_EQ(config[1], "nik_base_path = " +
                             path_join(m.program_files, path_join("DxO", "Nik Collection 7")));
    EXPECT_TRUE(has(config, "disclaimer_accepted = false"));
    EXPECT_EQ(slurp(tiff), before);
}

} // namespace
