#include "imaging/exiftool.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"
#include "settings/settings_store.h"
#include "tests/fixtures/log_capture.h"
#include "tests/fixtures/programs.h"
#include "tests/fixtures/support.h"

namespace ombrant {
namespace {

using testing::EnvGuard;
using testing::LogCapture;
using testing::TempDir;
using testing::tool_path;

// The log lines of a capture without their time stamps, e.g. "[INFO] ExifTool OK (exit 0)".
std::vector<std::string> logged(const LogCapture& log) {
    auto lines = log.lines();
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// ---- finding ExifTool

TEST(FindExifTool, ProgramFolderFirstThenTheConfiguredFile) {
    TempDir dir;
    const std::string app = dir.file("app"), bare_app = dir.file("bare"), odd_app = dir.file("odd");
    for (const auto& d : {app, bare_app, odd_app})
        create_dirs(d);
    const std::string beside = path_join(app, exiftool_program_name());
    testing::spit(beside, "x");
    create_dirs(path_join(odd_app, exiftool_program_name())); // a folder of that name
    const std::string configured = dir.file("other-exiftool");
    testing::spit(configured, "x");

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
        EXPECT_EQ(_find_exiftool_in(c.app_dir, c.configured), c.found)
            << c.app_dir << " | " << c.configured;
}

TEST(FindExifTool, NeverTheSearchPath) {
    TempDir dir;
    testing::spit(dir.file(exiftool_program_name()), "x");
    EnvGuard path("PATH", dir.path);
    EXPECT_EQ(_find_exiftool_in(dir.file("nothing-here"), ""), std::nullopt);
}

TEST(FindExifTool, ReadsTheSettingAndTheProgramFolder) {
    if (is_file(path_join(testing::build_dir(), exiftool_program_name())))
        GTEST_SKIP() << "a program named exiftool lies beside the tests";
    TempDir dir;
    testing::spit(dir.file("exiftool-copy"), "x");
    const std::string saved = Settings.EXIFTOOL_PATH;
    Settings.EXIFTOOL_PATH = dir.file("exiftool-copy");
    EXPECT_EQ(find_exiftool(), dir.file("exiftool-copy"));
    Settings.EXIFTOOL_PATH = dir.path;
    EXPECT_EQ(find_exiftool(), std::nullopt);
    Settings.EXIFTOOL_PATH = saved;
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
    std::string bytes = testing::slurp(path);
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
        testing::spit(path, content);
        set_mtime(path, file_status(path).mtime - 1000000000);
        auto before = file_status(path).mtime;
        EXPECT_EQ(ensure_exiftool_config(), path);
        EXPECT_EQ(testing::slurp(path), content);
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

TEST(ExifToolCommands, ElementForElement) {
    const std::string et = "C:\\Tools\\exiftool.exe", tiff = "C:\\My Photos\\IMG_1.tif";
    EXPECT_EQ(exiftool_restore_metadata_cmd(et, tiff + ".Pavolt.bak", tiff),
              (std::vector<std::string>{et, "-overwrite_original", "-tagsFromFile",
                                        tiff + ".Pavolt.bak", "-all:all", "-ICC_Profile", tiff}));
    EXPECT_EQ(exiftool_write_tag_cmd(et, "C:\\Data\\dxo_tag.config", "C:\\Temp\\r 1.txt", tiff),
              (std::vector<std::string>{
                  et, "-config", "C:\\Data\\dxo_tag.config", "-overwrite_original",
                  "-IFD0:DxONonDestructive=", "-IFD1:DxONonDestructive<=C:\\Temp\\r 1.txt", tiff}));
    EXPECT_EQ(exiftool_copy_to_jpeg_cmd(et, tiff, "C:\\My Photos\\IMG_1.jpg"),
              (std::vector<std::string>{et, "-overwrite_original", "-tagsFromFile", tiff,
                                        "--icc_profile:all", "C:\\My Photos\\IMG_1.jpg"}));
}

TEST(ExifToolCommands, AFileThatLooksLikeAnOptionStaysAFile) {
    const std::string here = std::string(".") + path_separator();
    EXPECT_EQ(_file_arg("-x.tif"), here + "-x.tif");
    EXPECT_EQ(_file_arg("x-.tif"), "x-.tif");
    EXPECT_EQ(_file_arg("/photos/-x.tif"), "/photos/-x.tif");
    EXPECT_EQ(exiftool_copy_to_jpeg_cmd("et", "-a.tif", "-a.jpg"),
              (std::vector<std::string>{"et", "-overwrite_original", "-tagsFromFile",
                                        here + "-a.tif", "--icc_profile:all", here + "-a.jpg"}));
    EXPECT_EQ(exiftool_restore_metadata_cmd("et", "-a.tif.Pavolt.bak", "-a.tif"),
              (std::vector<std::string>{"et", "-overwrite_original", "-tagsFromFile",
                                        here + "-a.tif.Pavolt.bak", "-all:all", "-ICC_Profile",
                                        here + "-a.tif"}));
    EXPECT_EQ(exiftool_write_tag_cmd("et", "/d/dxo_tag.config", "/t/r.txt", "-a.tif").back(),
              here + "-a.tif");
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
    EXPECT_EQ(logged(log), (std::vector<std::string>{
                               "[INFO] ExifTool: " + fake + " -ver",
                               "[DEBUG] ExifTool stdout: 1 image files updated",
                               "[INFO] ExifTool OK (exit 0)",
                           }));
}

TEST_F(FakeRun, ElementsWithBlanksArriveWholeAndLogQuoted) {
    TempDir dir;
    EnvGuard args_log("FAKE_EXIFTOOL_LOG", dir.file("args.txt"));
    run_exiftool({fake, "-overwrite_original", "C:\\Program Files\\x.tif", "", "tab\tx"});
    EXPECT_EQ(testing::slurp(dir.file("args.txt")),
              "-overwrite_original\nC:\\Program Files\\x.tif\n\ntab\tx\n");
    EXPECT_EQ(logged(log).at(0), "[INFO] ExifTool: " + fake +
                                     " -overwrite_original \"C:\\Program Files\\x.tif\"  tab\tx");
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
    EXPECT_EQ(logged(log), (std::vector<std::string>{
                               "[INFO] ExifTool: " + fake + " a.tif",
                               "[DEBUG] ExifTool stderr: Warning: [minor] Fake warning - image.tif",
                               "[ERROR] ExifTool exit code 1",
                           }));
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
        EXPECT_EQ(logged(fresh), (std::vector<std::string>{
                                     "[INFO] ExifTool: " + fake + " slow.tif",
                                     "[ERROR] ExifTool TIMED OUT after " + c.shown +
                                         "s, aborted: " + fake + " slow.tif",
                                 }));
    }
}

TEST_F(FakeRun, FloodsOnBothOutputsDoNotStall) {
    EnvGuard mode("FAKE_EXIFTOOL_MODE", "flood");
    EnvGuard bytes("FAKE_EXIFTOOL_BYTES", "1500000");
    ExifToolResult r = run_exiftool({fake});
    EXPECT_EQ(r.out, std::string(1500000, 'o'));
    EXPECT_EQ(r.err, std::string(1500000, 'e'));
}

TEST_F(FakeRun, BytesThatAreNotUtf8ReachTheLogAsReplacementCharacters) {
    EnvGuard mode("FAKE_EXIFTOOL_MODE", "badutf8");
    ExifToolResult r = run_exiftool({fake});
    EXPECT_EQ(r.out, "caf\xEF\xBF\xBD \xEF\xBF\xBD ok\nnext\n"); // the lone CR read as LF
    auto lines = logged(log);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], "[DEBUG] ExifTool stdout: caf\xEF\xBF\xBD \xEF\xBF\xBD ok");
    EXPECT_EQ(lines[2], "next"); // the same record, on its next line
    EXPECT_EQ(lines[3], "[DEBUG] ExifTool stderr: bad \xEF\xBF\xBD( byte");
}

TEST_F(FakeRun, BlankOutputLogsNoOutputLine) {
    EnvGuard mode("FAKE_EXIFTOOL_MODE", "blank");
    run_exiftool({fake});
    EXPECT_EQ(logged(log), (std::vector<std::string>{
                               "[INFO] ExifTool: " + fake,
                               "[INFO] ExifTool OK (exit 0)",
                           }));
}

TEST_F(FakeRun, FailureToStartIsTheSystemErrorAfterTheCommandLine) {
    TempDir dir;
    std::string missing = dir.file("exiftool-missing" + std::string(executable_suffix()));
    EXPECT_THROW(run_exiftool({missing, "-ver"}), SystemError);
    EXPECT_EQ(logged(log), (std::vector<std::string>{"[INFO] ExifTool: " + missing + " -ver"}));
}

// ---- the real ExifTool

TEST(RealExifTool, RunsAndLogsItsVersion) {
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    LogCapture log;
    ExifToolResult r = run_exiftool({exiftool, "-ver"});
    EXPECT_FALSE(is_blank(r.out));
    auto lines = logged(log);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "[DEBUG] ExifTool stdout: " + trim(r.out));
    EXPECT_EQ(lines[2], "[INFO] ExifTool OK (exit 0)");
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

    run_exiftool({exiftool, "-o", _file_arg("-src.xmp"), "-XMP-dc:Title=From the source"});
    run_exiftool({exiftool, "-o", _file_arg("-dst.xmp"), "-XMP-dc:Creator=Kept"});
    run_exiftool(exiftool_copy_to_jpeg_cmd(exiftool, "-src.xmp", "-dst.xmp"));
    ExifToolResult r =
        run_exiftool({exiftool, "-s3", "-XMP-dc:Title", "-XMP-dc:Creator", _file_arg("-dst.xmp")});
    EXPECT_EQ(r.out, "From the source\nKept\n");
}

} // namespace
} // namespace ombrant
