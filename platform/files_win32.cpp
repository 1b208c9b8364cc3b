#include <windows.h>

#include <sddl.h>

#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/files_detail.h"
#include "platform/os_handle.h"
#include "platform/win32_util.h"

namespace ombrant {

char path_separator() {
    return '\\';
}
const char* all_files_pattern() {
    return "*.*";
}
bool is_path_separator(char c) {
    return c == '\\' || c == '/';
}
SystemError same_file_error(const std::string& src, const std::string& dst); // files.cpp
SystemError not_a_regular_file(const std::string& path);                     // files.cpp

std::filesystem::path os_path(std::string_view utf8) {
    return std::filesystem::path(long_path(utf8));
}

namespace {

std::int64_t ticks(const FILETIME& ft) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) |
                                     ft.dwLowDateTime);
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

} // namespace

// Shared with file_creation_win32.cpp.
UniqueHandle open_read(const std::string& path) {
    UniqueHandle h(CreateFileW(long_path(path).c_str(), GENERIC_READ, share_all, nullptr,
                               OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!h.valid()) throw win_error(GetLastError(), path);
    return h;
}

// A new file: CREATE_NEW fails on any entry of that name, a link included.
UniqueHandle open_new(const std::string& path, DWORD access) {
    UniqueHandle h(CreateFileW(long_path(path).c_str(), access, FILE_SHARE_READ, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) throw win_error(GetLastError(), path);
    return h;
}

void write_all(HANDLE h, std::string_view bytes, const std::string& path) {
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 24));
        DWORD written = 0;
        if (!WriteFile(h, bytes.data() + done, chunk, &written, nullptr))
            throw win_error(GetLastError(), path);
        done += written;
    }
}

// The volume and file index of an existing entry (a link itself, not what it points
// to); nothing when it cannot be opened.
std::optional<std::pair<DWORD, std::uint64_t>> file_identity(const std::string& path) {
    UniqueHandle h(CreateFileW(long_path(path).c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr,
                               OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!h.valid() || !GetFileInformationByHandle(h.get(), &info)) return std::nullopt;
    return std::make_pair(info.dwVolumeSerialNumber,
                          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) |
                              info.nFileIndexLow);
}

namespace {

UniqueHandle open_write(const std::string& path, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
    UniqueHandle h(CreateFileW(long_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               CREATE_ALWAYS, attributes, nullptr));
    if (!h.valid()) throw win_error(GetLastError(), path);
    return h;
}

// The entry at the target goes before the copy is made new: when it is the source
// itself (the same name, or another name of it), that would lose the file.
void refuse_same_file(const std::string& src, const std::string& dst) {
    auto a = file_identity(src);
    if (a && a == file_identity(dst)) throw same_file_error(src, dst);
}

void copy_content(const std::string& src, const std::string& dst) {
    refuse_same_file(src, dst);
    UniqueHandle in = open_read(src);
    remove_entry(dst);
    UniqueHandle out = open_new(dst, GENERIC_WRITE);
    std::unique_ptr<char[]> buf(new char[1 << 20]);
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(in.get(), buf.get(), 1 << 20, &n, nullptr))
            throw win_error(GetLastError(), src);
        if (n == 0) break;
        write_all(out.get(), std::string_view(buf.get(), n), dst);
    }
    out.close(dst);
}

DWORD attributes_of(const std::string& path) {
    DWORD a = GetFileAttributesW(long_path(path).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) throw win_error(GetLastError(), path);
    return a;
}

} // namespace

FileStatus file_status(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(long_path(path).c_str(), GetFileExInfoStandard, &data))
        throw win_error(GetLastError(), path);
    FileStatus st;
    st.attributes = data.dwFileAttributes;
    st.is_dir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    st.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    st.mtime = ticks(data.ftLastWriteTime);
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A link: report what it points to.
        UniqueHandle h(CreateFileW(long_path(path).c_str(), FILE_READ_ATTRIBUTES, share_all,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        BY_HANDLE_FILE_INFORMATION info;
        if (!h.valid() || !GetFileInformationByHandle(h.get(), &info))
            throw win_error(GetLastError(), path);
        st.attributes = info.dwFileAttributes;
        st.is_dir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        st.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
        st.mtime = ticks(info.ftLastWriteTime);
    }
    return st;
}

bool is_file(const std::string& path) {
    try {
        return !file_status(path).is_dir;
    } catch (const SystemError&) {
        return false;
    }
}

bool is_dir(const std::string& path) {
    try {
        return file_status(path).is_dir;
    } catch (const SystemError&) {
        return false;
    }
}

void copy_file_with_times(const std::string& src, const std::string& dst) {
    // CopyFileW keeps the modification time and the attributes; told to fail on an
    // existing target, it never writes through one.
    refuse_same_file(src, dst);
    UniqueHandle in = open_read(src); // a missing source leaves the target alone
    remove_entry(dst);
    if (!CopyFileW(long_path(src).c_str(), long_path(dst).c_str(), TRUE))
        throw win_error(GetLastError(), src, dst);
}

