#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/failure.h"
#include "platform/files.h"
#include "tests/support/process_tree.h"

extern char** environ;

namespace ombrant {

namespace {

// The processes of one session that still run (ended ones, not yet collected, do not).
std::vector<pid_t> running_in_session(pid_t session) {
    std::vector<pid_t> found;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc) throw errno_error(errno, "/proc");
    while (dirent* e = ::readdir(proc.get())) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        std::string stat;
        try {
            stat = read_file("/proc/" + std::string(e->d_name) + "/stat");
        } catch (const SystemError&) {
            continue; // ended meanwhile
        }
        // "pid (name) state ppid pgrp session ...": the name may hold blanks and ')'.
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0, pgrp = 0, sid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d %d %d", &state, &ppid, &pgrp, &sid) != 4)
            continue;
        if (sid == session && state != 'Z' && state != 'X')
            found.push_back(static_cast<pid_t>(pid));
    }
    return found;
}

void pause_briefly() {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

} // namespace

bool process_tree_supported() {
    return true;
}

bool file_events_timely() {
    return true;
}

void adopt_orphans() {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) throw errno_error(errno);
}

ProcessTree start_process_tree(const std::vector<std::string>& argv,
                               const std::vector<std::string>& env_changes) {
    if (argv.empty()) throw errno_error(EINVAL);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    for (const std::string& change : env_changes) {
        std::string name = change.substr(0, change.find('='));
        std::erase_if(env, [&](const std::string& v) { return v.rfind(name + "=", 0) == 0; });
        if (change.find('=') != std::string::npos) env.push_back(change);
    }
    std::vector<char*> cenv, cargv;
    for (std::string& v : env)
        cenv.push_back(v.data());
    cenv.push_back(nullptr);
    for (const std::string& a : argv)
        cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t sa;
    posix_spawnattr_init(&sa);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&sa, &none);
    posix_spawnattr_setsigdefault(&sa, &defaults);
    posix_spawnattr_setflags(&sa,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, argv[0].c_str(), &fa, &sa, cargv.data(), cenv.data());
    posix_spawnattr_destroy(&sa);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw errno_error(rc, argv[0]);
    // Below this process's priority, which its children inherit: a kill timed from the
    // tree's own file events then comes promptly even on a busy machine.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), 10);
    return ProcessTree{pid};
}

void kill_process_tree(const ProcessTree& tree) {
    const pid_t sid = static_cast<pid_t>(tree.leader);
    // Freeze first, the leader before all, so that nothing starts or writes anything
    // more while the others are found; a process started meanwhile shows up in the
    // next round.
    ::kill(sid, SIGSTOP);
    std::vector<pid_t> seen;
    for (;;) {
        std::vector<pid_t> now = running_in_session(sid);
        bool grew = false;
        for (pid_t p : now)
            if (std::find(seen.begin(), seen.end(), p) == seen.end()) {
                ::kill(p, SIGSTOP);
                seen.push_back(p);
                grew = true;
            }
        if (!grew) break;
    }
    for (;;) {
        std::vector<pid_t> now = running_in_session(sid);
        if (now.empty()) break;
        for (pid_t p : now)
            ::kill(p, SIGKILL);
        pause_briefly();
    }
}

std::optional<int> reap_until_leader(const ProcessTree& tree, std::chrono::microseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(-1, &status, WNOHANG);
        if (r == static_cast<pid_t>(tree.leader)) {
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            if (WIFSIGNALED(status)) return -WTERMSIG(status);
            return -1;
        }
        if (r > 0) continue;
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) throw errno_error(errno);
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        pause_briefly();
    }
}

void reap_all_children() {
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(-1, &status, 0);
        if (r > 0) continue;
        if (errno == EINTR) continue;
        if (errno == ECHILD) return;
        throw errno_error(errno);
    }
}

FolderWatch::FolderWatch(const std::vector<std::string>& folders) {
    handle_.reset(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (!handle_.valid()) throw errno_error(errno);
    for (const std::string& f : folders)
        if (::inotify_add_watch(handle_.get(), f.c_str(),
                                IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                    IN_MOVED_TO | IN_DELETE | IN_ATTRIB) < 0)
            throw errno_error(errno, f);
}

FolderWatch::~FolderWatch() = default;

std::optional<std::string> FolderWatch::next(std::chrono::microseconds limit) {
    if (pending_.empty()) {
        pollfd p{handle_.get(), POLLIN, 0};
        timespec ts{static_cast<time_t>(limit.count() / 1000000),
                    static_cast<long>(limit.count() % 1000000) * 1000};
        int n = ::ppoll(&p, 1, &ts, nullptr);
        if (n < 0 && errno != EINTR) throw errno_error(errno);
        if (n <= 0) return std::nullopt;
        alignas(inotify_event) char buf[16384];
        ssize_t got = ::read(handle_.get(), buf, sizeof buf);
        if (got < 0) {
            if (errno == EAGAIN || errno == EINTR) return std::nullopt;
            throw errno_error(errno);
        }
        static const std::pair<std::uint32_t, const char*> words[] = {
            {IN_CREATE, "CREATE"},
            {IN_MODIFY, "MODIFY"},
            {IN_CLOSE_WRITE, "CLOSE_WRITE"},
            {IN_MOVED_FROM, "MOVED_FROM"},
            {IN_MOVED_TO, "MOVED_TO"},
            {IN_DELETE, "DELETE"},
            {IN_ATTRIB, "ATTRIB"}};
        for (ssize_t at = 0; at < got;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            std::string word = "OTHER";
            for (const auto& [mask, name] : words)
                if (e->mask & mask) word = name;
            pending_.push_back(word + " " + (e->len ? std::string(e->name) : std::string()));
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    std::string first = pending_.front();
    pending_.erase(pending_.begin());
    return first;
}

} // namespace ombrant
