// Whole edit sessions of the real ombrant.exe under wine, as PhotoLab starts it: a
// private %LOCALAPPDATA%, the stand-in plug-in in a Nik Collection layout, and the real
// ExifTool for Windows. The photo's folder and name hold characters that no single code
// page has, so every step must carry them as UTF-16 or through ExifTool's UTF-8
// argument file: a name damaged on the way is a file ExifTool cannot find.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "imaging/exiftool.h"
#include "imaging/exiftool_detail.h"
#include "platform/code_page.h"
#include "platform/environment.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"
#include "tests/fixtures/config_text.h"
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
// definition file cannot reach ExifTool by its path), Program Files and the photo folder.
struct Machine {
    explicit Machine(const std::string& data_name = "Dati \xe7\x94\xa8\xe6\x88\xb7")
        : data(root.file(data_name)) {
        create_dirs(photos);
        create_dirs(path_join(program_files, "DxO"));
    }
    TempDir root;
    std::string data;
    std::string program_files = root.file("Program Files");
    std::string photos = root.file(FOLDER);
    std::string plugin_log = root.file("plugin-log.txt");
    EnvGuard localappdata{"LOCALAPPDATA", data};
    EnvGuard pf{"ProgramFiles", program_files};
    EnvGuard pf64{"ProgramW6432", std::nullopt};
    EnvGuard pf86{"ProgramFiles(x86)", std::nullopt};
    EnvGuard plugin_record{"NIK_STANDIN_LOG", plugin_log};
    EnvGuard standin_mode{"NIK_STANDIN_MODE", std::nullopt};

    std::string ombrant_dir() const { return path_join(data, "Ombrant"); }
    std::string config_path() const { return path_join(ombrant_dir(), "config.ini"); }
    std::string photo(const std::string& name) const { return path_join(photos, name); }

    // Settings for a session that asks nothing: the stand-in Color Efex, the given
    // ExifTool, the disclaimer accepted.
    void ready_for_sessions(const std::string& exiftool) const {
        const NikLayout nik = make_nik_layout(path_join(program_files, "DxO"));
        create_dirs(ombrant_dir());
        write_file(config_path(), config_text({.nik_base_path = nik.base,
                                               .exiftool_path = exiftool,
                                               .jpeg_quality = "90",
                                               .disclaimer_accepted = "true",
                                               .ask_plugin = "false"}));
    }
    std::string log() const {
        const std::string path = path_join(ombrant_dir(), "Ombrant.log");
        return is_file(path) ? read_file(path) : "";
    }
    std::string take(const std::string& path) const {
        std::string text = is_file(path) ? read_file(path) : "";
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

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines)
        out += l + "\n";
    return out;
}

bool has(const std::vector<std::string>& lines, const std::string& line) {
    for (const auto& l : lines)
        if (l == line) return true;
    return false;
}

// Each ExifTool run of a session succeeded; how many there were.
int exiftool_runs_ok(const std::vector<std::string>& lines, const std::string& exiftool) {
    int started = 0, ok = 0;
    for (const auto& l : lines) {
        started += l.rfind("[INFO] ExifTool: " + exiftool + " ", 0) == 0;
        ok += l == "[INFO] ExifTool OK (exit 0)";
    }
    EXPECT_EQ(started, ok);
    return ok;
}

