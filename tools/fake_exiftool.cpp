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
//                        orphan: starts itself in sleep mode as a child that keeps its
//                               outputs, waits for that child's first beat in
//                               FAKE_EXIFTOOL_BEAT, then prints a line and exits 0 while
//                               the child runs on
//                        stdin: reads standard input to its end and tells how much came
//                        empty_jpeg, cut_jpeg: as ok, but a JPEG named last is left
//                               empty, or cut to half its length, and the exit is still 0,
//                               as a copy that went wrong without saying so
//   FAKE_EXIFTOOL_EXIT   exit code instead of the mode's own
//   FAKE_EXIFTOOL_LEAVE  when set, first makes "{last argument}_exiftool_tmp", as ExifTool
//                        makes its copy of the file it writes, and leaves it there
//   FAKE_EXIFTOOL_LOG    file that receives the arguments the run acts on, one per line
//                        (LF): the arguments after the program name, with "-@ FILE"
//                        replaced by the arguments in FILE and "-charset filename=..."
//                        taken as the instruction it is
//   FAKE_EXIFTOOL_RECORD file that gets appended, per run, what arrived as ExifTool sees
//                        it: "run", one "argv ARG" line per argument of the byte-string
//                        argv (on Windows in the ANSI code page, shown as UTF-8), one
//                        "argfile LINE" line per line of a "-@" file, and for a "-config"
//                        path "config PATH opened" or "config PATH not opened" (opened
//                        as ExifTool does, with the C runtime's fopen), or "config not
//                        first" when it is not the first argument (ExifTool ignores it)
//
// Like ExifTool, it opens the "-@" file and the "-config" file by the bytes it received,
// and reads file names in the argument file as the "-charset filename=" setting says
// (UTF-8, or else the ANSI code page).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/append_file.h"
#include "platform/code_page.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"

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
// Appended, never rewritten, so a reader never meets the file emptied between beats.
void beat(const std::string& file) {
    try {
        AppendFile out;
        out.open(file);
        out.write(".");
    } catch (const std::exception&) {
    }
}

bool has_beaten(const std::string& file) {
    try {
        return path_exists(file) && file_status(file).size > 0;
    } catch (const std::exception&) {
        return false;
    }
}

void append(const std::string& file, const std::string& text) {
    std::string so_far = path_exists(file) ? read_file(file) : std::string();
    write_file(file, so_far + text);
}

