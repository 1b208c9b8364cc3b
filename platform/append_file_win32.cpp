#include <windows.h>

#include <algorithm>

#include "platform/append_file.h"
#include "platform/win32_util.h"

namespace ombrant {

UniqueHandle open_own_file(const std::string& path, unsigned long access, unsigned long share,
                           unsigned long disposition, unsigned long flags); // files_win32.cpp

void AppendFile::open(const std::string& path) {
    close();
    // Appending only, and sharing everything: Notepad can read the file while it is
    // open, a second instance can append, and the roll-over can rename it. Read access
    // only for the write lock below.
    handle_ = open_own_file(
        path, FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
}

bool AppendFile::write(std::string_view bytes) {
    if (!is_open()) return false;
    // Writes of several processes must not land on one another, and an append is not
    // one step everywhere (wine finds the end, then writes there): every write holds a
    // lock on one byte far beyond any end the file reaches, the same byte for every
    // handle of it. The system drops the lock of a killed holder.
    OVERLAPPED turn{};
    turn.OffsetHigh = 0x7fffffff;
    const bool locked = LockFileEx(handle_.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn);
    struct Unlock {
        HANDLE h;
        OVERLAPPED* at;
        bool held;
        ~Unlock() {
            if (held) UnlockFileEx(h, 0, 1, 0, at);
        }
    } unlock{handle_.get(), &turn, locked != 0};
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 24));
        DWORD written = 0;
        if (!WriteFile(handle_.get(), bytes.data() + done, chunk, &written, nullptr)) return false;
        if (written == 0) return false;
        done += written;
    }
    return true;
}

std::optional<std::uint64_t> AppendFile::size() const {
    if (!is_open()) return std::nullopt;
    LARGE_INTEGER n;
    if (!GetFileSizeEx(handle_.get(), &n)) return std::nullopt;
    return static_cast<std::uint64_t>(n.QuadPart);
}

bool AppendFile::is_at(const std::string& path) const {
    if (!is_open()) return false;
    BY_HANDLE_FILE_INFORMATION mine, there;
    UniqueHandle h(CreateFileW(long_path(path).c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid()) return false;
    return GetFileInformationByHandle(handle_.get(), &mine) &&
           GetFileInformationByHandle(h.get(), &there) &&
           mine.dwVolumeSerialNumber == there.dwVolumeSerialNumber &&
           mine.nFileIndexHigh == there.nFileIndexHigh && mine.nFileIndexLow == there.nFileIndexLow;
}

void AppendFile::close() {
    handle_.reset();
}

} // namespace ombrant