TEST(WindowsSessions, EditReEditExportAndNoEditsOnAUnicodeNamedPhoto) {
    OMBRANT_REQUIRE_WINDOWS_PROGRAM();
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    Machine m;
    m.ready_for_sessions(exiftool);
    const std::string tiff = m.photo(BASE + ".tif"), sidecar = m.photo(BASE + ".json");
    const std::string jpeg = m.photo(BASE + ".jpg");
    const std::string log_file = path_join(m.ombrant_dir(), "Ombrant.log");
    const std::string config = path_join(m.ombrant_dir(), "dxo_tag.config");
    auto host_hands_over = [&] {
        write_tiff_fixture(tiff, TiffFixture{});
        add_host_metadata(exiftool, tiff);
    };
    // One session's log, taken away so the next one starts a fresh file.
    std::string all_logs;
    auto session_log = [&] {
        std::string text = m.take(log_file);
        all_logs += text;
        return log_lines(text);
    };

    // First edit: the plug-in saves in place; the JPEG gets the host's metadata.
    host_hands_over();
    CapturedRun r = run_ombrant({tiff});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto lines = session_log();
    EXPECT_TRUE(has(lines, "[INFO] Workflow result: ok=True msg=done")) << joined(lines);
    EXPECT_EQ(exiftool_runs_ok(lines, exiftool), 1); // the JPEG metadata copy
    EXPECT_FALSE(path_exists(tiff));
    const std::string first_recipe = read_file(sidecar);
    EXPECT_NE(first_recipe.find("Color Efex"), std::string::npos) << first_recipe;
    EXPECT_EQ(decode_jpeg(jpeg).width, 96u);
    EXPECT_EQ(exiftool_value(exiftool, jpeg, "IFD0:Make"), "Ombrant Test Camera");
    EXPECT_EQ(exiftool_value(exiftool, jpeg, "XMP-dc:Title"), "Fixture title");
    // The plug-in got the path whole through the wide command line.
    const std::string plugin_log = m.take(m.plugin_log);
    EXPECT_NE(plugin_log.find("argv[1]=" + ombrant::quoted(tiff) + "\n"), std::string::npos)
        << plugin_log;

    // Re-edit: the host hands a fresh TIFF; the recipe goes back in before the plug-in,
    // through the tag definition file in a data folder outside the code page.
    host_hands_over();
    r = run_ombrant({tiff});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    lines = session_log();
    EXPECT_TRUE(has(lines, "[INFO] Workflow result: ok=True msg=done")) << joined(lines);
    // Metadata restore, tag write, JPEG metadata copy.
    EXPECT_EQ(exiftool_runs_ok(lines, exiftool), 3) << joined(lines);
    EXPECT_TRUE(is_file(config));
    EXPECT_FALSE(path_exists(tiff));
    EXPECT_FALSE(path_exists(tiff + ".Ombrant.bak"));
    // The plug-in found the earlier recipe in the TIFF and carried it on.
    EXPECT_NE(m.take(m.plugin_log).find("Color Efex"), std::string::npos);
    const std::string second_recipe = read_file(sidecar);
    EXPECT_NE(second_recipe, first_recipe);
    EXPECT_NE(second_recipe.find("previous"), std::string::npos) << second_recipe;
    EXPECT_EQ(exiftool_value(exiftool, jpeg, "IFD0:Make"), "Ombrant Test Camera");

    // Export: the plug-in writes {base}_NIK.tif; the JPEG is named after it.
    host_hands_over();
    EnvGuard exporting("NIK_STANDIN_MODE", "export");
    r = run_ombrant({tiff});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    lines = session_log();
    EXPECT_TRUE(has(lines, "[INFO] Workflow result: ok=True msg=done")) << joined(lines);
    EXPECT_EQ(exiftool_runs_ok(lines, exiftool), 3);
    const std::string exported_jpeg = m.photo(BASE + "_NIK.jpg");
    EXPECT_EQ(decode_jpeg(exported_jpeg).width, 96u);
    EXPECT_EQ(exiftool_value(exiftool, exported_jpeg, "IFD0:Make"), "Ombrant Test Camera");
    EXPECT_FALSE(path_exists(m.photo(BASE + "_NIK.tif")));
    EXPECT_TRUE(is_file(tiff)) << "the original handed over stays";

    // No edits: the plug-in saves nothing, nothing is converted, and the TIFF prepared
    // for it is the host's again, byte for byte.
    EnvGuard nothing("NIK_STANDIN_MODE", "none");
    const std::string before = read_file(tiff);
    const std::string recipe_before = read_file(sidecar);
    r = run_ombrant({tiff});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    lines = session_log();
    EXPECT_TRUE(has(lines, "[INFO] Workflow result: ok=True msg=no_edits")) << joined(lines);
    EXPECT_EQ(exiftool_runs_ok(lines, exiftool), 2); // only the preparation of the TIFF
    EXPECT_EQ(read_file(tiff), before);
    EXPECT_EQ(read_file(sidecar), recipe_before);
    for (const auto& name : list_dir(m.photos))
        EXPECT_EQ(name.name.find("Pavolt"), std::string::npos) << name.name;

    // The log is UTF-8 with the names whole.
    lines = log_lines(all_logs);
    EXPECT_TRUE(has(lines, "[INFO] === Ombrant start (argv=[" + ombrant::quoted(tiff) + "]) ==="))
        << all_logs;
    EXPECT_TRUE(has(lines, "[INFO] Workflow for: " + tiff)) << all_logs;
    EXPECT_TRUE(is_valid_utf8(all_logs));
}

