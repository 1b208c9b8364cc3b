#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "platform/environment.h"
#include "platform/failure.h"
#include "platform/os_handle.h"
#include "platform/shell.h"

namespace ombrant {

namespace {

// The program file that the search path gives for name, like execvp would pick it.
std::string find_on_path(const std::string& name) {
    std::string search = get_env("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    size_t start = 0;
    while (start <= search.size()) {
        size_t end = search.find(':', start);
        if (end == std::string::npos) end = search.size();
        std::string dir = search.substr(start, end - start);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    throw errno_error(ENOENT, name);
}

// Starts the program detached: a short-lived middle process starts it in a session of
// its own and ends at once, so nothing is left for us to wait for. An exec failure comes
// back through a close-on-exec pipe. Between fork and exec only async-signal-safe calls
// are made, since the toolkit runs threads of its own.
void start_detached(const std::string& program, const std::string& argument) {
    const std::string file = find_on_path(program);
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()),
                            nullptr};
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) throw errno_error(errno);
    UniqueFd report_r(report[0]), report_w(report[1]);
    pid_t middle = ::fork();
    if (middle < 0) throw errno_error(errno);
    if (middle == 0) {
        // Here the owners are never destroyed: the process ends with _exit.
        ::close(report_r.get());
        ::setsid();
        pid_t child = ::fork();
        if (child < 0) {
            int e = errno;
            (void)!::write(report_w.get(), &e, sizeof e);
            ::_exit(1);
        }
        if (child == 0) {
            int null = ::open("/dev/null", O_RDONLY);
            if (null >= 0) ::dup2(null, 0);
            ::execve(file.c_str(), argv.data(), environ);
            int e = errno;
            (void)!::write(report_w.get(), &e, sizeof e);
            ::_exit(127);
        }
        ::_exit(0);
    }
    report_w.reset();
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    int child_errno = 0;
    ssize_t got;
    do {
        got = ::read(report_r.get(), &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof child_errno)) throw errno_error(child_errno, file);
}

} // namespace

void open_with_default_app(const std::string& path) {
    start_detached("xdg-open", path);
}

void open_url(const std::string& url) {
    start_detached("xdg-open", url);
}

std::string text_viewer_program() {
    return "xdg-open";
}

void start_text_viewer(const std::string& path) {
    start_detached(text_viewer_program(), path);
}

} // namespace ombrant
