#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/failure.h"
#include "platform/file_lock.h"

namespace ombrant {

UniqueFd open_own_file(const std::string& path, int flags, mode_t mode); // files_posix.cpp

namespace {

// Whether the entry at path is still the file fd has open.
bool still_at(int fd, const std::string& path) {
    struct stat by_fd, by_path;
    return ::fstat(fd, &by_fd) == 0 && ::lstat(path.c_str(), &by_path) == 0 &&
           by_fd.st_dev == by_path.st_dev && by_fd.st_ino == by_path.st_ino;
}

} // namespace

std::optional<FileLock> FileLock::try_acquire(const std::string& path) {
    for (;;) {
        UniqueFd fd = open_own_file(path, O_RDWR | O_CREAT, 0666);
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK || errno == EINTR) return std::nullopt;
            throw errno_error(errno, path);
        }
        // The holder before us may have removed the file between our open and our lock:
        // then this lock is on a file nobody else will find, so start again.
        if (still_at(fd.get(), path)) {
            FileLock lock;
            lock.handle_ = std::move(fd);
            lock.path_ = path;
            return lock;
        }
    }
}

void FileLock::release() {
    if (!handle_.valid()) return;
    // Removed while still held, so a waiting process finds the name free or its own.
    ::unlink(path_.c_str());
    handle_.reset();
}

} // namespace ombrant
