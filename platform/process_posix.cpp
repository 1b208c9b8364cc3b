#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/failure.h"
#include "platform/os_handle.h"
#include "platform/process.h"

extern char** environ;

namespace ombrant {

namespace {

struct FileActions {
    posix_spawn_file_actions_t fa;
    FileActions() { posix_spawn_file_actions_init(&fa); }
    ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

struct SpawnAttr {
    posix_spawnattr_t attr;
    SpawnAttr() { posix_spawnattr_init(&attr); }
    ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

// A pipe whose ends are above the standard descriptors and closed on exec, so the
// child keeps only what the file actions give it.
void make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
    // Close-on-exec from the start, so a child started meanwhile by another thread
    // cannot inherit this run's pipe and keep it open.
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) throw errno_error(errno);
    UniqueFd r(p[0]), w(p[1]);
    for (UniqueFd* f : {&r, &w}) {
        if (f->get() >= 3) continue;
        int moved = ::fcntl(f->get(), F_DUPFD_CLOEXEC, 3);
        if (moved < 0) throw errno_error(errno);
        f->reset(moved);
    }
    read_end = std::move(r);
    write_end = std::move(w);
}

// Starts the child. With out/err given, its standard output and error go there; else
// they are the parent's own. own_group puts it in a new process group, so a kill
// reaches whatever it started too.
pid_t spawn(const std::vector<std::string>& argv, int out, int err, bool own_group,
            const std::string& working_dir = {}) {
    if (argv.empty()) throw errno_error(EINVAL);
    FileActions fa;
    if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&fa.fa, working_dir.c_str());
    posix_spawn_file_actions_addopen(&fa.fa, 0, "/dev/null", O_RDONLY, 0);
    if (out >= 0) posix_spawn_file_actions_adddup2(&fa.fa, out, 1);
    if (err >= 0) posix_spawn_file_actions_adddup2(&fa.fa, err, 2);

    SpawnAttr sa;
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t none, defaults;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&sa.attr, &none);
    // A parent that ignores SIGPIPE would otherwise pass that on.
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&sa.attr, &defaults);
    if (own_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&sa.attr, 0);
    }
    posix_spawnattr_setflags(&sa.attr, flags);

    std::vector<char*> cargv;
    for (const auto& a : argv)
        cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn, not posix_spawnp: argv[0] is the program file, never looked up.
    int rc = ::posix_spawn(&pid, argv[0].c_str(), &fa.fa, &sa.attr, cargv.data(), environ);
    if (rc != 0) throw ProgramStartError(errno_error(rc, argv[0]));
    return pid;
}

int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return -1;
}

// Waits for the child; with a deadline, gives up at it and returns false.
bool wait_child(pid_t pid, int& status,
                std::optional<std::chrono::steady_clock::time_point> deadline) {
    for (;;) {
        pid_t r = ::waitpid(pid, &status, deadline ? WNOHANG : 0);
        if (r == pid) return true;
        if (r < 0) {
            if (errno == EINTR) continue;
            throw errno_error(errno);
        }
        if (std::chrono::steady_clock::now() >= *deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace

std::string_view executable_suffix() {
    return "";
}

int run_and_wait(const std::vector<std::string>& argv) {
    pid_t pid = spawn(argv, -1, -1, false);
    int status = 0;
    wait_child(pid, status, std::nullopt);
    return exit_code_of(status);
}

void start_detached(const std::vector<std::string>& argv) {
    spawn(argv, -1, -1, true);
}

namespace {

// The child of a captured run and its process group: whatever happens, neither the
// child nor anything it started is left running behind us.
struct ChildGroup {
    pid_t pid;
    bool reaped = false;
    int status = 0;

    explicit ChildGroup(pid_t p) : pid(p) {}
    ChildGroup(const ChildGroup&) = delete;
    ChildGroup& operator=(const ChildGroup&) = delete;
    ~ChildGroup() {
        if (reaped) return;
        end_group();
        reap();
    }
    void end_group() const {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    }
    void reap() {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        reaped = true;
    }
    // Whether the child has ended, without collecting it: its group stays ours to end.
    bool exited() const {
        siginfo_t info{};
        for (;;) {
            int r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
            if (r == 0) return info.si_pid == pid;
            if (errno != EINTR) throw errno_error(errno);
        }
    }
};

// The read ends of the child's two outputs, drained into the run's sinks.
struct OutputPipes {
    UniqueFd ends[2];
    OutputSink sinks[2];
    char buf[65536];

    OutputPipes(CapturedRun& run, std::size_t keep)
        : sinks{{run.out, run.out_dropped, keep}, {run.err, run.err_dropped, keep}} {}

    // Reads what the pipe holds now, up to budget bytes; closes it once it has ended.
    void read_ready(int i, std::size_t budget) {
        while (budget > 0) {
            ssize_t got = ::read(ends[i].get(), buf, std::min(sizeof buf, budget));
            if (got > 0) {
                sinks[i].add(buf, static_cast<std::size_t>(got));
                budget -= static_cast<std::size_t>(got);
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            ends[i].reset(); // the end, or a failure that no read will mend
            return;
        }
    }

    // Waits up to turn_ms for output and drains what came.
    void drain_for(int turn_ms) {
        pollfd fds[2];
        int which[2];
        nfds_t n = 0;
        for (int i = 0; i < 2; ++i)
            if (ends[i].valid()) {
                which[n] = i;
                fds[n++] = pollfd{ends[i].get(), POLLIN, 0};
            }
        int ready = ::poll(fds, n, turn_ms);
        if (ready < 0) {
            if (errno == EINTR) return;
            throw errno_error(errno);
        }
        for (nfds_t i = 0; i < n; ++i)
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) read_ready(which[i], SIZE_MAX);
    }
};

// Starts the child with its outputs into pipes whose read ends go to pipes.
pid_t spawn_captured(const std::vector<std::string>& argv, const std::string& working_dir,
                     OutputPipes& pipes) {
    UniqueFd out_w, err_w;
    make_pipe(pipes.ends[0], out_w);
    make_pipe(pipes.ends[1], err_w);
    for (const UniqueFd& f : pipes.ends)
        if (::fcntl(f.get(), F_SETFL, ::fcntl(f.get(), F_GETFL) | O_NONBLOCK) != 0)
            throw errno_error(errno);
    // The write ends close on return: only the child may hold them, or the reads would
    // never see an end.
    return spawn(argv, out_w.get(), err_w.get(), true, working_dir);
}

} // namespace

CapturedRun run_captured(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                         std::size_t keep, const std::string& working_dir) {
    using clock = std::chrono::steady_clock;
    CapturedRun run;
    OutputPipes pipes(run, keep);
    ChildGroup child(spawn_captured(argv, working_dir, pipes));

    const auto deadline = clock::now() + limit;
    while (!child.exited()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0) {
            child.end_group();
            child.reap();
            CapturedRun killed;
            killed.timed_out = true;
            return killed;
        }
        // Short turns, so that the child's end is seen soon even while something it
        // started keeps the pipes open.
        pipes.drain_for(static_cast<int>(std::min<long long>(left.count() + 1, 20)));
    }
    // The child has ended: what it wrote is in the pipes now. Something it started may
    // hold them and go on writing, so one pipe's worth more is all that is taken.
    for (int i = 0; i < 2; ++i)
        if (pipes.ends[i].valid()) pipes.read_ready(i, 1 << 20);
    child.end_group();
    child.reap();
    run.exit_code = exit_code_of(child.status);
    return run;
}

} // namespace ombrant