void copy_file_with_mode(const std::string& src, const std::string& dst) {
    DWORD attrs = attributes_of(src);
    copy_content(src, dst);
    if (attrs & FILE_ATTRIBUTE_READONLY) {
        DWORD now = attributes_of(dst);
        if (!SetFileAttributesW(long_path(dst).c_str(), now | FILE_ATTRIBUTE_READONLY))
            throw win_error(GetLastError(), dst);
    }
}

void rename_over(const std::string& src, const std::string& dst) {
    if (!MoveFileExW(long_path(src).c_str(), long_path(dst).c_str(), MOVEFILE_REPLACE_EXISTING))
        throw win_error(GetLastError(), src, dst);
}

void remove_file(const std::string& path) {
    if (!DeleteFileW(long_path(path).c_str())) throw win_error(GetLastError(), path);
}

void remove_entry(const std::string& path) {
    std::wstring wide = long_path(path);
    DWORD attrs = GetFileAttributesW(wide.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        DWORD e = GetLastError();
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return;
        throw win_error(e, path);
    }
    // A link to a folder is removed as a folder entry; DeleteFileW removes a file or a
    // link to one, never what it points to.
    bool folder_link = (attrs & FILE_ATTRIBUTE_DIRECTORY) && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
    if (folder_link ? RemoveDirectoryW(wide.c_str()) : DeleteFileW(wide.c_str())) return;
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return;
    throw win_error(e, path);
}

void create_dirs(const std::string& path) {
    if (is_dir(path)) return;
    std::string parent = path_parent(path);
    if (!parent.empty() && parent != path && !(parent.size() == 2 && parent[1] == ':'))
        create_dirs(parent);
    if (!CreateDirectoryW(long_path(path).c_str(), nullptr)) {
        DWORD err = GetLastError();
        if (err == ERROR_ALREADY_EXISTS && is_dir(path)) return;
        throw win_error(err, path);
    }
}

namespace {

std::string read_all(HANDLE in, const std::string& path) {
    // Read straight into a string of the file's size, one byte over so that its end
    // needs no growing: growing it as it fills makes and touches fresh memory each time.
    LARGE_INTEGER size;
    size_t expected =
        GetFileSizeEx(in, &size) && size.QuadPart > 0 ? static_cast<size_t>(size.QuadPart) : 0;
    std::string data(expected + 1, '\0');
    size_t used = 0;
    for (;;) {
        if (used == data.size()) data.resize(2 * data.size() + 65536); // it grew meanwhile
        DWORD n = 0;
        const DWORD ask = static_cast<DWORD>(std::min<size_t>(data.size() - used, 1u << 30));
        if (!ReadFile(in, data.data() + used, ask, &n, nullptr))
            throw win_error(GetLastError(), path);
        if (n == 0) break;
        used += n;
    }
    data.resize(used);
    return data;
}

} // namespace

std::string read_file(const std::string& path) {
    UniqueHandle in = open_read(path);
    return read_all(in.get(), path);
}

// Opens a regular file of the program's own, as read_own_file does; also for the log
// and the locks. The entry itself is opened, never what a reparse point leads to, and
// refused unless it is a plain file on a disk.
UniqueHandle open_own_file(const std::string& path, unsigned long access, unsigned long share,
                           unsigned long disposition, unsigned long flags) {
    UniqueHandle h(CreateFileW(long_path(path).c_str(), access, share, nullptr, disposition,
                               flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid()) throw win_error(GetLastError(), path);
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h.get(), &info)) throw win_error(GetLastError(), path);
    if (GetFileType(h.get()) != FILE_TYPE_DISK ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))
        throw not_a_regular_file(path);
    return h;
}

