#include <windows.h>

#include "platform/file_lock.h"
#include "platform/win32_util.h"

namespace ombrant {

SystemError not_a_regular_file(const std::string& path); // files.cpp

std::optional<FileLock> FileLock::try_acquire(const std::string& path) {
    // Opened without sharing: a second open fails while this handle lives, and the file
    // goes with the last handle, also when the holder is killed. The entry itself is
    // opened, never what a link leads to, so delete-on-close can remove nothing else.
    const std::wstring wide = long_path(path);
    UniqueHandle h(CreateFileW(
        wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid()) {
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
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h.get(), &info)) throw win_error(GetLastError(), path);
    if (GetFileType(h.get()) != FILE_TYPE_DISK ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))
        throw not_a_regular_file(path); // closing removes the planted entry, not its target
    FileLock lock;
    lock.handle_ = std::move(h);
    lock.path_ = path;
    return lock;
}

void FileLock::release() {
    handle_.reset();
}

} // namespace ombrant
