#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/exclusive.h"
#include "platform/failure.h"

namespace ombrant {

bool rename_no_replace(const std::string& src, const std::string& dst) {
    if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS) throw errno_error(errno, src, dst);
    // A file system without that flag: a second name, then the first one dropped.
    if (::link(src.c_str(), dst.c_str()) != 0) {
        if (errno == EEXIST) return false;
        throw errno_error(errno, src, dst);
    }
    if (::unlink(src.c_str()) != 0) throw errno_error(errno, src);
    return true;
}

std::optional<FileLock> FileLock::try_acquire(const std::string& path) {
    for (;;) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) throw errno_error(errno, path);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int err = errno;
            ::close(fd);
            if (err == EWOULDBLOCK || err == EINTR) return std::nullopt;
            throw errno_error(err, path);
        }
        // The holder before us may have removed the file between our open and our lock:
        // then this lock is on a file nobody else will find, so start again.
        struct stat by_fd, by_path;
        if (::fstat(fd, &by_fd) == 0 && ::stat(path.c_str(), &by_path) == 0 &&
            by_fd.st_dev == by_path.st_dev && by_fd.st_ino == by_path.st_ino) {
            FileLock lock;
            lock.handle_ = fd;
            lock.path_ = path;
            return lock;
        }
        ::close(fd);
    }
}

void FileLock::release() {
    if (handle_ == -1) return;
    // Removed while still held, so a waiting process finds the name free or its own.
    ::unlink(path_.c_str());
    ::close(static_cast<int>(handle_));
    handle_ = -1;
}

} // namespace ombrant
