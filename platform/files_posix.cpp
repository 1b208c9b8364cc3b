#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <stop_token>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "platform/environment.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/files_detail.h"
#include "platform/os_handle.h"

namespace ombrant {

char path_separator() {
    return '/';
}
const char* all_files_pattern() {
    return "*";
}
std::filesystem::path os_path(std::string_view utf8) {
    return to_fs(utf8);
}

bool is_path_separator(char c) {
    return c == '/';
}
SystemError same_file_error(const std::string& src, const std::string& dst); // files.cpp
SystemError not_a_regular_file(const std::string& path);                     // files.cpp
// Opens a regular file of the program's own, as read_own_file does; also for the log.
UniqueFd open_own_file(const std::string& path, int flags, mode_t mode);
// Writes every byte to fd; throws SystemError naming path.
void write_all(int fd, std::string_view bytes, const std::string& path);

namespace {

std::int64_t mtime_ns(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

} // namespace

void write_all(int fd, std::string_view bytes, const std::string& path) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw errno_error(errno, path);
        }
        done += static_cast<size_t>(n);
    }
}

namespace {

// Copies every byte of in to out. The kernel's own copy first: no trip through our
// memory, and a clone of the extents where the file system shares them (Btrfs, XFS).
// Read and write where it cannot (another file system, an old kernel).
// Copies in to out inside the kernel. False, with both back at their first byte, where
// the kernel cannot copy between these two files (another volume, a file system without
// the call): the caller copies through memory then.
bool copy_in_kernel(int in, int out, const std::string& src, const std::string& dst) {
    for (;;) {
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        if (n == 0) return true;
        if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) throw errno_error(errno, dst);
        if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL &&
            errno != EPERM)
            throw errno_error(errno, src);
        // Starting over from the first byte is right whatever was copied before.
        if (::lseek(in, 0, SEEK_SET) != 0 || ::lseek(out, 0, SEEK_SET) != 0)
            throw errno_error(errno, src);
        return false;
    }
}

void copy_bytes(int in, int out, const std::string& src, const std::string& dst) {
    if (copy_in_kernel(in, out, src, dst)) return;
    std::unique_ptr<char[]> buf(new char[1 << 20]);
    for (;;) {
        ssize_t n = ::read(in, buf.get(), 1 << 20);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw errno_error(errno, src);
        if (n == 0) return;
        write_all(out, std::string_view(buf.get(), static_cast<size_t>(n)), dst);
    }
}

// Copies the content of src over dst (created with mode), returning src's status.
struct stat copy_content(const std::string& src, const std::string& dst, mode_t mode) {
    UniqueFd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) throw errno_error(errno, src);
    struct stat st;
    if (::fstat(in.get(), &st) != 0) throw errno_error(errno, src);
    if (S_ISDIR(st.st_mode)) throw errno_error(EISDIR, src);
    // The entry at dst goes before the copy is made new: when that entry is the source
    // itself (the same name, or another name of it), that would lose the file. A link
    // there is only a link, and goes.
    struct stat dst_st;
    if (::lstat(dst.c_str(), &dst_st) == 0 && dst_st.st_dev == st.st_dev &&
        dst_st.st_ino == st.st_ino)
        throw same_file_error(src, dst);
    remove_entry(dst);
    UniqueFd out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!out.valid()) throw errno_error(errno, dst);
    copy_bytes(in.get(), out.get(), src, dst);
    out.close(dst);
    return st;
}

} // namespace

FileStatus file_status(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw errno_error(errno, path);
    FileStatus fs;
    fs.size = static_cast<std::uint64_t>(st.st_size);
    fs.mtime = mtime_ns(st);
    fs.is_dir = S_ISDIR(st.st_mode);
    return fs;
}

