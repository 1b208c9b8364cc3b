#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <stdexcept>

#include "platform/failure.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "settings/log.h"
#include "settings/log_detail.h"
#include "tests/fixtures/log_capture.h"
#include "tests/fixtures/support.h"
#include "tests/support/links_and_fifos.h"

namespace ombrant {
namespace {

using testing::EnvGuard;
using testing::LogCapture;
using testing::TempDir;

const std::string STAMP = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3})";

// ---- format texts ----

struct FormatCase {
    const char* fmt;
    std::vector<LogValue> values;
    const char* expected;
};

TEST(FormatLog, PlaceholdersPrintAsTheLogShowsThem) {
    const std::vector<std::string> argv = {"C:\\Photos\\a b.tif", "--x", "it's"};
    const std::optional<unsigned long> no_code;
    const FormatCase cases[] = {
        {"Workflow result: ok=%s msg=%s", {true, "done"}, "Workflow result: ok=True msg=done"},
        {"ok=%s", {false}, "ok=False"},
        {"%s locked (winerror=%s), retry %d/%d in %.1fs",
         {"TIFF deletion", 32, 1, 12, 0.5},
         "TIFF deletion locked (winerror=32), retry 1/12 in 0.5s"},
        {"(winerror=%s)", {no_code}, "(winerror=None)"},
        {"%s still locked after %d attempts (%.1fs)",
         {"TIFF replace", 12, 6.0},
         "TIFF replace still locked after 12 attempts (6.0s)"},
        {"%.1f|%.1f|%.1f", {6, 0.25 + 0.5, -1.04}, "6.0|0.8|-1.0"},
        {"%s|%s|%s", {0.5, 6.0, 1e-7}, "0.5|6.0|1e-07"},
        {"Nik exited (code %s)", {-1}, "Nik exited (code -1)"},
        {"%d%%", {42}, "42%"},
        {"strerror=%r filename=%r",
         {"Access is denied", "C:\\a\\b.tif"},
         "strerror='Access is denied' filename='C:\\\\a\\\\b.tif'"},
        {"%r|%r", {"it's", "say \"hi\""}, "\"it's\"|'say \"hi\"'"},
        {"%r|%r|%r", {LogValue(), 7, true}, "None|7|True"},
        {"=== Ombrant start (argv=%s) ===",
         {argv},
         "=== Ombrant start (argv=['C:\\\\Photos\\\\a b.tif', '--x', \"it's\"]) ==="},
        {"argv=%s", {std::vector<std::string>{}}, "argv=[]"},
        {"took %ss, %.1fs", {3, 1.5}, "took 3s, 1.5s"},
        {"Citt\xc3\xa0 %s", {"\xe5\x86\x99"}, "Citt\xc3\xa0 \xe5\x86\x99"},
        // A placeholder left without a value, or one the log does not know, stays as written.
        {"%s and %s", {"a"}, "a and %s"},
        {"%x %s", {"a"}, "%x a"},
        // Without values the text is used unchanged, "%" signs included.
        {"100% done %s %%", {}, "100% done %s %%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_log(c.fmt, c.values), c.expected) << c.fmt;
}

TEST(LogTimeStamp, MillisecondsAreCutNotRounded) {
    using namespace std::chrono;
    const auto second = system_clock::from_time_t(1741940813); // a local time, whatever TZ
    const std::string whole = log_time_stamp(second);
    const std::string late = log_time_stamp(second + microseconds(999999));
    EXPECT_TRUE(std::regex_match(whole, std::regex(STAMP))) << whole;
    EXPECT_EQ(whole.substr(19), ",000");
    EXPECT_EQ(late.substr(0, 19), whole.substr(0, 19));
    EXPECT_EQ(late.substr(19), ",999");
    EXPECT_EQ(log_time_stamp(second + milliseconds(589) + microseconds(700)).substr(19), ",589");
}

// ---- the file ----

TEST(Log, LinesAreStampLevelMessageWithCrLfInUtf8) {
    LogCapture log;
    logger.info("Configuration saved.");
    logger.warning("Citt\xc3\xa0 %d", 3);
    logger.debug("debug %s", "on");
    logger.error("ExifTool not found.");
    const std::string expected = "^" + STAMP + " \\[INFO\\] Configuration saved\\.\r\n" + STAMP +
                                 " \\[WARNING\\] Citt\xc3\xa0 3\r\n" + STAMP +
                                 " \\[DEBUG\\] debug on\r\n" + STAMP +
                                 " \\[ERROR\\] ExifTool not found\\.\r\n$";
    // Read while the log is still open: each record is on disk the moment it is logged.
    EXPECT_TRUE(std::regex_match(log.bytes(), std::regex(expected))) << log.bytes();
}

TEST(Log, LineBreaksInsideARecordAreCrLfToo) {
    LogCapture log;
    logger.info("Workflow result: ok=%s msg=%s", false, "Error launching Nik:\nnot found");
    logger.info("already\r\nCR LF, lone\rCR");
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"[INFO] Workflow result: ok=False msg=Error launching Nik:",
                                        "not found", "[INFO] already", "CR LF, lone", "CR"}));
    const std::string bytes = log.bytes();
    EXPECT_EQ(bytes.find('\n'), bytes.find("\r\n") + 1);
    EXPECT_EQ(bytes.find("\r\r"), std::string::npos);
    size_t lf = 0;
    for (size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\n') {
            ++lf;
            EXPECT_EQ(bytes[i - 1], '\r') << "bare LF at " << i;
        }
    EXPECT_EQ(lf, 5u);
}

