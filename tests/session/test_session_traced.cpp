// Whole sessions of the real program traced by strace, which sees what no other test
// can: the flushes to the disk and their order against the deletions, and a system call
// made to fail once in the middle of a session. strace exists on Linux only; elsewhere
// these tests have nothing to run on.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "tests/fixtures/log_capture.h"
#include "tests/fixtures/nik_layout.h"
#include "tests/fixtures/programs.h"
#include "tests/fixtures/support.h"
#include "tests/fixtures/tiff_fixtures.h"

namespace ombrant {
namespace {

using namespace std::chrono_literals;
using testing::EnvGuard;
using testing::TempDir;

std::optional<std::string> strace_program() {
    if (path_separator() != '/') return std::nullopt;
    for (const char* p : {"/usr/bin/strace", "/bin/strace"})
        if (is_file(p)) return std::string(p);
    return std::nullopt;
}

#define OMBRANT_REQUIRE_STRACE(var)                                                                \
    auto var##_opt = strace_program();                                                             \
    if (!var##_opt) GTEST_SKIP() << "strace is a Linux tool (scripts/install-deps installs it)";   \
    const std::string var = *var##_opt

// A data folder with its settings, a stand-in Nik install and a host's TIFF.
struct TracedWorld {
    TempDir root;
    std::string data = root.file("data");
    std::string photos = root.file("photos");
    std::string tiff = path_join(photos, "photo.tif");
    std::string sidecar = path_join(photos, "photo.json");
    std::string backup = tiff + ".Ombrant.bak";
    std::string jpeg = path_join(photos, "photo.jpg");
    std::string trace = root.file("trace.txt");
    EnvGuard localappdata{"LOCALAPPDATA", data};
    EnvGuard mode{"NIK_STANDIN_MODE", "inplace"};
    EnvGuard display{"DISPLAY", std::nullopt};
    EnvGuard wayland{"WAYLAND_DISPLAY", std::nullopt};

    // session_exiftool, when given, is the ExifTool the program is set to use.
    TracedWorld(const std::string& exiftool, bool re_edit,
                const std::string& session_exiftool = {}) {
        create_dirs(photos);
        create_dirs(path_join(data, "Ombrant"));
        const testing::NikLayout nik = testing::make_nik_layout(root.file("nik"));
        write_file(path_join(data, path_join("Ombrant", "config.ini")),
                   "[settings]\r\nnik_base_path = " + nik.base +
                       "\r\nnik_plugin = Silver Efex\r\nexiftool_path = " +
                       (session_exiftool.empty() ? exiftool : session_exiftool) +
                       "\r\njpeg_quality = 90\r\nconvert_to_srgb = true\r\ndelete_tiff = true\r\n"
                       "enable_log = true\r\nlanguage = en\r\ndisclaimer_accepted = true\r\n"
                       "ask_plugin = false\r\n");
        testing::write_tiff_fixture(tiff, testing::TiffFixture{});
        testing::add_host_metadata(exiftool, tiff);
        if (re_edit) write_file(sidecar, "{\"plugin\": \"Silver Efex\"}");
    }

    // Runs the program on the TIFF under strace with these options; gives the trace.
    std::vector<std::string> run(const std::string& strace, std::vector<std::string> options) {
        std::vector<std::string> argv = {strace, "-f", "-y", "-o", trace};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(path_join(testing::build_dir(), "ombrant"));
        argv.push_back(tiff);
        CapturedRun r = run_captured(argv, 300s);
        EXPECT_FALSE(r.timed_out);
        std::vector<std::string> lines;
        std::string line;
        for (char c : read_file(trace)) {
            if (c != '\n') {
                line += c;
                continue;
            }
            lines.push_back(line);
            line.clear();
        }
        return lines;
    }
    std::string log() const {
        return read_file(path_join(data, path_join("Ombrant", "Ombrant.log")));
    }
};

// The index of the last traced call matching the pattern, or -1.
long last_call(const std::vector<std::string>& trace, const std::string& pattern) {
    const std::regex re(pattern);
    for (size_t i = trace.size(); i > 0; --i)
        if (std::regex_search(trace[i - 1], re)) return static_cast<long>(i - 1);
    return -1;
}

std::string quoted_re(const std::string& path) {
    return std::regex_replace(path, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// The JPEG the user keeps, as ExifTool renamed its rewrite over it, the sidecar and
// their folder are flushed, in this order, before the TIFF and its backup are deleted.
TEST(TracedSession, TheResultIsOnTheDiskBeforeTheTiffAndItsBackupGo) {
    OMBRANT_REQUIRE_STRACE(strace);
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    for (bool re_edit : {false, true}) {
        SCOPED_TRACE(re_edit ? "re-edit" : "first edit");
        TracedWorld w(exiftool, re_edit);

        const std::vector<std::string> trace = w.run(
            strace, {"-e", "trace=fsync,fdatasync,unlink,unlinkat,rename,renameat,renameat2"});

        ASSERT_FALSE(is_file(w.tiff)) << w.log();
        EXPECT_FALSE(path_exists(w.backup));
        const long exiftool_rename =
            last_call(trace, "rename.*" + quoted_re(w.jpeg + "_exiftool_tmp\""));
        const long jpeg = last_call(trace, "f(data)?sync\\(\\d+<" + quoted_re(w.jpeg) + ">\\)");
        const long sidecar =
            last_call(trace, "f(data)?sync\\(\\d+<" + quoted_re(w.sidecar) + ">\\)");
        const long folder = last_call(trace, "f(data)?sync\\(\\d+<" + quoted_re(w.photos) + ">\\)");
        const long deletion = last_call(trace, "unlink(at)?\\(.*\"" + quoted_re(w.tiff) + "\"");
        const long backup_gone =
            last_call(trace, "unlink(at)?\\(.*\"" + quoted_re(w.backup) + "\"");
        EXPECT_GE(exiftool_rename, 0);
        EXPECT_LT(exiftool_rename, jpeg);
        EXPECT_LT(jpeg, sidecar);
        EXPECT_LT(sidecar, folder);
        EXPECT_LT(folder, deletion);
        EXPECT_LT(folder, backup_gone);
        // Our own JPEG is replaced by ExifTool's rewrite next: a flush of it protects nothing.
        EXPECT_EQ(
            last_call(trace, "f(data)?sync\\(\\d+<" + quoted_re(w.jpeg + ".omb-tmp") + ">\\)"), -1);
    }
}

// The flush of the JPEG fails (an I/O error): the TIFF and the original's backup stay,
// and the session fails saying so.
TEST(TracedSession, AFailedFlushOfTheResultKeepsTheTiffAndItsBackup) {
    OMBRANT_REQUIRE_STRACE(strace);
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    TracedWorld w(exiftool, false);
    const std::string original = read_file(w.tiff);

    w.run(strace,
          {"-P", w.jpeg, "-e", "trace=fsync,fdatasync", "-e", "inject=fsync,fdatasync:error=EIO"});

    const std::string log = w.log();
    EXPECT_NE(log.find("Workflow result: ok=False msg=The JPEG and the sidecar could not be "
                       "written to the disk:\r\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(is_file(w.tiff));
    EXPECT_EQ(read_file(w.backup), original);
    EXPECT_NE(log.find("[WARNING] Original kept in the backup: " + w.backup), std::string::npos);
}

// The rename that puts the original back fails once (an I/O error): the session says
// so, naming the backup that holds the original, instead of "no_edits" or "done", or
// instead of the preparation's own failure once the TIFF was rewritten.
TEST(TracedSession, AFailedRestoreOfTheOriginalIsAFailureNamingTheBackup) {
    OMBRANT_REQUIRE_STRACE(strace);
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    EnvGuard fake_mode("FAKE_EXIFTOOL_MODE", "exit1");
    for (const char* mode : {"none", "export", "preparation failed"}) {
        SCOPED_TRACE(mode);
        const bool prepare_fails = std::string(mode) == "preparation failed";
        TracedWorld w(exiftool, true,
                      prepare_fails ? testing::tool_path("fake_exiftool") : std::string());
        set_env("NIK_STANDIN_MODE", prepare_fails ? "inplace" : mode);
        const std::string original = read_file(w.tiff);

        w.run(strace, {"-P", w.backup, "-e", "trace=rename,renameat,renameat2", "-e",
                       "inject=rename,renameat,renameat2:error=EIO:when=1"});

        const std::string log = w.log();
        EXPECT_NE(log.find("Workflow result: ok=False msg=The original TIFF could not be put "
                           "back.\r\nIt is kept, whole, in:\r\n" +
                           w.backup),
                  std::string::npos)
            << log;
        EXPECT_EQ(read_file(w.backup), original);
    }
}

// A sidecar that stays unreadable through the lock retries ends the session naming the
// sidecar, not as a locked TIFF, with nothing changed.
TEST(TracedSession, ASidecarThatCannotBeReadIsNamedAfterTheRetries) {
    OMBRANT_REQUIRE_STRACE(strace);
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    TracedWorld w(exiftool, true);
    const std::string original = read_file(w.tiff);

    w.run(strace, {"-P", w.sidecar, "-e", "trace=openat,open", "-e",
                   "inject=openat,open:error=EACCES:when=1+"});

    const std::string log = w.log();
    EXPECT_NE(log.find("[WARNING] sidecar read locked (winerror=None), retry 12/12 in 0.5s"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Workflow result: ok=False msg=Error preparing the TIFF for Nik:\r\n"
                       "SystemError: [Errno 13] Permission denied: '" +
                       w.sidecar + "'"),
              std::string::npos)
        << log;
    EXPECT_EQ(read_file(w.tiff), original);
    EXPECT_FALSE(path_exists(w.backup));
}

} // namespace
} // namespace ombrant
