// Child processes, started from an argument vector (never through a shell), with
// standard input from the null device.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/failure.h"

namespace ombrant {

// A program that could not be started (missing, not executable, not a program): a
// system error of the start, never a file held by another program, whatever its code.
struct ProgramStartError : SystemError {
    explicit ProgramStartError(SystemError e) : SystemError(std::move(e)) {}
};

// Starts argv[0] with the given arguments, leaves its outputs alone and waits for it
// without a time limit. Returns its exit code. argv[0] is the program file itself: the
// search path is never consulted. Failure to start throws SystemError.
//
// Exit codes: the program's own status; on POSIX a child ended by a signal gives the
// signal number negated; on Windows the 32-bit exit code reinterpreted as int. Every
// function here that starts a program throws ProgramStartError when it cannot.
int run_and_wait(const std::vector<std::string>& argv);

// How much of each output a captured run keeps: enough for any message worth reading.
inline constexpr std::size_t CAPTURE_KEEP_BYTES = 64 * 1024;

struct CapturedRun {
    bool timed_out = false; // killed after the time limit; exit_code is then meaningless
    int exit_code = 0;
    std::string out;               // raw bytes of standard output: the first `keep` of them
    std::string err;               // raw bytes of standard error: the first `keep` of them
    std::uint64_t out_dropped = 0; // bytes read beyond those and not kept
    std::uint64_t err_dropped = 0;
};

// Starts argv[0] and drains both outputs while it runs, keeping the first `keep` bytes
// of each and dropping the rest, so that memory stays flat whatever the child prints.
// The run ends when the child has ended and what it wrote before has been read; then
// whatever it started itself and left behind (holding the pipes, say) is ended too. A
// child that outlives the limit is killed with all it started, and the output of a
// killed run is discarded. On Windows no console window is shown for it, and it gets no
// handle but its own standard ones. Failure to start throws ProgramStartError. With
// working_dir set, the child starts in that folder; argv[0] must then be absolute.
CapturedRun run_captured(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                         std::size_t keep = CAPTURE_KEEP_BYTES,
                         const std::string& working_dir = {});

// Keeps the first `keep` bytes it is given in text and counts the others in dropped.
struct OutputSink {
    std::string& text;
    std::uint64_t& dropped;
    std::size_t keep;
    void add(const char* data, std::size_t n);
};

// Starts argv[0] and returns at once; the program runs on by itself, in a process group
// of its own, with its outputs left alone. Failure to start throws SystemError. On POSIX
// the child is reaped only when this process ends: for programs that end soon after.
void start_detached(const std::vector<std::string>& argv);

// ".exe" on Windows, empty elsewhere: the suffix of a program file's name.
std::string_view executable_suffix();

// The command line that hands argv to a Windows program so that both CommandLineToArgvW
// and the C runtime give back every element unchanged. argv[0] is quoted as a program
// name (it may not hold a double quote); an empty argv gives an empty text.
std::string windows_command_line(const std::vector<std::string>& argv);

// argv[0] as the C runtime gives it, then command_line_arguments (platform/environment.h).
std::vector<std::string> program_arguments(int argc, char** argv);

} // namespace ombrant