bool is_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_dir(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void copy_file_with_times(const std::string& src, const std::string& dst) {
    struct stat st = copy_content(src, dst, 0666);
    ::chmod(dst.c_str(), st.st_mode & 07777);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::utimensat(AT_FDCWD, dst.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw errno_error(errno, dst);
}

void copy_file_with_mode(const std::string& src, const std::string& dst) {
    struct stat st = copy_content(src, dst, 0666);
    if (::chmod(dst.c_str(), st.st_mode & 07777) != 0) throw errno_error(errno, dst);
}

void rename_over(const std::string& src, const std::string& dst) {
    if (::rename(src.c_str(), dst.c_str()) != 0) throw errno_error(errno, src, dst);
}

void remove_file(const std::string& path) {
    if (::unlink(path.c_str()) != 0) throw errno_error(errno, path);
}

void remove_entry(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw errno_error(errno, path);
}

void create_dirs(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(to_fs(path), ec);
    if (ec) throw errno_error(ec.value(), path);
    if (!is_dir(path)) throw errno_error(ENOTDIR, path);
}

namespace {

std::string read_all(int fd, const std::string& path) {
    // Read straight into a string of the file's size, one byte over so that its end
    // needs no growing: growing it as it fills makes and touches fresh memory each time,
    // which costs more than the reading.
    struct stat st;
    size_t expected = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
    std::string data(expected + 1, '\0');
    size_t used = 0;
    for (;;) {
        if (used == data.size()) data.resize(2 * data.size() + 65536); // it grew meanwhile
        ssize_t n = ::read(fd, data.data() + used, data.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw errno_error(errno, path);
        }
        if (n == 0) break;
        used += static_cast<size_t>(n);
    }
    data.resize(used);
    return data;
}

} // namespace

std::string read_file(const std::string& path) {
    UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) throw errno_error(errno, path);
    return read_all(in.get(), path);
}

UniqueFd open_own_file(const std::string& path, int flags, mode_t mode) {
    // O_NONBLOCK: opening a FIFO for reading would wait for a writer, and for writing
    // fail only once one reads; what is opened is refused below unless a regular file,
    // on which the flag changes nothing.
    UniqueFd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
    if (!fd.valid()) throw errno_error(errno, path);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) throw errno_error(errno, path);
    if (!S_ISREG(st.st_mode)) throw not_a_regular_file(path);
    return fd;
}

std::string read_own_file(const std::string& path) {
    UniqueFd in = open_own_file(path, O_RDONLY, 0);
    return read_all(in.get(), path);
}

bool entry_exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool is_own_file(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void write_file(const std::string& path, std::string_view bytes) {
    UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out.valid()) throw errno_error(errno, path);
    write_all(out.get(), bytes, path);
    out.close(path);
}

namespace {

void fsync_path(const std::string& path, int flags) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | flags));
    if (!fd.valid()) throw errno_error(errno, path);
    if (::fsync(fd.get()) != 0) throw errno_error(errno, path);
}

} // namespace

void flush_to_disk(const std::string& path) {
    fsync_path(path, 0);
}

void flush_folder(const std::string& path) {
    fsync_path(path, O_DIRECTORY);
}

namespace {

std::atomic<bool> no_write_behind_thread{false};

} // namespace

struct WriteBehind::State {
    UniqueFd fd;
    std::uint64_t noted = 0; // the writing thread's own: the last size passed on
    std::mutex lock;
    std::condition_variable_any more;
    std::uint64_t written = 0; // under lock
    std::atomic<std::uint64_t> sent{0};
    std::jthread thread; // last: stopped and joined before the rest goes

    // Starts the file's bytes up to upto on their way, from where the last step ended.
    void send(std::uint64_t upto) noexcept {
        const std::uint64_t from = sent.load();
#ifdef __linux__
        ::sync_file_range(fd.get(), static_cast<off_t>(from), static_cast<off_t>(upto - from),
                          SYNC_FILE_RANGE_WRITE);
#endif
        sent.store(upto);
    }
    void run(const std::stop_token& stop) {
        for (;;) {
            std::uint64_t upto;
            {
                std::unique_lock<std::mutex> l(lock);
                if (!more.wait(l, stop, [&] { return written > sent.load(); })) return;
                upto = written;
            }
            send(upto);
        }
    }
};

