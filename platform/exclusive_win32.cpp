#include <windows.h>

#include <algorithm>

#include "platform/exclusive.h"
#include "platform/win32_util.h"

namespace ombrant {

bool rename_no_replace(const std::string& src, const std::string& dst) {
    if (MoveFileExW(long_path(src).c_str(), long_path(dst).c_str(), MOVEFILE_WRITE_THROUGH))
        return true;
    DWORD err = GetLastError();
    if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return false;
    throw win_error(err, src, dst);
}

std::optional<FileLock> FileLock::try_acquire(const std::string& path) {
    // Opened without sharing: a second open fails while this handle lives, and the file
    // goes with the last handle, also when the holder is killed.
    const std::wstring wide = long_path(path);
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) return std::nullopt;
        // A lock file its last holder is just letting go of refuses opens for a moment;
        // a folder of that name is no lock at all.
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (err == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
            !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return std::nullopt;
        throw win_error(err, path);
    }
    FileLock lock;
    lock.handle_ = reinterpret_cast<std::intptr_t>(h);
    lock.path_ = path;
    return lock;
}

void FileLock::release() {
    if (handle_ == -1) return;
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
}

} // namespace ombrant