// The characters of a UTF-8 text as Windows counts them in a path (UTF-16 units).
size_t path_length(const std::string& utf8) {
    size_t n = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if ((c & 0xC0) != 0x80) n += c >= 0xF0 ? 2 : 1;
    }
    return n;
}

// A first edit and a re-edit of the same photo, each ending "done" with the JPEG
// carrying the host's metadata and the sidecar the plug-in's recipe, the re-edit's
// carried on from the first. Given a place, every ExifTool run's working folder lies in it.
void edit_then_re_edit(Machine& m, const std::string& exiftool, const std::string& tiff,
                       const std::string& base, const std::string& place = {}) {
    const std::string dir = path_parent(tiff);
    const std::string sidecar = path_join(dir, base + ".json"),
                      jpeg = path_join(dir, base + ".jpg");
    const std::string log_file = path_join(m.ombrant_dir(), "Ombrant.log");
    std::string first_recipe;
    for (int session = 1; session <= 2; ++session) {
        write_tiff_fixture(tiff, TiffFixture{});
        add_host_metadata(exiftool, tiff);
        CapturedRun r = run_ombrant({tiff});
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const auto lines = log_lines(m.take(log_file));
        ASSERT_TRUE(has(lines, "[INFO] Workflow result: ok=True msg=done")) << joined(lines);
        // The JPEG metadata copy; on the re-edit the metadata restore and the tag write first.
        EXPECT_EQ(exiftool_runs_ok(lines, exiftool), session == 1 ? 1 : 3) << joined(lines);
        for (const auto& l : lines) {
            if (l.rfind("[INFO] ExifTool: " + exiftool + " ", 0) == 0) { // a run, not the path
                EXPECT_TRUE(l == "[INFO] ExifTool: " + exiftool + " -@ args.txt" ||
                            l == "[INFO] ExifTool: " + exiftool +
                                     " -config dxo_tag.config -@ args.txt")
                    << l;
            }
        }
        if (!place.empty()) {
            const std::string in = "[DEBUG] ExifTool working folder: ";
            int runs_in_place = 0;
            for (const auto& l : lines)
                if (l.rfind(in, 0) == 0) {
                    EXPECT_EQ(path_parent(l.substr(in.size())), place) << l;
                    ++runs_in_place;
                }
            EXPECT_EQ(runs_in_place, session == 1 ? 1 : 3) << joined(lines);
        }
        EXPECT_FALSE(path_exists(tiff));
        EXPECT_FALSE(path_exists(tiff + ".Ombrant.bak"));
        EXPECT_EQ(decode_jpeg(jpeg).width, 96u);
        EXPECT_EQ(exiftool_value(exiftool, jpeg, "IFD0:Make"), "Ombrant Test Camera");
        const std::string recipe = read_file(sidecar);
        EXPECT_NE(recipe.find("Color Efex"), std::string::npos) << recipe;
        if (session == 1)
            first_recipe = recipe;
        else {
            // The plug-in found the earlier recipe in the prepared TIFF and carried it on.
            EXPECT_NE(recipe, first_recipe);
            EXPECT_NE(recipe.find("previous"), std::string::npos) << recipe;
        }
    }
}

// A photo deep in folders: 300 characters of path, past the 260 that Win32 file calls
// take without the long form. Every file call, the plug-in's and ExifTool's included,
// gets there.
TEST(WindowsSessions, EditAndReEditAPhotoWhosePathIsThreeHundredCharactersLong) {
    OMBRANT_REQUIRE_WINDOWS_PROGRAM();
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    Machine m;
    m.ready_for_sessions(exiftool);
    const std::string base = "IMG_0042";
    std::string dir = m.photos;
    const size_t file_part = 1 + base.size() + 4; // separator, name, ".tif"
    while (path_length(dir) + 1 + 60 + file_part < 300)
        dir = path_join(dir, std::string(60, 'd'));
    dir = path_join(dir, std::string(300 - file_part - path_length(dir) - 1, 'e'));
    create_dirs(dir);
    const std::string tiff = path_join(dir, base + ".tif");
    ASSERT_EQ(path_length(tiff), 300u);
    edit_then_re_edit(m, exiftool, tiff, base);
}

