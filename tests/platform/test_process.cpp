#include "platform/process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/failure.h"
#include "platform/files.h"
#include "platform/text.h"
#include "tests/fixtures/programs.h"
#include "tests/fixtures/support.h"

namespace ombrant {
namespace {

using namespace std::chrono_literals;
using testing::EnvGuard;
using testing::TempDir;
using testing::tool_path;

constexpr auto generous = 120s;

bool is_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

std::string unhex(std::string_view hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

// The arguments print_args reports under one prefix ("w:" or "c:").
std::vector<std::string> reported(const std::string& out, std::string_view prefix) {
    std::vector<std::string> args;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos) end = out.size();
        std::string_view line(out.data() + pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.substr(0, prefix.size()) == prefix)
            args.push_back(unhex(line.substr(prefix.size())));
        pos = end + 1;
    }
    return args;
}

TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
    struct Case {
        std::vector<std::string> argv;
        std::string line;
    };
    const Case cases[] = {
        {{}, ""},
        {{"C:\\Tools\\exiftool.exe"}, "\"C:\\Tools\\exiftool.exe\""},
        {{"p", "plain", "-all:all"}, "\"p\" plain -all:all"},
        {{"p", ""}, "\"p\" \"\""},
        {{"p", "a b"}, "\"p\" \"a b\""},
        {{"p", "tab\there"}, "\"p\" \"tab\there\""},
        {{"p", "say \"hi\""}, "\"p\" \"say \\\"hi\\\"\""},
        {{"p", "C:\\a\\b"}, "\"p\" C:\\a\\b"}, // backslashes before no quote are literal
        {{"p", "C:\\My Photos\\"}, "\"p\" \"C:\\My Photos\\\\\""},
        {{"p", "a\\\"b"}, "\"p\" \"a\\\\\\\"b\""},
        {{"p", "x\\\\"}, "\"p\" x\\\\"},
        {{"C:\\Program Files\\p.exe", "1"}, "\"C:\\Program Files\\p.exe\" 1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(windows_command_line(c.argv), c.line) << c.line;
    EXPECT_THROW(windows_command_line({"a\"b"}), SystemError);
}

// Every element reaches the child as it was, whatever it holds; under Windows this is
// the command-line quoting at work, on both ways a program reads its arguments.
TEST(Process, ArgumentsArriveUnchanged) {
    const std::vector<std::string> tricky = {
        "",
        " ",
        "a b",
        "\"",
        "\\",
        "\\\\",
        "a\\",
        "a\\\\",
        "a\\\"b",
        "\\\"",
        "\"\"",
        "x\"\"y",
        "tab\there",
        "new\nline",
        "C:\\Program Files\\",
        "ends with blank ",
        "-dash",
        "%PATH%",
        "caret^amp&pipe|<>",
        "trailing\\\\\\",
        "' single '",
        "è ü 日本",
        "",
    };
    TempDir dir;
    // The program's own path holds a blank too.
    std::string program = dir.file("print args" + std::string(executable_suffix()));
    copy_file_with_mode(tool_path("print_args"), program);
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), tricky.begin(), tricky.end());

    CapturedRun run = run_captured(argv, generous);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(reported(run.out, "w:"), tricky);

    // The C runtime's own narrow argv: only ASCII survives a code page unchanged.
    auto crt = reported(run.out, "c:");
    ASSERT_EQ(crt.size(), tricky.size());
    for (size_t i = 0; i < tricky.size(); ++i)
        if (is_ascii(tricky[i])) {
            EXPECT_EQ(crt[i], tricky[i]) << i;
        }
}

TEST(Process, BothOutputsAreDrainedWhileTheChildRunsAndOnlyTheirStartIsKept) {
    EnvGuard mode("FAKE_EXIFTOOL_MODE", "flood");
    const std::uint64_t total = 3 * 1024 * 1024 + 123;
    EnvGuard bytes("FAKE_EXIFTOOL_BYTES", std::to_string(total));
    struct Case {
        std::size_t keep;
    };
    for (const Case& c : {Case{CAPTURE_KEEP_BYTES}, Case{1000}, Case{0}, Case{total}}) {
        SCOPED_TRACE(c.keep);
        CapturedRun run = run_captured({tool_path("fake_exiftool")}, generous, c.keep);
        ASSERT_FALSE(run.timed_out);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.out, std::string(c.keep, 'o'));
        EXPECT_EQ(run.err, std::string(c.keep, 'e'));
        EXPECT_EQ(run.out_dropped, total - c.keep);
        EXPECT_EQ(run.err_dropped, total - c.keep);
    }
}

