#include <cerrno>
#include <climits>
#include <cstdlib>
#include <unistd.h>

#include "platform/environment.h"
#include "platform/failure.h"
#include "platform/files.h"

namespace ombrant {

std::optional<std::string> get_env(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

void set_env(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
}

void unset_env(const std::string& name) {
    ::unsetenv(name.c_str());
}

std::string program_dir() {
    char buf[PATH_MAX + 1];
    ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0) return current_dir();
    return path_parent(std::string(buf, static_cast<size_t>(n)));
}

std::string fallback_data_base() {
    if (auto x = get_env("XDG_DATA_HOME"); x && !x->empty()) return *x;
    if (auto h = get_env("HOME"); h && !h->empty())
        return path_join(path_join(*h, ".local"), "share");
    return {};
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    return args;
}

std::string current_dir() {
    char buf[PATH_MAX + 1];
    if (!::getcwd(buf, sizeof buf)) throw errno_error(errno);
    return buf;
}

} // namespace ombrant