std::string read_own_file(const std::string& path) {
    UniqueHandle in =
        open_own_file(path, GENERIC_READ, share_all, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
    return read_all(in.get(), path);
}

bool entry_exists(const std::string& path) {
    return GetFileAttributesW(long_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_own_file(const std::string& path) {
    const DWORD a = GetFileAttributesW(long_path(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES &&
           !(a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
}

void write_file(const std::string& path, std::string_view bytes) {
    UniqueHandle out = open_write(path);
    write_all(out.get(), bytes, path);
    out.close(path);
}

void flush_to_disk(const std::string& path) {
    // Flushing needs write access, which a read-only file (a copy of a read-only TIFF)
    // refuses: its attribute is lifted for the moment.
    DWORD attrs = attributes_of(path);
    const std::wstring wide = long_path(path);
    if ((attrs & FILE_ATTRIBUTE_READONLY) &&
        !SetFileAttributesW(wide.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY))
        throw win_error(GetLastError(), path);
    UniqueHandle h(CreateFileW(wide.c_str(), GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    DWORD e = !h.valid() ? GetLastError() : FlushFileBuffers(h.get()) ? 0 : GetLastError();
    h.reset();
    if (attrs & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(wide.c_str(), attrs);
    if (e) throw win_error(e, path);
}

// Windows makes a completed rename last by itself: nothing to flush.
void flush_folder(const std::string&) {}

// The cache manager writes behind by itself, and a rename does not wait for it.
struct WriteBehind::State {};
WriteBehind::WriteBehind(const std::string&) {}
WriteBehind::~WriteBehind() = default;
void WriteBehind::wrote(std::uint64_t) noexcept {}

void detail::write_behind_without_thread(bool) {}
bool detail::write_behind_has_thread(const WriteBehind&) {
    return false;
}
std::uint64_t detail::write_behind_sent(const WriteBehind&) {
    return 0;
}

std::string temp_dir() {
    wchar_t buf[MAX_PATH + 2];
    DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    if (n == 0) throw win_error(GetLastError());
    std::string dir = narrow(std::wstring_view(buf, n));
    while (dir.size() > 3 && is_path_separator(dir.back()))
        dir.pop_back();
    return dir;
}

namespace {

// prefix, eight random letters and suffix.
std::string random_name(std::string_view prefix, std::string_view suffix) {
    std::random_device rd;
    std::mt19937_64 gen(rd() ^ (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32) ^
                        GetTickCount64());
    const char* letters = "abcdefghijklmnopqrstuvwxyz0123456789_";
    std::string name(prefix);
    for (int i = 0; i < 8; ++i)
        name += letters[gen() % 37];
    name += suffix;
    return name;
}

} // namespace

// The SID of the user this process runs as; shared with the tests' access checks.
std::vector<unsigned char> this_user_sid() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) throw win_error(GetLastError());
    UniqueHandle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> info(size ? size : 1);
    if (!GetTokenInformation(token.get(), TokenUser, info.data(), size, &size))
        throw win_error(GetLastError());
    PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
    const auto* bytes = static_cast<const unsigned char*>(sid);
    return std::vector<unsigned char>(bytes, bytes + GetLengthSid(sid));
}

namespace {

struct LocalFreer {
    void operator()(void* p) const { LocalFree(p); }
};

// A security descriptor whose access list, protected from the parent's, grants this
// user (and the system itself, as every folder of a profile does) full access to the
// folder and to everything made in it, and nobody else any.
std::unique_ptr<void, LocalFreer> owner_only_descriptor() {
    std::vector<unsigned char> sid = this_user_sid();
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid.data(), &text)) throw win_error(GetLastError());
    std::unique_ptr<void, LocalFreer> text_owner(text);
    const std::wstring sddl = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;" + std::wstring(text) + L")";
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd,
                                                              nullptr))
        throw win_error(GetLastError());
    return std::unique_ptr<void, LocalFreer>(sd);
}

} // namespace

std::string make_unique_dir(const std::string& folder, std::string_view prefix, bool owner_only) {
    std::unique_ptr<void, LocalFreer> sd;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
    if (owner_only) {
        sd = owner_only_descriptor();
        sa.lpSecurityDescriptor = sd.get();
    }
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string path = path_join(folder, random_name(prefix, ""));
        // Made with its access list in one step: nobody else can open it in between.
        if (CreateDirectoryW(long_path(path).c_str(), owner_only ? &sa : nullptr)) return path;
        DWORD err = GetLastError();
        if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) throw win_error(err, path);
    }
    throw win_error(ERROR_FILE_EXISTS, folder);
}

std::string make_temp_dir(std::string_view prefix) {
    return make_unique_dir(temp_dir(), prefix, false);
}

std::optional<std::string> shared_data_dir() {
    std::optional<std::string> dir = get_env("ProgramData");
    if (!dir || dir->empty() || !is_dir(*dir)) return std::nullopt;
    return dir;
}

void remove_dir(const std::string& path) {
    if (!RemoveDirectoryW(long_path(path).c_str())) throw win_error(GetLastError(), path);
}

std::string make_temp_file(std::string_view prefix, std::string_view suffix,
                           std::string_view content) {
    std::string dir = temp_dir();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string path = path_join(dir, random_name(prefix, suffix));
        UniqueHandle h(CreateFileW(long_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
        if (h.valid()) {
            try {
                write_all(h.get(), content, path);
                h.close(path);
            } catch (...) {
                h.reset();
                DeleteFileW(long_path(path).c_str());
                throw;
            }
            return path;
        }
        DWORD err = GetLastError();
        if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) throw win_error(err, path);
    }
    throw win_error(ERROR_FILE_EXISTS, dir);
}

std::vector<DirEntry> list_dir(const std::string& path) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(long_path(path_join(path, "*")).c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) throw win_error(GetLastError(), path);
    std::unique_ptr<void, decltype(&FindClose)> guard(h, &FindClose);
    std::vector<DirEntry> entries;
    do {
        std::string name = narrow(fd.cFileName);
        if (name == "." || name == "..") continue;
        DirEntry e;
        e.name = name;
        e.is_link = (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        e.is_dir = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        entries.push_back(std::move(e));
    } while (FindNextFileW(h, &fd));
    DWORD err = GetLastError();
    if (err != ERROR_NO_MORE_FILES) throw win_error(err, path);
    return entries;
}

} // namespace ombrant