bool can_open(const std::string& bytes) {
    FILE* f = std::fopen(bytes.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

// An argument file's lines as ExifTool reads them: a byte-order mark dropped, lines
// beginning with "#" and blank lines skipped, white space at the start trimmed.
std::vector<std::string> argfile_lines(const std::string& bytes, std::string& record) {
    std::vector<std::string> lines;
    size_t pos = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (pos < bytes.size()) {
        size_t end = bytes.find('\n', pos);
        if (end == std::string::npos) end = bytes.size();
        std::string line = bytes.substr(pos, end - pos);
        pos = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        record += "argfile " + line + "\n";
        if (!line.empty() && line[0] == '#') continue;
        size_t start = line.find_first_not_of(" \t\v\f\r");
        if (start == std::string::npos) continue;
        lines.push_back(line.substr(start));
    }
    return lines;
}

struct Received {
    std::vector<std::string> args; // the arguments acted on, UTF-8
    std::string record;
    bool failed = false;
};

Received receive(int argc, char** argv) {
    Received r;
    r.record = "run\n";
    std::vector<std::string> raw(argv + std::min(argc, 1), argv + argc);
    for (const auto& a : raw)
        r.record += "argv " + ansi_to_utf8(a) + "\n";
    // File names read through the argument file: bytes in the ANSI code page unless the
    // file-name charset says UTF-8.
    bool utf8_names = false;
    std::vector<std::string> from_file;
    for (size_t i = 0; i < raw.size(); ++i) {
        const std::string& a = raw[i];
        if (a == "-config" && i + 1 < raw.size()) {
            if (i != 0) r.record += "config not first\n";
            r.record += "config " + ansi_to_utf8(raw[i + 1]) +
                        (can_open(raw[i + 1]) ? " opened\n" : " not opened\n");
            r.args.push_back(a);
            r.args.push_back(ansi_to_utf8(raw[++i]));
        } else if (a == "-@" && i + 1 < raw.size()) {
            const std::string& name = raw[++i];
            FILE* f = std::fopen(name.c_str(), "rb");
            if (!f) {
                r.record += "argfile " + ansi_to_utf8(name) + " not opened\n";
                r.failed = true;
                continue;
            }
            std::string bytes;
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
                bytes.append(buf, n);
            std::fclose(f);
            for (auto& line : argfile_lines(bytes, r.record))
                from_file.push_back(std::move(line));
            from_file.push_back(std::string()); // marks the end of this file's arguments
        } else {
            r.args.push_back(ansi_to_utf8(a));
        }
    }
    // Placed where the "-@" stood is enough for these runs: it comes last or alone.
    std::vector<std::string> file_args;
    for (size_t i = 0; i < from_file.size(); ++i) {
        const std::string& a = from_file[i];
        if (a.empty()) continue;
        if (ascii_lower(a) == "-charset" && i + 1 < from_file.size() &&
            ascii_lower(from_file[i + 1]).rfind("filename=", 0) == 0) {
            utf8_names = ascii_lower(from_file[i + 1]) == "filename=utf8";
            ++i;
            continue;
        }
        file_args.push_back(a);
    }
    for (auto& a : file_args)
        r.args.push_back(utf8_names ? a : ansi_to_utf8(a));
    return r;
}

} // namespace

int run(int argc, char** argv) {
    Received received = receive(argc, argv);
    if (auto log = get_env("FAKE_EXIFTOOL_LOG"); log && !log->empty()) {
        std::string text;
        for (const auto& arg : received.args)
            text += arg + "\n";
        write_file(*log, text);
    }
    if (auto record = get_env("FAKE_EXIFTOOL_RECORD"); record && !record->empty())
        append(*record, received.record);
    if (received.failed) {
        put(stderr, "Error opening arg file\n");
        return 2;
    }
    if (get_env("FAKE_EXIFTOOL_LEAVE") && !received.args.empty())
        write_file(received.args.back() + "_exiftool_tmp", "half a copy");
    std::string mode = get_env("FAKE_EXIFTOOL_MODE").value_or("ok");
    int code = 0;
    if (mode == "ok") {
        put(stdout, "    1 image files updated\n");
    } else if (mode == "empty_jpeg" || mode == "cut_jpeg") {
        const std::string target = received.args.empty() ? "" : received.args.back();
        if (ascii_lower(target).ends_with(".jpg")) {
            std::string bytes = read_file(target);
            write_file(target, mode == "empty_jpeg" ? "" : bytes.substr(0, bytes.size() / 2));
        }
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
    } else if (mode == "orphan") {
        std::string beat_file = get_env("FAKE_EXIFTOOL_BEAT").value_or("");
        if (beat_file.empty()) throw std::runtime_error("orphan mode needs FAKE_EXIFTOOL_BEAT");
        set_env("FAKE_EXIFTOOL_MODE", "sleep");
        unset_env("FAKE_EXIFTOOL_LOG");
        std::string self =
            path_join(program_dir(), "fake_exiftool" + std::string(executable_suffix()));
        // Waited for on a thread that this process does not outlive: the child stays.
        std::thread([self] { run_and_wait({self}); }).detach();
        auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!has_beaten(beat_file) && std::chrono::steady_clock::now() < ceiling)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        put(stdout, "    1 image files updated\n");
        std::fflush(nullptr);
        std::_Exit(static_cast<int>(env_number("FAKE_EXIFTOOL_EXIT", 0)));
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
