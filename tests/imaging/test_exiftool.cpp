#include "imaging/exiftool.h"
#include "imaging/exiftool_detail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "imaging/jpeg_conversion.h"
#include "imaging/recipe_tag.h"
#include "platform/code_page.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"
#include "settings/file_ops.h"
#include "settings/settings_store.h"
#include "tests/fixtures/log_capture.h"
#include "tests/fixtures/programs.h"
#include "tests/fixtures/support.h"
#include "tests/fixtures/tiff_fixtures.h"
#include "tests/support/file_stamps.h"

namespace ombrant {
namespace {

using testing::EnvGuard;
using testing::LogCapture;
using testing::TempDir;
using testing::tool_path;

// A working folder's random letters as "XXXXXXXX".
std::string unrandom(const std::string& line) {
    static const std::regex folder("ombrant-exiftool-[a-z0-9_]{8}$");
    return std::regex_replace(line, folder, "ombrant-exiftool-XXXXXXXX");
}

// The log lines of a capture without their time stamps, e.g. "[INFO] ExifTool OK (exit 0)".
std::vector<std::string> logged(const LogCapture& log) {
    auto lines = log.lines();
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    for (std::string& line : lines)
        line = unrandom(line);
    return lines;
}

// The log form of a run of args: the command line, and where an argument file carries
// the arguments, the line of its content.
// The argument file and the copy of the tag definition file lie in ExifTool's working
// folder, named relatively: the command line holds no folder name.
bool with_config(const std::vector<std::string>& args) {
    return args.size() >= 3 && args[1] == "-config";
}
std::string command_logged(const std::vector<std::string>& args) {
    if (!arguments_pass_through_ansi_code_page()) return _fmt_cmd(args);
    return args.at(0) + (with_config(args) ? " -config dxo_tag.config" : "") + " -@ args.txt";
}
std::vector<std::string> run_logged(const std::vector<std::string>& args) {
    std::vector<std::string> lines{"[INFO] ExifTool: " + command_logged(args)};
    const size_t first = with_config(args) ? 3 : 1;
    if (arguments_pass_through_ansi_code_page()) {
        lines.push_back("[DEBUG] ExifTool argument file: -charset filename=utf8" +
                        std::string(args.size() > first ? " " : "") +
                        _fmt_cmd(std::vector<std::string>(args.begin() + first, args.end())));
        lines.push_back("[DEBUG] ExifTool working folder: " +
                        path_join(detail::exiftool_working_folder_parent().folder,
                                  "ombrant-exiftool-XXXXXXXX"));
    }
    return lines;
}
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An absolute folder on this platform.
std::string absolute_folder(const std::string& name) {
    return path_separator() == '\\' ? "C:\\" + name : "/" + name;
}

// ---- finding ExifTool

TEST(FindExifTool, ProgramFolderFirstThenTheConfiguredFile) {
    TempDir dir;
    const std::string app = dir.file("app"), bare_app = dir.file("bare"), odd_app = dir.file("odd");
    for (const auto& d : {app, bare_app, odd_app})
        create_dirs(d);
    const std::string beside = path_join(app, exiftool_program_name());
    write_file(beside, "x");
    create_dirs(path_join(odd_app, exiftool_program_name())); // a folder of that name
    const std::string configured = dir.file("other-exiftool");
    write_file(configured, "x");

    struct Case {
        std::string app_dir, configured;
        std::optional<std::string> found;
    };
    const Case cases[] = {
        {app, configured, beside}, // the copy beside the program wins
        {app, "", beside},
        {bare_app, configured, configured},            // returned as configured
        {bare_app, dir.path, std::nullopt},            // a folder counts as unset
        {bare_app, dir.file("missing"), std::nullopt}, // so does a missing file
        {bare_app, "", std::nullopt},
        {odd_app, configured, configured}, // a folder beside is no program
    };
    for (const auto& c : cases)
        EXPECT_EQ(detail::find_exiftool_in(c.app_dir, c.configured), c.found)
            << c.app_dir << " | " << c.configured;
}

TEST(FindExifTool, NeverTheSearchPath) {
    TempDir dir;
    write_file(dir.file(exiftool_program_name()), "x");
    EnvGuard path("PATH", dir.path);
    EXPECT_EQ(detail::find_exiftool_in(dir.file("nothing-here"), ""), std::nullopt);
}

TEST(FindExifTool, ReadsTheSettingAndTheProgramFolder) {
    if (is_file(path_join(testing::build_dir(), exiftool_program_name())))
        GTEST_SKIP() << "a program named exiftool lies beside the tests";
    TempDir dir;
    write_file(dir.file("exiftool-copy"), "x");
    const std::string saved = Settings.EXIFTOOL_PATH;
    Settings.EXIFTOOL_PATH = dir.file("exiftool-copy");
    EXPECT_EQ(find_exiftool(), dir.file("exiftool-copy"));
    Settings.EXIFTOOL_PATH = dir.path;
    EXPECT_EQ(find_exiftool(), std::nullopt);
    Settings.EXIFTOOL_PATH = saved;
}

// ---- starting ExifTool by a name the code page holds

TEST(ExifToolStart, ByItsNameInTheCodePageElseItsFolderIsNamed) {
    const std::string plain = path_join(absolute_folder("Tools"), "exiftool.exe");
    const std::string wide_folder = absolute_folder("Programmi \xe5\x86\x99\xe7\x9c\x9f");
    const std::string wide = path_join(wide_folder, "exiftool.exe");
    const std::string short_form = path_join(absolute_folder("PROGRA~1"), "exiftool.exe");
    // The plain path is its own ANSI form; the wide one has a short form where the volume
    // makes short names.
    auto ansi = [&](bool short_names) {
        return [=](const std::string& p) -> std::optional<std::string> {
            if (p == plain) return p;
            if (p == wide && short_names) return short_form;
            return std::nullopt;
        };
    };
    EXPECT_EQ(detail::startable_path(plain, ansi(true)), plain);
    EXPECT_EQ(detail::startable_path(wide, ansi(true)), short_form);
    EXPECT_EQ(detail::startable_path(wide, ansi(false)), wide); // ExifTool's to report
    struct Case {
        std::string exiftool;
        bool through_code_page, short_names, answers;
        std::optional<std::string> folder;
        std::vector<std::string> asked;
    };
    const Case cases[] = {
        {plain, true, false, false, std::nullopt, {}}, // its own name passes: nothing asked
        {wide, true, true, true, std::nullopt, {short_form}},
        {wide, true, true, false, wide_folder, {short_form}}, // the short name proves nothing
        {wide, true, false, true, wide_folder, {}},
        {wide, false, false, false, std::nullopt, {}}, // arguments as bytes (POSIX)
    };
    for (const Case& c : cases) {
        std::vector<std::string> asked;
        auto starts_by = [&](const std::string& p) {
            asked.push_back(p);
            return c.answers;
        };
        EXPECT_EQ(detail::unreadable_folder(c.exiftool, c.through_code_page, ansi(c.short_names),
                                            starts_by),
                  c.folder)
            << c.exiftool << " " << c.short_names << c.answers;
        EXPECT_EQ(asked, c.asked);
    }
}

// ---- the tag definition file

const std::string expected_config = "%Image::ExifTool::UserDefined = (\r\n"
                                    "    'Image::ExifTool::Exif::Main' => {\r\n"
                                    "        0xFDEE => {\r\n"
                                    "            Name => 'DxONonDestructive',\r\n"
                                    "            Writable => 'string',\r\n"
                                    "            WriteGroup => 'IFD1',\r\n"
                                    "        },\r\n"
                                    "    },\r\n"
                                    ");\r\n"
                                    "1;\r\n";

TEST(ExifToolConfig, WrittenWhenMissing) {
    TempDir dir;
    EnvGuard data("LOCALAPPDATA", dir.path);
    std::string path = ensure_exiftool_config();
    EXPECT_EQ(path, path_join(dir.file("Ombrant"), "dxo_tag.config"));
    std::string bytes = read_file(path);
    EXPECT_EQ(bytes.size(), 236u);
    EXPECT_EQ(bytes, expected_config);
    EXPECT_EQ(list_dir(dir.file("Ombrant")).size(), 1u); // nothing left beside it
}

TEST(ExifToolConfig, AnExistingFileIsNeverTouched) {
    for (std::string content : {"", "# my own definitions\n"}) {
        TempDir dir;
        EnvGuard data("LOCALAPPDATA", dir.path);
        create_dirs(dir.file("Ombrant"));
        std::string path = path_join(dir.file("Ombrant"), "dxo_tag.config");
        write_file(path, content);
        set_mtime(path, file_status(path).mtime - 1000000000);
        auto before = file_status(path).mtime;
        EXPECT_EQ(ensure_exiftool_config(), path);
        EXPECT_EQ(read_file(path), content);
        EXPECT_EQ(file_status(path).mtime, before);
    }
}

TEST(ExifToolConfig, AFolderInTheWayIsASystemError) {
    TempDir dir;
    EnvGuard data("LOCALAPPDATA", dir.path);
    create_dirs(path_join(dir.file("Ombrant"), "dxo_tag.config"));
    EXPECT_THROW(ensure_exiftool_config(), SystemError);
}

// ---- the log form of a command line

TEST(FmtCmd, QuotesElementsWithBlanksOnly) {
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    const Case cases[] = {
        {{"C:\\Tools\\exiftool.exe", "-overwrite_original", "-tagsFromFile",
          "C:\\Photos\\IMG_0042.tif.Pavolt.bak", "-all:all", "-ICC_Profile",
          "C:\\Photos\\IMG_0042.tif"},
         "C:\\Tools\\exiftool.exe -overwrite_original -tagsFromFile "
         "C:\\Photos\\IMG_0042.tif.Pavolt.bak -all:all -ICC_Profile C:\\Photos\\IMG_0042.tif"},
        {{"et", "-tagsFromFile", "C:\\My Photos\\a.tif", "C:\\My Photos\\a.jpg"},
         "et -tagsFromFile \"C:\\My Photos\\a.tif\" \"C:\\My Photos\\a.jpg\""},
        {{"et", "tab\there", "", "x"}, "et tab\there  x"},
        {{"et", "say \"hi\""}, "et \"say \"hi\"\""}, // nothing inside is escaped
        {{}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(_fmt_cmd(c.args), c.line);
}

// ---- the three command lines

// The JPEG metadata copy: the given elements, each TIFF structure tag left out by name,
// then the JPEG.
std::vector<std::string> copy_cmd(std::vector<std::string> cmd, const std::string& jpeg) {
    for (std::string_view tag : TIFF_STRUCTURE_TAGS)
        cmd.push_back("--" + std::string(tag));
    cmd.push_back(jpeg);
    return cmd;
}

TEST(ExifToolCommands, ElementForElement) {
    const std::string et = "C:\\Tools\\exiftool.exe";
    const std::string tiff = path_join(absolute_folder("My Photos"), "IMG_1.tif");
    const std::string jpeg = path_join(absolute_folder("My Photos"), "IMG_1.jpg");
    const std::string config = path_join(absolute_folder("Data"), "dxo_tag.config");
    const std::string recipe = path_join(absolute_folder("Temp"), "r 1.txt");
    EXPECT_EQ(
        exiftool_restore_metadata_cmd(et, tiff + ".Pavolt.bak", tiff),
        (std::vector<std::string>{et, "-overwrite_original", "-tagsFromFile", tiff + ".Pavolt.bak",
                                  "-all:all", "-ICC_Profile", "--PreviewImage", tiff}));
    EXPECT_EQ(exiftool_write_tag_cmd(et, config, recipe, tiff),
              (std::vector<std::string>{
                  et, "-config", config, "-overwrite_original",
                  "-IFD0:DxONonDestructive=", "-IFD1:DxONonDestructive<=" + recipe, tiff}));
    EXPECT_EQ(
        exiftool_copy_to_jpeg_cmd(et, tiff, jpeg),
        copy_cmd({et, "-overwrite_original", "-tagsFromFile", tiff, "--icc_profile:all"}, jpeg));
}

// ExifTool runs in a folder of its own where arguments go through a file, so a relative
// name (a photo handed over by its bare name) is made absolute; then none begins with
// "-" either, which would make it an option.
TEST(ExifToolCommands, RelativeFilesAreMadeAbsolute) {
    const std::string here = from_fs(std::filesystem::current_path());
    EXPECT_EQ(detail::file_arg("-x.tif"), path_join(here, "-x.tif"));
    EXPECT_EQ(detail::file_arg("x-.tif"), path_join(here, "x-.tif"));
    const std::string kept = path_join(absolute_folder("photos"), "-x.tif");
    EXPECT_EQ(detail::file_arg(kept), kept);
    EXPECT_EQ(exiftool_copy_to_jpeg_cmd("et", "-a.tif", "-a.jpg"),
              copy_cmd({"et", "-overwrite_original", "-tagsFromFile", path_join(here, "-a.tif"),
                        "--icc_profile:all"},
                       path_join(here, "-a.jpg")));
    EXPECT_EQ(
        exiftool_restore_metadata_cmd("et", "-a.tif.Pavolt.bak", "-a.tif"),
        (std::vector<std::string>{"et", "-overwrite_original", "-tagsFromFile",
                                  path_join(here, "-a.tif.Pavolt.bak"), "-all:all", "-ICC_Profile",
                                  "--PreviewImage", path_join(here, "-a.tif")}));
    const auto tag = exiftool_write_tag_cmd("et", "dxo_tag.config", "r.txt", "-a.tif");
    EXPECT_EQ(tag.at(2), path_join(here, "dxo_tag.config"));
    EXPECT_EQ(tag.at(5), "-IFD1:DxONonDestructive<=" + path_join(here, "r.txt"));
    EXPECT_EQ(tag.back(), path_join(here, "-a.tif"));
}

// ---- the argument file (where the command line passes through the ANSI code page)

TEST(ArgfileLine, KeepsWhatALineCarriesAndGuardsTheRest) {
    const std::string here = std::string(".") + path_separator();
    struct Case {
        std::string arg, line;
    };
    const Case kept[] = {
        {"-overwrite_original", "-overwrite_original"},
        {"-IFD0:DxONonDestructive=", "-IFD0:DxONonDestructive="},
        {"-IFD1:DxONonDestructive<=C:\\Temp\\r 1.txt",
         "-IFD1:DxONonDestructive<=C:\\Temp\\r 1.txt"},
        {"C:\\Foto \xc3\xa8\\Citt\xc3\xa0 \xe5\x86\x99\xe7\x9c\x9f.tif",
         "C:\\Foto \xc3\xa8\\Citt\xc3\xa0 \xe5\x86\x99\xe7\x9c\x9f.tif"},
        {"a # b.tif", "a # b.tif"},
        // Read as a comment or trimmed otherwise: the current-folder component keeps them.
        {"#1.tif", here + "#1.tif"},
        {" lead.tif", here + " lead.tif"},
    };
    for (const auto& c : kept)
        EXPECT_EQ(detail::argfile_line(c.arg), c.line) << c.arg;
    const std::string refused[] = {
        "",       "two\nlines.tif", "cr\r.tif",  "trailing.tif ",
        "ends\t", "-Title = x",     "-Title= x", "-IFD1:DxONonDestructive<= x.txt",
    };
    for (const auto& arg : refused) {
        try {
            detail::argfile_line(arg);
            ADD_FAILURE() << "accepted: " << arg;
        } catch (const ExifToolArgumentError& e) {
            EXPECT_EQ(e.kind, "ExifToolArgumentError");
            EXPECT_NE(e.text.find(arg), std::string::npos) << e.text;
        }
    }
}

// The command line names only the working folder's two files, by plain relative names;
// everything that names the user's folders is in the file.
TEST(ArgfileCommand, ConfigFirstOnTheCommandLineEverythingElseInTheFile) {
    TempDir dir;
    const std::string config = path_join(dir.file("\xc5\x81ukasz"), "dxo_tag.config");
    const std::string tiff = dir.file("Citt\xc3\xa0 \xe5\x86\x99.tif");
    std::vector<std::string> lines;
    auto cmd = exiftool_write_tag_cmd("et", config, dir.file("r.txt"), tiff);
    EXPECT_EQ(detail::argfile_command(cmd, lines),
              (std::vector<std::string>{"et", "-config", "dxo_tag.config", "-@", "args.txt"}));
    EXPECT_EQ(lines,
              (std::vector<std::string>{"-charset", "filename=utf8", "-overwrite_original",
                                        "-IFD0:DxONonDestructive=",
                                        "-IFD1:DxONonDestructive<=" + dir.file("r.txt"), tiff}));
    cmd = {"et", "-overwrite_original", "-tagsFromFile", "#a.tif", "--icc_profile:all", tiff};
    EXPECT_EQ(detail::argfile_command(cmd, lines),
              (std::vector<std::string>{"et", "-@", "args.txt"}));
    EXPECT_EQ(lines, (std::vector<std::string>{"-charset", "filename=utf8", "-overwrite_original",
                                               "-tagsFromFile",
                                               std::string(".") + path_separator() + "#a.tif",
                                               "--icc_profile:all", tiff}));
    EXPECT_THROW(detail::argfile_command({"et", "-tagsFromFile", "a\nb.tif", tiff}, lines),
                 ExifToolArgumentError);
}

// ---- where the working folder is made

TEST(ExifToolWorkingFolderParent, TheFirstPlaceWhoseFolderHasAnExactAnsiForm) {
    const detail::WorkingFolderParent temp{"C:\\Users\\\xc5\x81ukasz\\AppData\\Local\\Temp", false},
        shared{"C:\\ProgramData", true}, other{"D:\\Scratch", true};
    struct Case {
        std::vector<detail::WorkingFolderParent> candidates;
        std::vector<std::string> exact;
        std::optional<detail::WorkingFolderParent> chosen;
    };
    const Case cases[] = {
        {{temp, shared}, {temp.folder, shared.folder}, temp}, // the temporary folder first
        {{temp, shared}, {shared.folder}, shared},
        {{temp, other, shared}, {shared.folder}, shared}, // in order, past every misfit
        {{temp, shared}, {}, std::nullopt},
        {{}, {temp.folder}, std::nullopt},
    };
    for (const Case& c : cases) {
        std::vector<std::string> asked;
        auto exact = [&](const std::string& folder) {
            asked.push_back(folder);
            return std::find(c.exact.begin(), c.exact.end(), folder) != c.exact.end();
        };
        const auto chosen = detail::choose_working_folder_parent(c.candidates, exact);
        ASSERT_EQ(chosen.has_value(), c.chosen.has_value()) << asked.size();
        if (!chosen) continue;
        EXPECT_EQ(chosen->folder, c.chosen->folder);
        EXPECT_EQ(chosen->shared, c.chosen->shared);
        EXPECT_EQ(asked.back(), chosen->folder) << "nothing asked past the choice";
    }
}

// The temporary folder comes first and is the user's own; a place others share comes
// after it, marked so that each working folder there is made for this user alone.
TEST(ExifToolWorkingFolderParent, TheTemporaryFolderFirstThenTheSharedOne) {
    const auto candidates = detail::working_folder_parent_candidates();
    ASSERT_FALSE(candidates.empty());
    EXPECT_EQ(candidates[0].folder, temp_dir());
    EXPECT_FALSE(candidates[0].shared);
    const auto shared = shared_data_dir();
    ASSERT_EQ(candidates.size(), shared ? 2u : 1u);
    if (shared) {
        EXPECT_EQ(candidates[1].folder, *shared);
        EXPECT_TRUE(candidates[1].shared);
    }
}

// ---- runs, with the stand-in for the failure modes

struct FakeRun : ::testing::Test {
    LogCapture log;
    std::string fake = tool_path("fake_exiftool");
};

TEST_F(FakeRun, SuccessLogsCommandOutputAndOutcome) {
    ExifToolResult r = run_exiftool({fake, "-ver"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "    1 image files updated\n"); // LF, whatever the platform wrote
    EXPECT_EQ(logged(log),
              (run_logged({fake, "-ver"}) +
               std::vector<std::string>{"[DEBUG] ExifTool stdout: 1 image files updated",
                                        "[INFO] ExifTool OK (exit 0)"}));
}

TEST_F(FakeRun, ElementsWithBlanksArriveWholeAndLogQuoted) {
    TempDir dir;
    EnvGuard args_log("FAKE_EXIFTOOL_LOG", dir.file("args.txt"));
    // An empty element cannot be a line of an argument file: that form refuses it (below).
    const bool empty_ok = !arguments_pass_through_ansi_code_page();
    std::vector<std::string> args{fake, "-overwrite_original", "C:\\Program Files\\x.tif"};
    if (empty_ok) args.push_back("");
    args.push_back("tab\tx");
    run_exiftool(args);
    EXPECT_EQ(read_file(dir.file("args.txt")), "-overwrite_original\nC:\\Program Files\\x.tif\n" +
                                                   std::string(empty_ok ? "\n" : "") + "tab\tx\n");
    auto lines = logged(log);
    lines.resize(std::min<size_t>(lines.size(), run_logged(args).size()));
    EXPECT_EQ(lines, run_logged(args));
    if (empty_ok) {
        EXPECT_EQ(lines.at(0), "[INFO] ExifTool: " + fake +
                                   " -overwrite_original \"C:\\Program Files\\x.tif\"  tab\tx");
    }
}

TEST_F(FakeRun, NonZeroExitLogsTheOutputThenTheCode) {
    EnvGuard mode("FAKE_EXIFTOOL_MODE", "exit1");
    try {
        run_exiftool({fake, "a.tif"});
        FAIL() << "no failure";
    } catch (const ExifToolError& e) {
        EXPECT_EQ(e.kind, "ExifToolError");
        EXPECT_EQ(e.result.exit_code, 1);
        EXPECT_EQ(e.result.err, "Warning: [minor] Fake warning - image.tif\n");
        EXPECT_EQ(e.args, (std::vector<std::string>{fake, "a.tif"}));
        EXPECT_NE(e.text.find(fake + " a.tif"), std::string::npos) << e.text;
        EXPECT_NE(e.text.find("exit status 1"), std::string::npos) << e.text;
    }
    EXPECT_EQ(logged(log),
              (run_logged({fake, "a.tif"}) +
               std::vector<std::string>{
                   "[DEBUG] ExifTool stderr: Warning: [minor] Fake warning - image.tif",
                   "[ERROR] ExifTool exit code 1"}));
}

TEST(ExifToolErrorLine, TheFirstErrorLineElseTheFirstLineShortenedToOne) {
    const std::string long_line = "Error: " + std::string(200, 'x');
    std::string han_line = "Error: ";
    for (int i = 0; i < 200; ++i)
        han_line += "\xe5\x86\x99";
    struct Case {
        std::string err;
        std::optional<std::string> line;
    };
    const Case cases[] = {
        {"Warning: [minor] Odd - a.tif\nError: File not found - a.jpg\nError: second\n",
         "Error: File not found - a.jpg"},
        {"  Error: Not a valid JPG - a.jpg  \n", "Error: Not a valid JPG - a.jpg"},
        {"\n\nCould not find C:\\X\\exiftool_files\\perl5*.dll\nmore\n",
         "Could not find C:\\X\\exiftool_files\\perl5*.dll"},
        {long_line, long_line.substr(0, 160) + "\xe2\x80\xa6"},
        {han_line, han_line.substr(0, 7 + 3 * 153) + "\xe2\x80\xa6"}, // cut between characters
        {"Error: " + std::string(153, 'y'), "Error: " + std::string(153, 'y')}, // 160: whole
        {" \n\t\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        ExifToolResult r;
        r.exit_code = 1;
        r.out = "    0 image files updated\n";
        r.err = c.err;
        EXPECT_EQ(detail::exiftool_error_line(r), c.line) << c.err;
        const std::string text = ExifToolError({"et", "a.jpg"}, r).text;
        EXPECT_EQ(text, "Command 'et a.jpg' returned non-zero exit status 1." +
                            (c.line ? "\n" + *c.line : std::string()));
    }
}

TEST_F(FakeRun, TimeOutKillsLogsOneLineAndFails) {
    EnvGuard mode("FAKE_EXIFTOOL_MODE", "sleep");
    struct Case {
        double timeout;
        std::string shown;
    };
    for (const Case& c : {Case{1, "1"}, Case{0.5, "0.5"}}) {
        LogCapture fresh;
        try {
            run_exiftool({fake, "slow.tif"}, c.timeout);
            FAIL() << "no failure";
        } catch (const ExifToolTimeout& e) {
            EXPECT_EQ(e.kind, "ExifToolTimeout");
            EXPECT_NE(e.text.find(fake + " slow.tif"), std::string::npos) << e.text;
            EXPECT_NE(e.text.find(c.shown + " seconds"), std::string::npos) << e.text;
        }
        // What it printed before it was killed is discarded, and no exit code is logged.
        EXPECT_EQ(logged(fresh),
                  (run_logged({fake, "slow.tif"}) +
                   std::vector<std::string>{"[ERROR] ExifTool TIMED OUT after " + c.shown +
                                            "s, aborted: " + command_logged({fake, "slow.tif"})}));
    }
}

TEST_F(FakeRun, FloodsOnBothOutputsDoNotStallAndOnlyTheirStartIsKept) {
    EnvGuard mode("FAKE_EXIFTOOL_MODE", "flood");
    // Far more than any pipe holds and than is kept: read to the end, kept and logged only
    // in part. (Under wine, on a loaded machine, pipes have carried about a megabyte a second:
    // this flood stays well inside the run's time limit there too.)
    const long long each = 16'000'000;
    EnvGuard bytes("FAKE_EXIFTOOL_BYTES", std::to_string(each));
    ExifToolResult r = run_exiftool({fake});
    const std::string kept = std::to_string(CAPTURE_KEEP_BYTES);
    const std::string dropped = std::to_string(each - static_cast<long long>(CAPTURE_KEEP_BYTES));
    EXPECT_EQ(r.out, std::string(CAPTURE_KEEP_BYTES, 'o'));
    EXPECT_EQ(r.err, std::string(CAPTURE_KEEP_BYTES, 'e'));
    EXPECT_EQ(logged(log), (run_logged({fake}) +
                            std::vector<std::string>{
                                "[DEBUG] ExifTool stdout: " + std::string(CAPTURE_KEEP_BYTES, 'o'),
                                "[WARNING] ExifTool stdout: " + dropped +
                                    " more bytes dropped, only the first " + kept + " kept",
                                "[DEBUG] ExifTool stderr: " + std::string(CAPTURE_KEEP_BYTES, 'e'),
                                "[WARNING] ExifTool stderr: " + dropped +
                                    " more bytes dropped, only the first " + kept + " kept",
                                "[INFO] ExifTool OK (exit 0)"}));
    EXPECT_LT(log.bytes().size(), 3 * CAPTURE_KEEP_BYTES);
}

TEST_F(FakeRun, AProgramItLeavesHoldingItsOutputsDoesNotHoldTheRunUp) {
    TempDir dir;
    EnvGuard mode("FAKE_EXIFTOOL_MODE", "orphan");
    EnvGuard beat("FAKE_EXIFTOOL_BEAT", dir.file("beat"));
    EnvGuard secs("FAKE_EXIFTOOL_SLEEP", "600"); // far beyond the time limit
    ExifToolResult r = run_exiftool({fake, "a.tif"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "started\n    1 image files updated\n");
    EXPECT_EQ(logged(log).back(), "[INFO] ExifTool OK (exit 0)");
}

TEST_F(FakeRun, ARunThatFailsLeavesNoCopyOfItsFileBehind) {
    TempDir dir;
    const std::string target = dir.file("photo.jpg");
    write_file(target, "jpeg");
    const std::string leftover = target + "_exiftool_tmp";
    const std::string not_a_program = dir.file("not-a-program" + std::string(executable_suffix()));
    write_file(not_a_program, "text\n");
    EnvGuard leave("FAKE_EXIFTOOL_LEAVE", "1");
    struct Case {
        const char* mode;
        std::string program;
        double timeout;
    };
    for (const Case& c :
         {Case{"exit1", fake, 120}, Case{"sleep", fake, 1}, Case{"ok", not_a_program, 120}}) {
        SCOPED_TRACE(c.mode);
        EnvGuard mode("FAKE_EXIFTOOL_MODE", c.mode);
        write_file(leftover, "left by an earlier run"); // removed before the run too
        EXPECT_ANY_THROW(run_exiftool_on(target, {c.program, target}, c.timeout));
        EXPECT_FALSE(path_exists(leftover));
        EXPECT_EQ(read_file(target), "jpeg");
    }
    // A run that succeeds is ExifTool's own business: what it leaves stays.
    EnvGuard mode("FAKE_EXIFTOOL_MODE", "ok");
    run_exiftool_on(target, {fake, target});
    EXPECT_TRUE(path_exists(leftover));
}

TEST_F(FakeRun, BytesThatAreNotUtf8ReachTheLogAsReplacementCharacters) {
    EnvGuard mode("FAKE_EXIFTOOL_MODE", "badutf8");
    ExifToolResult r = run_exiftool({fake});
    EXPECT_EQ(r.out, "caf\xEF\xBF\xBD \xEF\xBF\xBD ok\nnext\n"); // the lone CR read as LF
    auto lines = logged(log);
    const size_t at = run_logged({fake}).size();
    ASSERT_EQ(lines.size(), at + 4);
    EXPECT_EQ(lines[at], "[DEBUG] ExifTool stdout: caf\xEF\xBF\xBD \xEF\xBF\xBD ok");
    EXPECT_EQ(lines[at + 1], "next"); // the same record, on its next line
    EXPECT_EQ(lines[at + 2], "[DEBUG] ExifTool stderr: bad \xEF\xBF\xBD( byte");
}

TEST_F(FakeRun, BlankOutputLogsNoOutputLine) {
    EnvGuard mode("FAKE_EXIFTOOL_MODE", "blank");
    run_exiftool({fake});
    EXPECT_EQ(logged(log),
              (run_logged({fake}) + std::vector<std::string>{"[INFO] ExifTool OK (exit 0)"}));
}

TEST_F(FakeRun, FailureToStartIsTheSystemErrorAfterTheCommandLine) {
    TempDir dir;
    std::string missing = dir.file("exiftool-missing" + std::string(executable_suffix()));
    EXPECT_THROW(run_exiftool({missing, "-ver"}), SystemError);
    EXPECT_EQ(logged(log), run_logged({missing, "-ver"}));
}

// Names outside any single code page reach ExifTool whole, and the tag definition file is
// one it can open by the bytes it gets; no argument file is left behind, whatever the
// outcome. Without the ANSI code page in the way, the arguments are the command line.
TEST_F(FakeRun, NamesOutsideTheCodePageArriveWhole) {
    TempDir dir; // outside the private temporary folder, which must stay empty
    testing::PrivateTempFolder temp;
    const std::string folder = dir.file("Foto \xc3\xa8"),
                      data = dir.file("\xe9\x85\x8d\xe7\xbd\xae");
    create_dirs(folder);
    create_dirs(data);
    const std::string tiff = path_join(folder, "Citt\xc3\xa0 \xe5\x86\x99\xe7\x9c\x9f.tif");
    const std::string config = path_join(data, "dxo_tag.config"), recipe = dir.file("r.txt");
    write_file(config, "1;\n");
    EnvGuard effective("FAKE_EXIFTOOL_LOG", dir.file("args.txt"));
    EnvGuard record("FAKE_EXIFTOOL_RECORD", dir.file("record.txt"));
    const auto cmd = exiftool_write_tag_cmd(fake, config, recipe, tiff);
    for (const char* mode : {"ok", "exit1"}) {
        EnvGuard m("FAKE_EXIFTOOL_MODE", mode);
        _remove_quiet(dir.file("record.txt"));
        try {
            run_exiftool(cmd);
        } catch (const ExifToolError&) {
        }
        // Through the argument file, the copy in the working folder by its own name.
        const std::string config_seen =
            arguments_pass_through_ansi_code_page() ? std::string(EXIFTOOL_CONFIG_FILE) : config;
        EXPECT_EQ(read_file(dir.file("args.txt")),
                  "-config\n" + config_seen +
                      "\n-overwrite_original\n-IFD0:DxONonDestructive=\n"
                      "-IFD1:DxONonDestructive<=" +
                      recipe + "\n" + tiff + "\n");
        const std::string rec = read_file(dir.file("record.txt"));
        EXPECT_NE(rec.find("config " + config_seen + " opened\n"), std::string::npos) << rec;
        EXPECT_EQ(rec.find("config not first"), std::string::npos) << rec;
        if (arguments_pass_through_ansi_code_page()) {
            // On the command line only what the code page holds; the names in the file.
            EXPECT_EQ(rec.find("argv " + tiff), std::string::npos) << rec;
            EXPECT_NE(rec.find("argfile " + tiff + "\n"), std::string::npos) << rec;
            EXPECT_TRUE(ansi_representable(config_seen)) << config_seen;
        } else {
            EXPECT_NE(rec.find("argv " + tiff + "\n"), std::string::npos) << rec;
        }
        auto left = list_dir(temp.dir.path);
        EXPECT_TRUE(left.empty()) << mode << ": " << (left.empty() ? "" : left[0].name);
    }
}

TEST_F(FakeRun, AnArgumentNoLineCarriesIsRefusedBeforeTheRun) {
    if (!arguments_pass_through_ansi_code_page())
        GTEST_SKIP() << "the command line carries every argument here";
    TempDir dir; // outside the private temporary folder, which must stay empty
    testing::PrivateTempFolder temp;
    EnvGuard record("FAKE_EXIFTOOL_RECORD", dir.file("record.txt"));
    EXPECT_THROW(run_exiftool({fake, "-tagsFromFile", "two\nlines.tif", "b.jpg"}),
                 ExifToolArgumentError);
    EXPECT_FALSE(path_exists(dir.file("record.txt")));
    EXPECT_TRUE(list_dir(temp.dir.path).empty());
    EXPECT_TRUE(logged(log).empty());
}

// ---- the real ExifTool

TEST(RealExifTool, RunsAndLogsItsVersion) {
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    LogCapture log;
    ExifToolResult r = run_exiftool({exiftool, "-ver"});
    EXPECT_FALSE(is_blank(r.out));
    auto lines = logged(log);
    // Where the arguments go through the argument file, its lines follow the command.
    const bool through_file = arguments_pass_through_ansi_code_page();
    ASSERT_EQ(lines.size(), through_file ? 5u : 3u);
    EXPECT_EQ(lines[0].rfind("[INFO] ExifTool: " + _fmt_cmd({exiftool}), 0), 0u) << lines[0];
    if (through_file) {
        EXPECT_EQ(lines[1], "[DEBUG] ExifTool argument file: -charset filename=utf8 -ver");
    }
    EXPECT_EQ(lines[lines.size() - 2], "[DEBUG] ExifTool stdout: " + trim(r.out));
    EXPECT_EQ(lines.back(), "[INFO] ExifTool OK (exit 0)");
}

// A file whose name begins with "-" is copied from and to, not taken for an option.
TEST(RealExifTool, FilesThatLookLikeOptions) {
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    TempDir dir;
    auto old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(to_fs(dir.path));
    struct Back {
        std::filesystem::path p;
        ~Back() { std::filesystem::current_path(p); }
    } back{old_cwd};

    run_exiftool({exiftool, "-o", detail::file_arg("-src.xmp"), "-XMP-dc:Title=From the source"});
    run_exiftool({exiftool, "-o", detail::file_arg("-dst.xmp"), "-XMP-dc:Creator=Kept"});
    run_exiftool(exiftool_copy_to_jpeg_cmd(exiftool, "-src.xmp", "-dst.xmp"));
    ExifToolResult r = run_exiftool(
        {exiftool, "-s3", "-XMP-dc:Title", "-XMP-dc:Creator", detail::file_arg("-dst.xmp")});
    EXPECT_EQ(r.out, "From the source\nKept\n");
}

// ExifTool unpacked into a folder whose name the ANSI code page lacks (as a zip lets a
// user do): either it starts there, by its short name, or that folder is named before
// any run is tried.
TEST(RealExifTool, AFolderOutsideTheCodePageStartsOrIsNamed) {
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    TempDir dir;
    const std::string folder = path_join(dir.file("Programmi \xe5\x86\x99\xe7\x9c\x9f"), "Ombrant");
    const std::string copy = testing::copy_exiftool_into(exiftool, folder);
    const std::string tiff = dir.file("a.tif");
    testing::write_tiff_fixture(tiff, testing::TiffFixture{});
    const std::optional<std::string> unreadable = exiftool_unreadable_folder(copy);
    if (unreadable) {
        EXPECT_EQ(*unreadable, folder);
        EXPECT_TRUE(arguments_pass_through_ansi_code_page());
        return;
    }
    run_exiftool({copy, "-overwrite_original", "-XMP-dc:Title=Started", tiff});
    EXPECT_EQ(testing::exiftool_value(exiftool, tiff, "XMP-dc:Title"), "Started");
}

// A failed run's text (what the session's box shows after its own words) ends with
// ExifTool's reason; the log keeps all it printed.
TEST(RealExifTool, AFailureCarriesExifToolsFirstErrorLine) {
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    LogCapture log;
    TempDir dir;
    const std::string tiff = dir.file("a.tif"), jpeg = dir.file("missing.jpg");
    testing::write_tiff_fixture(tiff, testing::TiffFixture{});
    try {
        run_exiftool(exiftool_copy_to_jpeg_cmd(exiftool, tiff, jpeg));
        FAIL() << "no failure";
    } catch (const ExifToolError& e) {
        // The forty tags the copy leaves out stand as one element in the box.
        EXPECT_EQ(
            e.text.rfind("Command '" +
                             _fmt_cmd({exiftool, "-overwrite_original", "-tagsFromFile", tiff,
                                       "--icc_profile:all", "--(TIFF structure tags)", jpeg}) +
                             "' returned non-zero exit status ",
                         0),
            0u)
            << e.text;
        const std::string last = e.text.substr(e.text.rfind('\n') + 1);
        EXPECT_EQ(last.rfind("Error: ", 0), 0u) << e.text;
        EXPECT_NE(last.find("missing.jpg"), std::string::npos) << e.text;
        EXPECT_NE(log.bytes().find("ExifTool stderr: " + trim(e.result.err)), std::string::npos)
            << log.bytes();
    }
}

// The tags of a file as ExifTool lists them, "GROUP:Name" (family 1 groups) to value.
std::map<std::string, std::string> tags_of(const std::string& exiftool, const std::string& path) {
    CapturedRun r = testing::run_exiftool_program({exiftool, "-a", "-G1", "-s", "-s", path});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::map<std::string, std::string> tags;
    std::istringstream out(lf_line_breaks(r.out));
    for (std::string line; std::getline(out, line);) {
        const size_t close = line.find("] "), colon = line.find(": ");
        if (line.empty() || line[0] != '[' || close == std::string::npos || colon < close) continue;
        tags[line.substr(1, close - 1) + ":" + trim(line.substr(close + 2, colon - close - 2))] =
            line.substr(colon + 2);
    }
    return tags;
}

// The JPEG gets the photo's EXIF, IPTC and XMP, and nothing that tells how the TIFF was
// stored (16-bit samples, Deflate, planes, strips), in XMP-tiff or in any other group:
// not from the TIFF's own directory, nor from XMP the host wrote about it.
TEST(RealExifTool, TheJpegCopyCarriesThePhotosMetadataAndNotTheTiffsLayout) {
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    TempDir dir;
    const std::string tiff = dir.file("a.tif"), jpeg = dir.file("a.jpg");
    testing::TiffFixture f; // 16-bit RGB, Deflate with a predictor, a preview frame
    testing::write_tiff_fixture(tiff, f);
    testing::add_host_metadata(exiftool, tiff);
    CapturedRun more = testing::run_exiftool_program(
        {exiftool, "-overwrite_original", "-XMP-xmp:Rating=4", "-XMP-dc:Rights=Fixture rights",
         "-XMP-dc:Subject=kept", "-GPSLatitude=45.07", "-GPSLatitudeRef=N",
         "-XMP-tiff:BitsPerSample=16", "-XMP-tiff:Compression=8",
         "-XMP-tiff:PhotometricInterpretation=2", tiff});
    ASSERT_EQ(more.exit_code, 0) << more.err;
    const SettingsRecord saved = Settings;
    Settings.CONVERT_TO_SRGB = true;
    converti_tiff_jpeg(tiff, jpeg, exiftool);
    Settings = saved;

    const auto tags = tags_of(exiftool, jpeg);
    const std::pair<const char*, const char*> kept[] = {
        {"IFD0:Artist", "Fixture Host"},
        {"IFD0:Make", "Ombrant Test Camera"},
        {"ExifIFD:ISO", "200"},
        {"ExifIFD:DateTimeOriginal", "2024:05:06 07:08:09"},
        {"IPTC:Keywords", "ombrant"},
        {"IPTC:City", "Torino"},
        {"XMP-dc:Title", "Fixture title"},
        {"XMP-dc:Creator", "Fixture"},
        {"XMP-dc:Rights", "Fixture rights"},
        {"XMP-dc:Subject", "kept"},
        {"XMP-xmp:Rating", "4"},
        {"GPS:GPSLatitudeRef", "North"},
    };
    for (const auto& [tag, value] : kept) {
        const auto it = tags.find(tag);
        EXPECT_TRUE(it != tags.end() && it->second == value)
            << tag << " = " << (it == tags.end() ? "(missing)" : it->second);
    }
    EXPECT_TRUE(tags.count("GPS:GPSLatitude")) << "GPS:GPSLatitude missing";
    for (const auto& [tag, value] : tags) {
        EXPECT_NE(tag.rfind("XMP-tiff:", 0), 0u) << tag << " = " << value;
        const std::string name = tag.substr(tag.find(':') + 1);
        // The JPEG's own (group File) say what it is; YCbCrPositioning is one ExifTool
        // gives every JPEG's EXIF itself.
        if (tag.rfind("File:", 0) == 0 || name == "YCbCrPositioning") continue;
        for (std::string_view left_out : TIFF_STRUCTURE_TAGS)
            EXPECT_NE(name, left_out) << tag << " = " << value;
    }
}

// The argument-file form of the tag write has the effect of the plain one. The tag
// definition file and the argument file reach ExifTool by plain relative names from a
// working folder of its own, so no folder name of the user's passes through the code
// page: here the data folder and the temporary folder, which holds the recipe text file
// as in a session, are named in letters outside it ("\xc5\x81ukasz", Han characters).
// The working folder goes after the run.
TEST(RealExifTool, TheArgumentFileFormWritesTheTagWhateverTheFoldersAreCalled) {
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    LogCapture log;
    TempDir root;
    const std::string data = root.file("\xc5\x81ukasz"),
                      temp = root.file("\xe5\x86\x99\xe7\x9c\x9f");
    create_dirs(data);
    create_dirs(temp);
    EnvGuard tmpdir("TMPDIR", temp), tmp("TMP", temp), temp_var("TEMP", temp);
    const std::string config = path_join(data, "dxo_tag.config");
    write_file(config, crlf_line_breaks(EXIFTOOL_CONFIG_CONTENT));
    const std::string tiff = path_join(data, "Citt\xc3\xa0 \xe5\x86\x99\xe7\x9c\x9f.tif");
    testing::write_tiff_fixture(tiff, testing::TiffFixture{});
    const std::string recipe = make_temp_file("recipe-", ".txt", "{\"a\": \"\xe5\x86\x99\"}");
    const auto cmd = exiftool_write_tag_cmd(exiftool, config, recipe, tiff);
    detail::run_in_working_folder(cmd);
    EXPECT_EQ(leggi_tag_da_tiff(tiff), "{\"a\": \"\xe5\x86\x99\"}");
    const auto lines = logged(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "[INFO] ExifTool: " + _fmt_cmd({absolute_path(exiftool), "-config",
                                                        "dxo_tag.config", "-@", "args.txt"}));
    EXPECT_EQ(lines.back(), "[INFO] ExifTool OK (exit 0)");
    _remove_quiet(recipe);
    const auto left = list_dir(temp);
    EXPECT_TRUE(left.empty()) << (left.empty() ? "" : left[0].name);
}

} // namespace
} // namespace ombrant