TEST(OutputSink, KeepsTheFirstBytesAndCountsTheRest) {
    std::string text;
    std::uint64_t dropped = 0;
    OutputSink sink{text, dropped, 5};
    sink.add("abc", 3);
    sink.add("defg", 4);
    sink.add("hi", 2);
    EXPECT_EQ(text, "abcde");
    EXPECT_EQ(dropped, 4u);
}

// Grows while the child that beats into it lives.
size_t beats(const std::string& file) {
    try {
        return path_exists(file) ? read_file(file).size() : 0;
    } catch (const SystemError&) {
        return 0; // held by the child at this moment
    }
}

void expect_stopped(const std::string& beat_file) {
    // A beat already under way when the kill came may still land: let it, then watch.
    std::this_thread::sleep_for(600ms);
    size_t before = beats(beat_file);
    std::this_thread::sleep_for(600ms);
    size_t after = beats(beat_file);
    EXPECT_EQ(before, after) << "the child still runs";
}

TEST(Process, TimeOutKillsTheChild) {
    for (std::string mode : {"sleep", "launcher"}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        EnvGuard m("FAKE_EXIFTOOL_MODE", mode);
        EnvGuard secs("FAKE_EXIFTOOL_SLEEP", "300"); // outlives the longest try
        EnvGuard beat("FAKE_EXIFTOOL_BEAT", dir.file("beat"));
        // A kill before the child's first beat proves nothing about the child, so a run
        // killed that early is given again with twice the time, until it has beaten.
        bool beaten = false;
        for (auto limit = 2000ms; !beaten && limit <= generous; limit *= 2) {
            CapturedRun run = run_captured({tool_path("fake_exiftool")}, limit);
            EXPECT_TRUE(run.timed_out) << run.exit_code << " " << run.err;
            EXPECT_EQ(run.out, ""); // a killed run's output is discarded
            beaten = beats(dir.file("beat")) > 0;
        }
        ASSERT_TRUE(beaten) << "the child never ran";
        expect_stopped(dir.file("beat"));
    }
}

// Runs the fake ExifTool as the environment sets it up. The run ends with the child, far
// below the limit (and below the time any child it leaves behind holds the pipes),
// however busy the machine.
CapturedRun run_fake_exiftool() {
    const auto started = std::chrono::steady_clock::now();
    CapturedRun run = run_captured({tool_path("fake_exiftool")}, generous);
    EXPECT_LT(std::chrono::steady_clock::now() - started, generous / 2);
    EXPECT_FALSE(run.timed_out);
    return run;
}

TEST(Process, TheRunEndsWithTheChildNotWithWhatHoldsItsPipes) {
    TempDir dir;
    EnvGuard mode("FAKE_EXIFTOOL_MODE", "orphan");
    EnvGuard beat("FAKE_EXIFTOOL_BEAT", dir.file("beat"));
    // The child it leaves behind would hold the pipes far beyond the limit.
    EnvGuard secs("FAKE_EXIFTOOL_SLEEP", "600");
    for (int code : {0, 3}) {
        SCOPED_TRACE(code);
        EnvGuard exit("FAKE_EXIFTOOL_EXIT", std::to_string(code));
        // A run that waited for the pipes, even only for a while, would show here.
        CapturedRun run = run_fake_exiftool();
        EXPECT_EQ(run.exit_code, code);
        // What the child printed before it ended is there, and what it left is ended.
        EXPECT_EQ(lf_line_breaks(run.out), "started\n    1 image files updated\n");
        EXPECT_GT(beats(dir.file("beat")), 0u);
        expect_stopped(dir.file("beat"));
        remove_file(dir.file("beat"));
    }
}

