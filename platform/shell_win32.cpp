#include <windows.h>

#include <shellapi.h>

#include <initializer_list>
#include <string>

#include "platform/failure.h"
#include "platform/os_handle.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform/win32_util.h"

namespace ombrant {

namespace {

// The shell's "open" action on a file or an address; SEE_MASK_FLAG_NO_UI keeps the
// shell's own error dialogs away, so the failure comes back to us as an error code.
void shell_open(const std::string& target) {
    std::wstring wide = widen(target);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = wide.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) throw win_error(GetLastError(), target);
}

} // namespace

void open_with_default_app(const std::string& path) {
    shell_open(path);
}

void open_url(const std::string& url) {
    shell_open(url);
}

std::string text_viewer_program() {
    // Notepad lies in the system folder (and, on older systems, the Windows folder): taken
    // from there by its full name, never looked up through the search path, which
    // begins with the program's own folder and the current one.
    for (auto folder : {GetSystemDirectoryW, GetWindowsDirectoryW}) {
        wchar_t buf[MAX_PATH];
        UINT n = folder(buf, MAX_PATH);
        if (n == 0 || n >= MAX_PATH) continue;
        std::wstring exe = std::wstring(buf, n) + L"\\notepad.exe";
        DWORD attrs = GetFileAttributesW(exe.c_str());
        if (attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY))
            return narrow(exe);
    }
    throw win_error(ERROR_FILE_NOT_FOUND, "notepad.exe");
}

void start_text_viewer(const std::string& path) {
    const std::string program = text_viewer_program();
    std::wstring app = widen(program);
    std::wstring command = widen(windows_command_line({program, path}));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(app.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        throw win_error(GetLastError(), program);
    UniqueHandle thread(process.hThread), started(process.hProcess);
}

} // namespace ombrant
