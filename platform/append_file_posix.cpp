#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/append_file.h"
#include "platform/failure.h"

namespace ombrant {

void AppendFile::open(const std::string& path) {
    close();
    handle_.reset(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (!handle_.valid()) throw errno_error(errno, path);
}

bool AppendFile::write(std::string_view bytes) {
    if (!is_open()) return false;
    int fd = handle_.get();
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::optional<std::uint64_t> AppendFile::size() const {
    if (!is_open()) return std::nullopt;
    struct stat st;
    if (::fstat(handle_.get(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

bool AppendFile::is_at(const std::string& path) const {
    if (!is_open()) return false;
    struct stat by_fd, by_path;
    return ::fstat(handle_.get(), &by_fd) == 0 && ::stat(path.c_str(), &by_path) == 0 &&
           by_fd.st_dev == by_path.st_dev && by_fd.st_ino == by_path.st_ino;
}

void AppendFile::close() {
    handle_.reset();
}

// POSIX has no mandatory sharing locks: nothing to hold.
ExclusiveHold::ExclusiveHold(const std::string&, bool) {}
void ExclusiveHold::release() {
    handle_.reset();
}
bool ExclusiveHold::supported() {
    return false;
}

} // namespace ombrant
