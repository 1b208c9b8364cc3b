// Runs a program as a power cut would meet it, for the kill tests: the program starts in
// a session of its own, and at a chosen moment it is stopped and killed together with
// every process it started (plug-in, ExifTool). The moment is a given time after the
// N-th occurrence of a given event, or a time after the start; without either, the
// program runs to its end. Whatever it leaves behind is collected, so no orphan goes on
// writing. The events are the file events of the watched folders and the records that
// the program appends to a watched log, each as "RECORD <level> <message's head>" (the
// message up to its first ':' or '(', so that no path or figure is in it).
//
//   kill_driver [--env NAME=VALUE | --env NAME]... [--watch FOLDER]... [--log FILE]
//               [--kill-on "EVENT" [--occurrence N] [--delay-us D]]
//               [--kill-after-us T] -- PROGRAM [ARGUMENT]...
//
// --env sets a variable for the program (a bare NAME removes it). Prints one line per
// event seen, "event <n> <microseconds> <what> <file>" or "event <n> <microseconds>
// RECORD <level> <head>", then either
// "exited <code> <microseconds>" or "killed <microseconds>", then "reaped" once no
// process of the run is left. Exit status: 0 when it ran as asked, 2 on a usage error
// or a failure of its own (with a message on stderr).

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/failure.h"
#include "platform/files.h"
#include "platform/process.h"
#include "tests/support/process_tree.h"

namespace ombrant {
namespace {

struct Options {
    std::vector<std::string> env, watch, argv;
    std::optional<std::string> kill_on, log;
    long occurrence = 1;
    long long delay_us = 0;
    std::optional<long long> kill_after_us;
};

Options parse(const std::vector<std::string>& args) {
    Options o;
    size_t i = 1;
    auto value = [&](const std::string& flag) -> const std::string& {
        if (i + 1 >= args.size()) throw std::runtime_error(flag + " needs a value");
        return args[++i];
    };
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            o.argv.assign(args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        }
        if (a == "--env")
            o.env.push_back(value(a));
        else if (a == "--watch")
            o.watch.push_back(value(a));
        else if (a == "--log")
            o.log = value(a);
        else if (a == "--kill-on")
            o.kill_on = value(a);
        else if (a == "--occurrence")
            o.occurrence = std::stol(value(a));
        else if (a == "--delay-us")
            o.delay_us = std::stoll(value(a));
        else if (a == "--kill-after-us")
            o.kill_after_us = std::stoll(value(a));
        else
            throw std::runtime_error("unknown option " + a);
    }
    if (o.argv.empty()) throw std::runtime_error("no program given after --");
    return o;
}

// The records a log gains: polled by size, so that a record is seen as soon as it is
// written wherever folder notices come late (wine batches them).
struct LogWatch {
    std::string path;
    std::uint64_t size = 0;
    size_t done = 0; // bytes of whole lines already read
    std::vector<std::string> pending;

    std::optional<std::string> next() {
        if (pending.empty() && !path.empty() && is_file(path)) {
            std::uint64_t now = file_status(path).size;
            if (now != size) {
                size = now;
                std::string text = read_file(path);
                if (text.size() < done) done = 0; // begun afresh
                for (size_t end; (end = text.find('\n', done)) != std::string::npos;
                     done = end + 1) {
                    std::string line = text.substr(done, end - done);
                    if (std::optional<std::string> r = record_head(line)) pending.push_back(*r);
                }
            }
        }
        if (pending.empty()) return std::nullopt;
        std::string first = pending.front();
        pending.erase(pending.begin());
        return first;
    }

    // "<date> <time> [LEVEL] message" as "RECORD LEVEL head"; nothing for a line that
    // goes on a record (a message of several lines).
    static std::optional<std::string> record_head(std::string line) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] < '0' || line[0] > '9') return std::nullopt;
        size_t open = line.find(" [");
        size_t close = line.find("] ", open == std::string::npos ? 0 : open);
        if (open == std::string::npos || close == std::string::npos || open > 40)
            return std::nullopt;
        std::string message = line.substr(close + 2);
        message = message.substr(0, message.find_first_of(":("));
        while (!message.empty() && message.back() == ' ')
            message.pop_back();
        return "RECORD " + line.substr(open + 2, close - open - 2) + " " + message;
    }
};

int drive(const Options& o) {
    using clock = std::chrono::steady_clock;
    using us = std::chrono::microseconds;
    adopt_orphans();
    FolderWatch watch(o.watch);
    LogWatch log;
    log.path = o.log.value_or("");
    const auto start = clock::now();
    ProcessTree tree = start_process_tree(o.argv, o.env);
    auto elapsed = [&] { return std::chrono::duration_cast<us>(clock::now() - start).count(); };

    long events = 0, seen = 0;
    std::optional<long long> deadline = o.kill_after_us;
    for (;;) {
        if (deadline && elapsed() >= *deadline) break;
        // Short waits, so the program's end and the kill time are both noticed promptly.
        long long wait = 2000;
        if (deadline) wait = std::max(0LL, std::min(wait, *deadline - elapsed()));
        std::optional<std::string> e = log.next();
        if (!e && o.watch.empty())
            std::this_thread::sleep_for(us(wait));
        else if (!e)
            e = watch.next(us(wait));
        if (e) {
            ++events;
            std::printf("event %ld %lld %s\n", events, static_cast<long long>(elapsed()),
                        e->c_str());
            if (o.kill_on && *e == *o.kill_on && ++seen == o.occurrence) {
                long long at = elapsed() + o.delay_us;
                deadline = deadline ? std::min(*deadline, at) : at;
            }
            continue;
        }
        if (std::optional<int> code = reap_until_leader(tree, us(0))) {
            std::printf("exited %d %lld\n", *code, static_cast<long long>(elapsed()));
            reap_all_children();
            std::printf("reaped\n");
            return 0;
        }
    }
    long long at = elapsed();
    kill_process_tree(tree);
    std::printf("killed %lld\n", at);
    reap_all_children();
    std::printf("reaped\n");
    return 0;
}

} // namespace
} // namespace ombrant

int main(int argc, char** argv) {
    try {
        return ombrant::drive(ombrant::parse(ombrant::program_arguments(argc, argv)));
    } catch (const std::exception& e) {
        std::cerr << "kill_driver: " << e.what() << "\n";
        return 2;
    }
}