TEST(Log, AnExistingFileIsContinuedNeverEmptied) {
    TempDir dir;
    EnvGuard env("LOCALAPPDATA", dir.path);
    create_dirs(dir.file("Ombrant"));
    write_file(path_join(dir.file("Ombrant"), "Ombrant.log"), "earlier\r\n");
    setup_logging(true);
    logger.info("later");
    setup_logging(false);
    const std::string bytes = read_file(path_join(dir.file("Ombrant"), "Ombrant.log"));
    EXPECT_TRUE(
        std::regex_match(bytes, std::regex("earlier\r\n" + STAMP + " \\[INFO\\] later\r\n")))
        << bytes;
}

TEST(Log, FreshDataFolderGetsAnEmptyLogAtSetUp) {
    TempDir dir;
    EnvGuard env("LOCALAPPDATA", dir.file("not yet"));
    setup_logging(true);
    const std::string log = path_join(path_join(dir.file("not yet"), "Ombrant"), "Ombrant.log");
    EXPECT_TRUE(is_file(log));
    EXPECT_EQ(file_status(log).size, 0u);
    setup_logging(false);
}

TEST(Log, DisabledLeavesFilesAloneAndCreatesNone) {
    {
        LogCapture log; // an existing log and its older copy
        logger.info("kept");
        write_file(log.log_path() + ".1", "older\r\n");
        const std::string before = log.bytes();
        setup_logging(false);
        logger.error("dropped %s", "record");
        logger.info("dropped too");
        EXPECT_EQ(log.bytes(), before);
        EXPECT_EQ(read_file(log.log_path() + ".1"), "older\r\n");
    }
    TempDir fresh;
    EnvGuard env("LOCALAPPDATA", fresh.path);
    setup_logging(false);
    logger.info("nothing");
    EXPECT_TRUE(list_dir(fresh.path).empty()) << "the data folder was created";
}

TEST(Log, SetUpTwiceWritesEachRecordOnce) {
    LogCapture log;
    logger.info("one");
    setup_logging(true);
    logger.info("two");
    setup_logging(true);
    setup_logging(true);
    logger.info("three");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[INFO] one", "[INFO] two", "[INFO] three"}));
}

TEST(Log, DataFolderThatCannotBeMadeSilencesTheLog) {
    TempDir dir;
    write_file(dir.file("a file"), "x");
    {
        // The data folder would have to be made inside a regular file.
        EnvGuard env("LOCALAPPDATA", dir.file("a file"));
        EXPECT_NO_THROW(setup_logging(true));
        EXPECT_NO_THROW(logger.info("lost"));
        EXPECT_NO_THROW(logger.exception(std::runtime_error("x"), "lost too"));
    }
    EXPECT_EQ(read_file(dir.file("a file")), "x");
    EXPECT_EQ(list_dir(dir.path).size(), 1u);
    // The next set-up with a usable folder writes again.
    LogCapture log;
    logger.info("back");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[INFO] back"});
}