// Two threads start their children at the same moments: each child gets its own
// outputs, and each run ends with its child, whatever the other thread's child holds.
TEST(Process, RunsStartedAtOnceFromTwoThreadsKeepToThemselves) {
    TempDir dir;
    EnvGuard mode("FAKE_EXIFTOOL_MODE", "sleep");
    EnvGuard secs("FAKE_EXIFTOOL_SLEEP", "1");
    std::atomic<bool> go{false};
    std::vector<std::string> problems[2];
    auto runs = [&](int who) {
        while (!go) {
        }
        for (int i = 0; i < (who == 0 ? 40 : 6); ++i) {
            const std::string tag = "thread " + std::to_string(who) + " run " + std::to_string(i);
            // The one thread's children are quick, the other's outlive several of them.
            std::vector<std::string> argv =
                who == 0 ? std::vector<std::string>{tool_path("print_args"), tag}
                         : std::vector<std::string>{tool_path("fake_exiftool"), tag};
            CapturedRun run = run_captured(argv, generous);
            if (run.timed_out || run.exit_code != 0)
                problems[who].push_back(tag + ": timed out or failed");
            else if (who == 0 && reported(run.out, "w:") != std::vector<std::string>{tag})
                problems[who].push_back(tag + ": got " + run.out);
            else if (who == 1 && lf_line_breaks(run.out) != "started\n")
                problems[who].push_back(tag + ": got " + run.out);
        }
    };
    std::thread a(runs, 0), b(runs, 1);
    go = true;
    a.join();
    b.join();
    for (const auto& p : problems)
        EXPECT_EQ(p, std::vector<std::string>{});
}

TEST(Process, ExitCodesComeBack) {
    for (int code : {0, 1, 42}) {
        EnvGuard exit("FAKE_EXIFTOOL_EXIT", std::to_string(code));
        CapturedRun run = run_fake_exiftool();
        EXPECT_EQ(run.exit_code, code);
        EXPECT_EQ(run_and_wait({tool_path("fake_exiftool")}), code);
    }
}

TEST(Process, StandardInputIsTheNullDevice) {
    EnvGuard mode("FAKE_EXIFTOOL_MODE", "stdin");
    CapturedRun run = run_captured({tool_path("fake_exiftool")}, generous);
    EXPECT_EQ(lf_line_breaks(run.out), "stdin bytes: 0\n");
}

TEST(Process, RunAndWaitWaitsForTheEnd) {
    TempDir dir;
    EnvGuard mode("FAKE_EXIFTOOL_MODE", "sleep");
    EnvGuard secs("FAKE_EXIFTOOL_SLEEP", "1");
    EnvGuard log("FAKE_EXIFTOOL_LOG", dir.file("args.txt"));
    EnvGuard beat("FAKE_EXIFTOOL_BEAT", dir.file("beat"));
    EXPECT_EQ(run_and_wait({tool_path("fake_exiftool"), "one", "two words"}), 0);
    EXPECT_EQ(read_file(dir.file("args.txt")), "one\ntwo words\n");
    EXPECT_GT(beats(dir.file("beat")), 0u);
    expect_stopped(dir.file("beat")); // it had ended, not merely been left behind
}

TEST(Process, FailureToStartIsAProgramStartError) {
    TempDir dir;
    std::string not_a_program = dir.file("not_a_program" + std::string(executable_suffix()));
    write_file(not_a_program, "just text\n");
    // Found only through the search path, which is never consulted.
    std::string on_path_only = "ombrant_on_path_only" + std::string(executable_suffix());
    copy_file_with_mode(tool_path("print_args"), dir.file(on_path_only));
    EnvGuard path("PATH", dir.path);

    for (const std::string& program : {dir.file("missing" + std::string(executable_suffix())),
                                       dir.path, not_a_program, on_path_only}) {
        SCOPED_TRACE(program);
        try {
            run_captured({program, "x"}, generous);
            ADD_FAILURE() << "run_captured started it";
        } catch (const ProgramStartError& e) {
            EXPECT_EQ(e.filename, program);
            // The system's texts come with their inserts filled ("Bad EXE format for %1.").
            EXPECT_EQ(e.description.find('%'), std::string::npos) << e.text;
        }
        EXPECT_THROW(run_and_wait({program}), ProgramStartError);
    }
    EXPECT_THROW(run_captured({}, generous), SystemError);
}

} // namespace
} // namespace ombrant
