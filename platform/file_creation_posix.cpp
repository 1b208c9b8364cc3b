#include <cerrno>
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/failure.h"
#include "platform/file_creation.h"
#include "platform/files.h"
#include "platform/os_handle.h"

namespace ombrant {

void write_all(int fd, std::string_view bytes, const std::string& path); // files_posix.cpp

namespace {

UniqueFd open_new(const std::string& path, int access) {
    // O_EXCL fails on any entry of that name, a link (even one to nowhere) included.
    UniqueFd fd(::open(path.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.valid()) throw errno_error(errno, path);
    return fd;
}

} // namespace

void write_new_file(const std::string& path, std::string_view bytes) {
    UniqueFd out = open_new(path, O_WRONLY);
    write_all(out.get(), bytes, path);
    out.close(path);
}

std::filebuf create_new_filebuf(const std::string& path) {
    UniqueFd fd = open_new(path, O_RDWR);
    // The library's own file buffer over our descriptor, which it then owns and closes.
    __gnu_cxx::stdio_filebuf<char> adopted(fd.get(), std::ios_base::in | std::ios_base::out |
                                                         std::ios_base::binary);
    if (!adopted.is_open()) throw errno_error(errno ? errno : EINVAL, path);
    fd.release();
    std::filebuf file;
    static_cast<std::filebuf&>(file) = std::move(static_cast<std::filebuf&>(adopted));
    return file;
}

bool link_file(const std::string& src, const std::string& dst) {
    struct stat st, dst_st;
    if (::stat(src.c_str(), &st) != 0) throw errno_error(errno, src);
    // Already a name of it (left by an interrupted run, or src itself): nothing to do,
    // and removing it could lose the file.
    if (::lstat(dst.c_str(), &dst_st) == 0 && dst_st.st_dev == st.st_dev &&
        dst_st.st_ino == st.st_ino)
        return true;
    remove_entry(dst);
    // linkat never replaces an entry, so nothing is written through one.
    return ::linkat(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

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

} // namespace ombrant