// The user's data folder and temporary folder named outside the ANSI code page (a user
// "\xc5\x81ukasz", a temporary folder in Han characters): ExifTool's command line names
// its argument file and tag definition file relatively from its working folder, so it
// holds no folder name at all. That folder is made where Perl's ANSI copy of it is
// exact: here, where wine gives every name a short form, in the temporary folder, through
// its short form; the same choice a volume without short names would turn to
// %ProgramData%.
TEST(WindowsSessions, EditAndReEditWithDataAndTemporaryFoldersOutsideTheCodePage) {
    OMBRANT_REQUIRE_WINDOWS_PROGRAM();
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    Machine m(path_join("\xc5\x81ukasz", path_join("AppData", "Local")));
    m.ready_for_sessions(exiftool);
    const std::string temp = m.root.file("\xe4\xb8\xb4\xe6\x97\xb6 \xe6\x96\x87\xe4\xbb\xb6");
    create_dirs(temp);
    EnvGuard tmp{"TMP", temp}, temp_var{"TEMP", temp};
    EXPECT_FALSE(ansi_representable(temp));
    const std::optional<std::string> temp_in_ansi = path_ansi_form(temp);
    ASSERT_TRUE(temp_in_ansi.has_value()) << "wine makes a short name for every name";
    EXPECT_NE(*temp_in_ansi, temp);
    std::vector<detail::WorkingFolderParent> candidates{{temp, false}};
    if (auto shared = get_env("ProgramData")) candidates.push_back({*shared, true});
    const auto place = detail::choose_working_folder_parent(candidates, path_has_exact_ansi_form);
    ASSERT_TRUE(place.has_value());
    edit_then_re_edit(m, exiftool, m.photo(BASE + ".tif"), BASE, place->folder);
    EXPECT_TRUE(is_file(path_join(m.ombrant_dir(), "dxo_tag.config")));
    // The working folders and the recipe text files are gone.
    const auto left = list_dir(temp);
    EXPECT_TRUE(left.empty()) << (left.empty() ? "" : left[0].name);
}

// The first start writes config.ini in the private %LOCALAPPDATA%, with the newest Nik
// Collection found under the Program Files variables. The disclaimer that follows
// cannot be shown without a display, which ends the start as a start-up failure.
TEST(WindowsSessions, FirstStartWithoutADisplayFindsTheNewestNikCollection) {
    OMBRANT_REQUIRE_WINDOWS_PROGRAM();
    Machine m;
    const std::string x86 = m.root.file("Program Files (x86)");
    EnvGuard pf86{"ProgramFiles(x86)", x86};
    for (const char* v : {"Nik Collection 6", "Nik Collection 7"})
        create_dirs(path_join(m.program_files, path_join("DxO", v)));
    create_dirs(path_join(x86, path_join("DxO", "Nik Collection 8")));
    const std::string tiff = m.photo(BASE + ".tif");
    write_tiff_fixture(tiff, TiffFixture{});
    const std::string before = read_file(tiff);
    EnvGuard display{"DISPLAY", std::nullopt};

    CapturedRun r = run_ombrant({tiff});

    ASSERT_FALSE(r.timed_out) << "a disclaimer nobody can see must not hold the start";
    const auto config = lines_of(is_file(m.config_path()) ? read_file(m.config_path()) : "");
    ASSERT_GE(config.size(), 2u) << r.err;
    EXPECT_EQ(config[0], "[settings]");
    // ProgramFiles is searched first, and its newest version wins there.
    EXPECT_EQ(config[1], "nik_base_path = " +
                             path_join(m.program_files, path_join("DxO", "Nik Collection 7")));
    EXPECT_TRUE(has(config, "disclaimer_accepted = false"));
    EXPECT_EQ(read_file(tiff), before);
}

} // namespace
