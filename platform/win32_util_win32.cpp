#include <windows.h>

#include <cerrno>

#include "platform/failure_detail.h"
#include "platform/win32_util.h"

namespace ombrant {

bool create_process(const wchar_t* app, wchar_t* command_line, unsigned long flags,
                    void* environment, const wchar_t* working_dir, STARTUPINFOW* startup,
                    PROCESS_INFORMATION* info) {
    for (int attempt = 1;; ++attempt) {
        if (CreateProcessW(app, command_line, nullptr, nullptr, TRUE, flags, environment,
                           working_dir, startup, info))
            return true;
        const DWORD err = GetLastError();
        if (err != ERROR_INTERNAL_ERROR || attempt == 5) {
            SetLastError(err);
            return false;
        }
        Sleep(200 * attempt);
    }
}

std::wstring window_text(HWND window) {
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(
        static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view wide) {
    if (wide.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

std::wstring long_path(std::string_view utf8) {
    std::wstring wide = widen(utf8);
    if (wide.rfind(L"\\\\?\\", 0) == 0 || wide.rfind(L"\\\\.\\", 0) == 0) return wide;
    // The prefix turns off the system's own parsing of the path, so it is done here first.
    DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0) return wide;
    std::wstring full(size, L'\0');
    DWORD got = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    if (got == 0 || got >= size) return wide;
    full.resize(got);
    if (full.size() > 2 && full[0] == L'\\' && full[1] == L'\\') {
        if (full[2] == L'.' || full[2] == L'?') return full; // a device ("NUL" gives \\.\NUL)
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    if (full.size() > 2 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
    return full;
}

namespace {

// The errno the C runtime gives for the common file errors.
std::optional<int> errno_for(unsigned long code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
        return EINVAL;
    case ERROR_BAD_EXE_FORMAT:
        return ENOEXEC;
    default:
        return EINVAL;
    }
}

// The system's text for the code, its inserts filled with the names of the files.
std::string describe(unsigned long code, const std::optional<std::string>& filename,
                     const std::optional<std::string>& filename2) {
    wchar_t* buf = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                             reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    if (n == 0)
        n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text;
    if (n && buf) {
        text = narrow(std::wstring_view(buf, n));
        LocalFree(buf);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    if (text.empty()) return "Windows error " + std::to_string(code);
    return detail::fill_message_inserts(text, filename, filename2);
}

} // namespace

SystemError win_error(unsigned long code, std::optional<std::string> filename,
                      std::optional<std::string> filename2, std::source_location where) {
    // Described first: the names move into the failure after.
    std::string description = describe(code, filename, filename2);
    return SystemError(errno_for(code), code, std::move(description), std::move(filename),
                       std::move(filename2), where);
}

} // namespace ombrant
