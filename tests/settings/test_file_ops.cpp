#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "platform/append_file.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/process.h"
#include "settings/file_ops.h"
#include "settings/file_ops_detail.h"
#include "settings/log.h"
#include "tests/fixtures/log_capture.h"
#include "tests/fixtures/retry_waits.h"
#include "tests/fixtures/support.h"
#include "tests/support/exclusive_hold.h"

namespace ombrant {
namespace {

using testing::LogCapture;
using testing::TempDir;

SystemError win_code(unsigned long code, std::string what = "locked") {
    return SystemError(std::nullopt, code, std::move(what), std::string("C:\\x.tif"));
}

TEST(IsLockError, WindowsCodes5_32_33OrErrno13WithoutACode) {
    struct Case {
        std::optional<int> err_no;
        std::optional<unsigned long> winerror;
        bool lock;
    };
    const Case cases[] = {
        {13, 5, true},
        {13, 32, true},
        {13, 33, true},
        {std::nullopt, 32, true},
        {13, std::nullopt, true},
        // Codes the C runtime also gives errno 13 for, which no wait mends: a
        // write-protected medium, a folder in use as the current one, a drive locked
        // by a disk tool.
        {13, 19, false},
        {13, 16, false},
        {13, 108, false},
        {2, 2, false},
        {std::nullopt, 2, false},
        {22, 87, false},
        {2, std::nullopt, false},
        {std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(_is_lock_error(SystemError(c.err_no, c.winerror, "x")), c.lock)
            << c.err_no.value_or(-1) << " " << c.winerror.value_or(0);
    EXPECT_FALSE(_is_lock_error(Failure("JSONDecodeError", "Expecting value")));
    EXPECT_FALSE(_is_lock_error(std::runtime_error("[WinError 32] locked")));
    EXPECT_TRUE(_is_lock_error(errno_error(13, std::string("/x.tif"))));
    // A program that may not be started holds no file, whatever its code.
    EXPECT_FALSE(_is_lock_error(ProgramStartError(errno_error(13, std::string("/exiftool")))));
    EXPECT_FALSE(_is_lock_error(ProgramStartError(SystemError(std::nullopt, 5, "x"))));
}

// Replaces the wait between attempts for one test and records what was asked for.
struct SleepRecorder {
    std::vector<double> waits;
    std::function<void()> on_wait;
    testing::RetryWaits replaced{[this](double s) {
        waits.push_back(s);
        if (on_wait) on_wait();
    }};
};

std::vector<std::string> warnings_for(const std::string& what, int count,
                                      const std::string& code = "32") {
    std::vector<std::string> lines;
    for (int i = 1; i <= count; ++i)
        lines.push_back("[WARNING] " + what + " locked (winerror=" + code + "), retry " +
                        std::to_string(i) + "/12 in 0.5s");
    return lines;
}

TEST(RetryOnLock, RepeatsWhileLockedThenReturnsTheResult) {
    for (int locked : {0, 1, 3, 11}) {
        SCOPED_TRACE(locked);
        LogCapture log;
        SleepRecorder sleep;
        int calls = 0;
        int result = retry_on_lock(
            [&] {
                if (++calls <= locked) throw win_code(32);
                return 42;
            },
            "TIFF deletion");
        EXPECT_EQ(result, 42);
        EXPECT_EQ(calls, locked + 1);
        EXPECT_EQ(sleep.waits, std::vector<double>(static_cast<size_t>(locked), 0.5));
        auto expected = warnings_for("TIFF deletion", locked);
        if (locked)
            expected.push_back("[INFO] TIFF deletion succeeded on attempt " +
                               std::to_string(locked + 1) + "/12");
        EXPECT_EQ(log.lines(), expected);
    }
}

TEST(RetryOnLock, ALockThatOutlastsTwelveAttemptsEndsInTheLastLockError) {
    LogCapture log;
    SleepRecorder sleep;
    int calls = 0;
    try {
        retry_on_lock_void([&] { throw win_code(33, "attempt " + std::to_string(++calls)); },
                           "original backup");
        FAIL() << "no failure";
    } catch (const SystemError& e) {
        EXPECT_EQ(e.description, "attempt 12");
        EXPECT_EQ(e.winerror, 33u);
    }
    EXPECT_EQ(calls, 12);
    // The twelfth locked attempt is waited after too.
    EXPECT_EQ(sleep.waits, std::vector<double>(12, 0.5));
    auto expected = warnings_for("original backup", 12, "33");
    expected.push_back("[ERROR] original backup still locked after 12 attempts (6.0s)");
    EXPECT_EQ(log.lines(), expected);
}

TEST(RetryOnLock, Errno13WithoutAWindowsCodeCountsAsLocked) {
    LogCapture log;
    SleepRecorder sleep;
    int calls = 0;
    retry_on_lock_void(
        [&] {
            if (++calls <= 2) throw errno_error(13, std::string("/x.tif"));
        },
        "TIFF replace");
    auto expected = warnings_for("TIFF replace", 2, "None");
    expected.push_back("[INFO] TIFF replace succeeded on attempt 3/12");
    EXPECT_EQ(log.lines(), expected);
    EXPECT_EQ(sleep.waits.size(), 2u);
}

TEST(RetryOnLock, AnyOtherFailurePassesAtOnceUnchanged) {
    TempDir dir;
    const std::string missing = dir.file("missing.tif");
    struct Case {
        const char* name;
        std::function<void()> op;
        const char* kind;
    };
    const Case cases[] = {
        {"missing file", [&] { remove_file(missing); }, "SystemError"},
        {"Windows code 2", [] { throw win_code(2, "The system cannot find the file"); },
         "SystemError"},
        // As the C runtime numbers it: errno 13 beside the Windows code.
        {"write-protected medium",
         [] {
             throw SystemError(13, 19, "The media is write protected",
                               std::string("E:\\DCIM\\photo.tif"));
         },
         "SystemError"},
        {"not a system error", [] { throw Failure("JSONDecodeError", "Expecting value"); },
         "JSONDecodeError"},
        {"foreign exception", [] { throw std::runtime_error("boom"); }, "Exception"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        SleepRecorder sleep;
        int calls = 0;
        try {
            retry_on_lock_void(
                [&] {
                    ++calls;
                    c.op();
                },
                "original restore");
            ADD_FAILURE() << "no failure";
        } catch (const std::exception& e) {
            EXPECT_EQ(kind_name(e), c.kind);
        }
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(sleep.waits.empty());
        EXPECT_TRUE(log.lines().empty());
    }
}

TEST(RemoveQuiet, NeverFailsAndNeverLogs) {
    LogCapture log;
    TempDir dir;
    const std::string file = dir.file("a.tif.Ombrant.bak");
    write_file(file, "x");
    const std::string folder = dir.file("folder");
    create_dirs(folder);
    EXPECT_NO_THROW(_remove_quiet(""));
    EXPECT_NO_THROW(_remove_quiet(dir.file("missing")));
    EXPECT_NO_THROW(_remove_quiet(folder));
    EXPECT_NO_THROW(_remove_quiet(file));
    EXPECT_FALSE(path_exists(file));
    EXPECT_TRUE(is_dir(folder)); // folders are never removed
    EXPECT_TRUE(log.lines().empty());
}

TEST(FileDiagnostics, InformationTextNamesTheSetBitsInOrder) {
    auto status = [](std::uint64_t size, std::optional<std::uint32_t> attrs) {
        FileStatus st;
        st.size = size;
        st.attributes = attrs;
        return st;
    };
    EXPECT_EQ(detail::file_info(status(512, 0x20)), "size=512 attrs=0x00000020 [normal]");
    EXPECT_EQ(detail::file_info(status(7, 128)), "size=7 attrs=0x00000080 [normal]");
    EXPECT_EQ(detail::file_info(status(0, 0x1 | 0x400 | 0x400000)),
              "size=0 attrs=0x00400401 [READONLY,REPARSE_POINT,RECALL_ON_DATA_ACCESS]");
    EXPECT_EQ(detail::file_info(status(1, 0x441423)),
              "size=1 attrs=0x00441423 "
              "[READONLY,HIDDEN,REPARSE_POINT,OFFLINE,RECALL_ON_OPEN,RECALL_ON_DATA_ACCESS]");
    EXPECT_EQ(detail::file_info(status(4294967296ull, std::nullopt)), "size=4294967296");
}

TEST(FileDiagnostics, OneLineForAFileOrAWarningWhenItCannotBeQueried) {
    LogCapture log;
    TempDir dir;
    const std::string file = dir.file("photo.tif");
    write_file(file, std::string(512, 'p'));
    const std::string missing = dir.file("gone.tif");
    std::string stat_text;
    try {
        file_status(missing);
    } catch (const SystemError& e) {
        stat_text = e.what();
    }
    ASSERT_FALSE(stat_text.empty());
    log_file_diagnostics(file);
    log_file_diagnostics(missing);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    const std::string info = "[INFO] File diagnostics for " + file + ": size=512";
    if (file_status(file).attributes) // Windows: the attribute word follows
        EXPECT_TRUE(lines[0].starts_with(info + " attrs=0x")) << lines[0];
    else
        EXPECT_EQ(lines[0], info);
    EXPECT_EQ(lines[1], "[WARNING] stat() failed for " + missing + ": " + stat_text);
}

TEST(OsErrorDetails, OneErrorLineForASystemErrorOnly) {
    LogCapture log;
    log_oserror_details(SystemError(13, 32,
                                    "The process cannot access the file because it is "
                                    "being used by another process",
                                    std::string("C:\\Photos\\it's.tif")));
    log_oserror_details(errno_error(2));
    log_oserror_details(Failure("JSONDecodeError", "Expecting value"));
    log_oserror_details(std::runtime_error("boom"));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "[ERROR] SystemError detail: errno=13 winerror=32 strerror='The process "
                  "cannot access the file because it is being used by another process' "
                  "filename=\"C:\\\\Photos\\\\it's.tif\"",
                  "[ERROR] SystemError detail: errno=2 winerror=None strerror='" +
                      errno_error(2).description + "' filename=None"}));
}

// A real sharing violation: the file is held open with no sharing, as an indexer or the
// host may hold it right after it was saved, and let go after a number of waits.
TEST(RetryOnLock, RealSharingViolationIsWaitedOut) {
    if (!ExclusiveHold::supported()) GTEST_SKIP() << "this platform has no sharing locks";
    for (int released_after : {3, 13}) {
        SCOPED_TRACE(released_after);
        LogCapture log;
        TempDir dir;
        const std::string tiff = dir.file("photo.tif");
        write_file(tiff, std::string("II*\0", 4));
        ExclusiveHold hold(tiff);
        SleepRecorder sleep;
        sleep.on_wait = [&] {
            if (static_cast<int>(sleep.waits.size()) == released_after) hold.release();
        };
        std::vector<std::string> expected =
            warnings_for("TIFF deletion", std::min(released_after, 12));
        if (released_after <= 12) {
            retry_on_lock_void([&] { remove_file(tiff); }, "TIFF deletion");
            EXPECT_FALSE(path_exists(tiff));
            expected.push_back("[INFO] TIFF deletion succeeded on attempt " +
                               std::to_string(released_after + 1) + "/12");
        } else {
            try {
                retry_on_lock_void([&] { remove_file(tiff); }, "TIFF deletion");
                ADD_FAILURE() << "no failure";
            } catch (const SystemError& e) {
                EXPECT_EQ(e.winerror, 32u);
                EXPECT_TRUE(_is_lock_error(e));
            }
            EXPECT_TRUE(is_file(tiff));
            expected.push_back("[ERROR] TIFF deletion still locked after 12 attempts (6.0s)");
        }
        EXPECT_EQ(log.lines(), expected);
    }
}

// Windows refuses to delete a read-only file with code 5, which counts as locked: the
// step is tried twelve times before the failure goes on.
TEST(RetryOnLock, ReadOnlyFileIsTreatedAsLocked) {
    LogCapture log;
    TempDir dir;
    const std::string tiff = dir.file("photo.tif");
    write_file(tiff, std::string("II*\0", 4));
    if (!file_status(tiff).attributes)
        GTEST_SKIP() << "read-only files can be deleted on this platform";
    std::filesystem::permissions(to_fs(tiff), std::filesystem::perms::all &
                                                  ~std::filesystem::perms::owner_write &
                                                  ~std::filesystem::perms::group_write &
                                                  ~std::filesystem::perms::others_write);
    log_file_diagnostics(tiff);
    SleepRecorder sleep;
    EXPECT_THROW(
        {
            try {
                retry_on_lock_void([&] { remove_file(tiff); }, "TIFF deletion");
            } catch (const SystemError& e) {
                EXPECT_EQ(e.winerror, 5u);
                throw;
            }
        },
        SystemError);
    EXPECT_TRUE(is_file(tiff));
    EXPECT_EQ(sleep.waits.size(), 12u);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_TRUE(lines[0].ends_with("[READONLY]")) << lines[0];
    EXPECT_EQ(lines[1], warnings_for("TIFF deletion", 1, "5")[0]);
    EXPECT_EQ(lines[13], "[ERROR] TIFF deletion still locked after 12 attempts (6.0s)");
}

} // namespace
} // namespace ombrant
