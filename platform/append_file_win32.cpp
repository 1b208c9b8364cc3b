#include <windows.h>

#include <algorithm>

#include "platform/append_file.h"
#include "platform/win32_util.h"

namespace ombrant {

namespace {

HANDLE as_handle(std::intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}
std::intptr_t as_int(HANDLE h) {
    return h == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(h);
}

} // namespace

void AppendFile::open(const std::string& path) {
    close();
    // Appending only, and sharing everything: Notepad can read the file while it is
    // open, a second instance can append, and the roll-over can rename it.
    HANDLE h = CreateFileW(widen(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw win_error(GetLastError(), path);
    handle_ = as_int(h);
}

bool AppendFile::write(std::string_view bytes) {
    if (!is_open()) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 24));
        DWORD written = 0;
        if (!WriteFile(as_handle(handle_), bytes.data() + done, chunk, &written, nullptr))
            return false;
        if (written == 0) return false;
        done += written;
    }
    return true;
}

std::optional<std::uint64_t> AppendFile::size() const {
    if (!is_open()) return std::nullopt;
    LARGE_INTEGER n;
    if (!GetFileSizeEx(as_handle(handle_), &n)) return std::nullopt;
    return static_cast<std::uint64_t>(n.QuadPart);
}

void AppendFile::close() {
    if (is_open()) CloseHandle(as_handle(handle_));
    handle_ = -1;
}

ExclusiveHold::ExclusiveHold(const std::string& path, bool readers_allowed) {
    HANDLE h = CreateFileW(widen(path).c_str(),
                           readers_allowed ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE,
                           readers_allowed ? FILE_SHARE_READ : 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw win_error(GetLastError(), path);
    handle_ = as_int(h);
}

void ExclusiveHold::release() {
    if (held()) CloseHandle(as_handle(handle_));
    handle_ = -1;
}

bool ExclusiveHold::supported() {
    return true;
}

} // namespace ombrant
