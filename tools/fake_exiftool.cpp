// A stand-in for ExifTool in the failure modes the real one cannot be made to show on
// demand. What a run does is chosen through the environment:
//   FAKE_EXIFTOOL_MODE   ok (default): a line on standard output, exit 0
//                        exit1: a warning on standard error, exit 1
//                        flood: FAKE_EXIFTOOL_BYTES (default 4 MiB) on each output,
//                               written in turns, so a reader of one pipe alone stalls
//                        badutf8: output that is not UTF-8
//                        blank: only blank lines on standard output
//                        sleep: a line on standard output, then runs for
//                               FAKE_EXIFTOOL_SLEEP seconds (default 60), appending a
//                               byte to FAKE_EXIFTOOL_BEAT every 20 ms when it is set
//                        launcher: runs itself in sleep mode as a child and waits for
//                               it, as a launcher program does
//                        stdin: reads standard input to its end and tells how much came
//   FAKE_EXIFTOOL_EXIT   exit code instead of the mode's own
//   FAKE_EXIFTOOL_LOG    file that receives the arguments after the program name, one
//                        per line (LF)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"

using namespace ombrant;

namespace {

void put(FILE* f, const std::string& bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fflush(f);
}

long long env_number(const char* name, long long fallback) {
    auto v = get_env(name);
    if (!v || v->empty()) return fallback;
    return std::atoll(v->c_str());
}

// A reader holding the file at that moment must not end the run: a missed beat is fine.
void beat(const std::string& file) {
    try {
        std::string so_far = path_exists(file) ? read_file(file) : std::string();
        write_file(file, so_far + ".");
    } catch (const std::exception&) {
    }
}

} // namespace

int run(int argc, char** argv) {
    if (auto log = get_env("FAKE_EXIFTOOL_LOG"); log && !log->empty()) {
        std::string text;
        for (const auto& arg : command_line_arguments(argc, argv))
            text += arg + "\n";
        write_file(*log, text);
    }
    std::string mode = get_env("FAKE_EXIFTOOL_MODE").value_or("ok");
    int code = 0;
    if (mode == "ok") {
        put(stdout, "    1 image files updated\n");
    } else if (mode == "exit1") {
        put(stderr, "Warning: [minor] Fake warning - image.tif\n");
        code = 1;
    } else if (mode == "flood") {
        long long total = env_number("FAKE_EXIFTOOL_BYTES", 4 << 20);
        const std::string out_chunk(65536, 'o'), err_chunk(65536, 'e');
        for (long long done = 0; done < total;) {
            size_t n = static_cast<size_t>(std::min<long long>(65536, total - done));
            std::fwrite(err_chunk.data(), 1, n, stderr);
            std::fwrite(out_chunk.data(), 1, n, stdout);
            done += static_cast<long long>(n);
        }
        std::fflush(stdout);
        std::fflush(stderr);
    } else if (mode == "badutf8") {
        put(stdout, "caf\xe9 \xff ok\rnext\n"); // a lone CR too
        put(stderr, "bad \xc3( byte\n");
    } else if (mode == "blank") {
        put(stdout, "\n   \r\n\t\n");
    } else if (mode == "sleep") {
        put(stdout, "started\n");
        auto beat_file = get_env("FAKE_EXIFTOOL_BEAT").value_or("");
        auto end = std::chrono::steady_clock::now() +
                   std::chrono::seconds(env_number("FAKE_EXIFTOOL_SLEEP", 60));
        while (std::chrono::steady_clock::now() < end) {
            if (!beat_file.empty()) beat(beat_file);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    } else if (mode == "launcher") {
        set_env("FAKE_EXIFTOOL_MODE", "sleep");
        unset_env("FAKE_EXIFTOOL_LOG");
        std::string self =
            path_join(program_dir(), "fake_exiftool" + std::string(executable_suffix()));
        code = run_and_wait({self});
    } else if (mode == "stdin") {
        char buf[4096];
        size_t total = 0, n;
        while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0)
            total += n;
        put(stdout, "stdin bytes: " + std::to_string(total) + "\n");
    } else {
        put(stderr, "fake_exiftool: unknown mode " + mode + "\n");
        code = 2;
    }
    return static_cast<int>(env_number("FAKE_EXIFTOOL_EXIT", code));
}

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        put(stderr, std::string("fake_exiftool: ") + e.what() + "\n");
        return 3;
    }
}
