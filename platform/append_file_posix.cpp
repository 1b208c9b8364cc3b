#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/append_file.h"
#include "platform/failure.h"

namespace ombrant {

UniqueFd open_own_file(const std::string& path, int flags, mode_t mode); // files_posix.cpp

void AppendFile::open(const std::string& path) {
    close();
    handle_ = open_own_file(path, O_WRONLY | O_APPEND | O_CREAT, 0666);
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
    return ::fstat(handle_.get(), &by_fd) == 0 && ::lstat(path.c_str(), &by_path) == 0 &&
           by_fd.st_dev == by_path.st_dev && by_fd.st_ino == by_path.st_ino;
}

void AppendFile::close() {
    handle_.reset();
}

} // namespace ombrant