WriteBehind::WriteBehind(const std::string& path) {
#ifdef __linux__
    // Reading access is enough to start a file's writing out.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return;
    state_ = std::make_unique<State>();
    state_->fd = std::move(fd);
    if (no_write_behind_thread) return;
    try {
        state_->thread = std::jthread([s = state_.get()](std::stop_token stop) { s->run(stop); });
    } catch (const std::system_error&) { // then wrote sends each step itself
    }
#else
    (void)path;
#endif
}

WriteBehind::~WriteBehind() = default;

void WriteBehind::wrote(std::uint64_t bytes) noexcept {
    State* s = state_.get();
    if (!s || bytes < s->noted + detail::WRITE_BEHIND_STEP) return;
    s->noted = bytes;
    if (!s->thread.joinable()) {
        s->send(bytes);
        return;
    }
    std::lock_guard<std::mutex> l(s->lock);
    s->written = bytes;
    s->more.notify_all();
}

struct detail::WriteBehindAccess {
    static const WriteBehind::State* state(const WriteBehind& w) { return w.state_.get(); }
};

void detail::write_behind_without_thread(bool on) {
    no_write_behind_thread = on;
}
bool detail::write_behind_has_thread(const WriteBehind& w) {
    const WriteBehind::State* s = WriteBehindAccess::state(w);
    return s && s->thread.joinable();
}
std::uint64_t detail::write_behind_sent(const WriteBehind& w) {
    const WriteBehind::State* s = WriteBehindAccess::state(w);
    return s ? s->sent.load() : 0;
}

std::string temp_dir() {
    for (const char* name : {"TMPDIR", "TEMP", "TMP"}) {
        auto v = get_env(name);
        if (v && !v->empty() && is_dir(*v)) return *v;
    }
    return "/tmp";
}

std::string make_temp_file(std::string_view prefix, std::string_view suffix,
                           std::string_view content) {
    std::string tmpl = path_join(temp_dir(), std::string(prefix) + "XXXXXX" + std::string(suffix));
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    UniqueFd fd(::mkstemps(buf.data(), static_cast<int>(suffix.size())));
    if (!fd.valid()) throw errno_error(errno, tmpl);
    std::string path(buf.data());
    try {
        write_all(fd.get(), content, path);
        fd.close(path);
    } catch (...) {
        ::unlink(path.c_str());
        throw;
    }
    return path;
}

std::string make_unique_dir(const std::string& folder, std::string_view prefix, bool) {
    // mkdtemp makes the folder with mode 0700 whatever is asked.
    std::string tmpl = path_join(folder, std::string(prefix) + "XXXXXX");
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw errno_error(errno, tmpl);
    return std::string(buf.data());
}

std::string make_temp_dir(std::string_view prefix) {
    return make_unique_dir(temp_dir(), prefix, false);
}

std::optional<std::string> shared_data_dir() {
    return std::nullopt;
}

void remove_dir(const std::string& path) {
    if (::rmdir(path.c_str()) != 0) throw errno_error(errno, path);
}

std::vector<DirEntry> list_dir(const std::string& path) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
    if (!dir) throw errno_error(errno, path);
    std::vector<DirEntry> entries;
    for (;;) {
        errno = 0;
        struct dirent* de = ::readdir(dir.get());
        if (!de) {
            if (errno != 0) throw errno_error(errno, path);
            break;
        }
        std::string name = de->d_name;
        if (name == "." || name == "..") continue;
        DirEntry e;
        e.name = name;
        struct stat st;
        std::string full = path_join(path, name);
        if (::lstat(full.c_str(), &st) == 0) {
            e.is_link = S_ISLNK(st.st_mode);
            e.is_dir = S_ISDIR(st.st_mode);
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

} // namespace ombrant