TEST(Log, OthersMayReadAndRenameTheOpenLog) {
    LogCapture log;
    logger.info("open");
    // Notepad reads it, and a roll-over by another instance renames it, while it is open.
    EXPECT_FALSE(read_file(log.log_path()).empty());
    EXPECT_NO_THROW(rename_over(log.log_path(), log.log_path() + ".1"));
}

// ---- roll-over ----

// The bytes a record with this message takes on disk, line end included.
size_t line_bytes(const std::string& msg) {
    return 23 + std::string(" [INFO] ").size() + msg.size() + 2;
}

struct RollCase {
    std::uint64_t before; // size of Ombrant.log when the record comes
    bool rolls;
};

TEST(LogRollOver, ReachingTheLimitRollsOverAndDropsTheOlderFile) {
    const std::string msg(100, 'r');
    const RollCase cases[] = {
        {1048500, true},
        {LOG_MAX_BYTES - line_bytes(msg), true},      // the record would end exactly at the limit
        {LOG_MAX_BYTES - line_bytes(msg) - 1, false}, // one byte short of it
        {1000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        LogCapture log;
        setup_logging(false);
        const std::string filler(c.before, 'f');
        write_file(log.log_path(), filler);
        write_file(log.log_path() + ".1", "oldest\r\n");
        setup_logging(true);
        logger.info(msg);
        if (c.rolls) {
            EXPECT_EQ(log.lines(), std::vector<std::string>{"[INFO] " + msg});
            EXPECT_EQ(log.bytes().size(), line_bytes(msg));
            EXPECT_EQ(read_file(log.log_path() + ".1"), filler);
        } else {
            EXPECT_EQ(log.bytes().size(), c.before + line_bytes(msg));
            EXPECT_EQ(log.bytes().substr(0, c.before), filler);
            EXPECT_EQ(read_file(log.log_path() + ".1"), "oldest\r\n");
        }
    }
}

TEST(LogRollOver, ARecordAloneOverTheLimitDoesNotRollAnEmptyFile) {
    LogCapture log;
    write_file(log.log_path() + ".1", "oldest\r\n");
    const std::string huge(LOG_MAX_BYTES, 'h');
    logger.info(huge);
    EXPECT_EQ(log.bytes().size(), line_bytes(huge));
    EXPECT_EQ(read_file(log.log_path() + ".1"), "oldest\r\n");
    logger.info("next"); // now the full file goes
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[INFO] next"});
}

TEST(LogRollOver, AFailedStepLosesThatRecordAndTheNextTriesAgain) {
    LogCapture log;
    setup_logging(false);
    const std::string filler(LOG_MAX_BYTES - 10, 'f');
    write_file(log.log_path(), filler);
    // A folder where the older file should go: it cannot be deleted as a file.
    const std::string older = log.log_path() + ".1";
    create_dirs(older);
    write_file(path_join(older, "inside"), "x");
    setup_logging(true);
    EXPECT_NO_THROW(logger.info("lost"));
    EXPECT_EQ(log.bytes(), filler);
    std::error_code ec;
    std::filesystem::remove_all(to_fs(older), ec);
    ASSERT_FALSE(ec);
    logger.info("kept");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[INFO] kept"});
    EXPECT_EQ(read_file(older), filler);
}

// ---- failure details ----

int raise_line = 0;
[[noreturn]] void raise_missing() {
    raise_line = __LINE__ + 1;
    throw errno_error(2, std::string("C:\\in\\missing.tif"));
}

// Another instance rolled the log over under this one: its later records go to the new
// file, and the older one neither grows on nor is rolled away a second time.
TEST(LogRollOver, AfterAnotherInstanceRolledOverRecordsGoToTheNewFile) {
    LogCapture log;
    logger.info("before");
    const std::string older = log.log_path() + ".1";
    rename_over(log.log_path(), older); // what the other instance's roll-over does
    write_file(log.log_path(), "");
    const std::string rolled = read_file(older);

    logger.info("after");

    EXPECT_EQ(log.lines(), std::vector<std::string>{"[INFO] after"});
    EXPECT_EQ(read_file(older), rolled);
    EXPECT_FALSE(path_exists(log.log_path() + ".lock"));
}

// A record due to roll the log over waits for its turn while another instance rolls it
// over: it then goes to the new file, and the file that instance rolled away stays whole.
TEST(LogRollOver, ARecordThatWaitedForItsTurnGoesToTheFileRolledOverMeanwhile) {
    LogCapture log;
    setup_logging(false);
    const std::string filler(LOG_MAX_BYTES - 10, 'f');
    write_file(log.log_path(), filler);
    setup_logging(true);
    const std::string older = log.log_path() + ".1";
    struct Unhook {
        ~Unhook() { detail::before_roll_over_turn = nullptr; }
    } unhook;
    detail::before_roll_over_turn = [&] {
        // The other instance, holding the turn, rolls the full file over.
        std::optional<FileLock> other = FileLock::try_acquire(log.log_path() + ".lock");
        ASSERT_TRUE(other);
        rename_over(log.log_path(), older);
        write_file(log.log_path(), "");
    };

    logger.info("waited");

    EXPECT_EQ(log.lines(), std::vector<std::string>{"[INFO] waited"});
    EXPECT_EQ(read_file(older), filler);
}

// A turn that never comes (an instance hung while rolling over) costs the record nothing:
// it still goes in, past the limit, rather than be lost.
TEST(LogRollOver, ARecordWhoseTurnNeverComesIsStillWritten) {
    LogCapture log;
    setup_logging(false);
    const std::string filler(LOG_MAX_BYTES - 10, 'f');
    write_file(log.log_path(), filler);
    setup_logging(true);
    std::optional<FileLock> hung = FileLock::try_acquire(log.log_path() + ".lock");
    ASSERT_TRUE(hung);

    logger.info("past the turn");

    EXPECT_EQ(log.bytes().substr(0, filler.size()), filler);
    EXPECT_EQ(log.bytes().size(), filler.size() + line_bytes("past the turn"));
    EXPECT_FALSE(path_exists(log.log_path() + ".1"));
}

// Something planted where the log goes (a link, a FIFO) is never written through nor
// waited on: the log stays silent, and what the link points to is untouched.
TEST(Log, ALinkOrAFifoAtTheLogIsNeitherWrittenThroughNorWaitedOn) {
    LogCapture log;
    setup_logging(false);
    const std::string victim = log.dir.file("victim.txt");
    write_file(victim, "the user's");
    remove_entry(log.log_path());
    bool planted = false;
    if (make_fifo(log.log_path())) {
        planted = true;
        setup_logging(true); // returns: nobody reads the FIFO
        logger.info("lost");
        remove_entry(log.log_path());
    }
    if (make_symlink(victim, log.log_path())) {
        planted = true;
        setup_logging(true);
        logger.info("lost");
        EXPECT_EQ(read_file(victim), "the user's");
        remove_entry(log.log_path());
    }
    if (!planted) GTEST_SKIP() << "neither links nor FIFOs can be made here";
    setup_logging(true);
    logger.info("back");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[INFO] back"});
}

TEST(Log, AFailureRecordCarriesItsTraceUnderOneStamp) {
    LogCapture log;
    try {
        raise_missing();
    } catch (const std::exception& e) {
        logger.exception(e, "Could not restore original from backup; backup kept at %s", "x.bak");
    }
    logger.exception(std::runtime_error("boom"), "Unhandled error in the workflow");
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 6u) << log.bytes();
    EXPECT_EQ(lines[0], "[ERROR] Could not restore original from backup; backup kept at x.bak");
    EXPECT_EQ(lines[1], "Traceback (most recent call last):");
    EXPECT_TRUE(std::regex_match(lines[2],
                                 std::regex("  File \"tests/settings/test_log.cpp\", line " +
                                            std::to_string(raise_line) + ", in .*raise_missing.*")))
        << lines[2];
    EXPECT_EQ(lines[3], "SystemError: [Errno 2] " + errno_error(2).description +
                            ": 'C:\\\\in\\\\missing.tif'");
    // A failure that is not one of ours has no known origin: only its last line.
    EXPECT_EQ(lines[4], "[ERROR] Unhandled error in the workflow");
    EXPECT_EQ(lines[5], "Exception: boom");
    const std::string bytes = log.bytes();
    // Only the first line of each record has a time stamp.
    const std::regex stamp("(^|\r\n)" + STAMP);
    EXPECT_EQ(std::distance(std::sregex_iterator(bytes.begin(), bytes.end(), stamp),
                            std::sregex_iterator()),
              2);
}

} // namespace
} // namespace ombrant
