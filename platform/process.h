// Child processes, started from an argument vector (never through a shell), with
// standard input from the null device.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace ombrant {

// Starts argv[0] with the given arguments, leaves its outputs alone and waits for it
// without a time limit. Returns its exit code. Failure to start throws SystemError.
int run_and_wait(const std::vector<std::string>& argv);

struct CapturedRun {
    bool timed_out = false;  // killed after the time limit; exit_code is then meaningless
    int exit_code = 0;
    std::string out;  // raw bytes of standard output
    std::string err;  // raw bytes of standard error
};

// Starts argv[0], drains both outputs while it runs, and kills it when it outlives the
// limit. On Windows no console window is shown for it. Failure to start throws SystemError.
CapturedRun run_captured(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

} // namespace ombrant
