#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/failure.h"
#include "tests/support/file_stamps.h"

namespace ombrant {

void set_mtime(const std::string& path, std::int64_t mtime) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = mtime / 1000000000LL;
    times[1].tv_nsec = mtime % 1000000000LL;
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw errno_error(errno, path);
}

bool accessible_to_this_user_alone(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

} // namespace ombrant
