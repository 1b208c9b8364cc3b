#include <windows.h>

#include <shellapi.h>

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

void start_text_viewer(const std::string& path) {
    // No application name: the system searches for notepad.exe as it does for commands.
    std::wstring command = widen(windows_command_line({"notepad.exe", path}));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        throw win_error(GetLastError(), "notepad.exe");
    UniqueHandle thread(process.hThread), started(process.hProcess);
}

} // namespace ombrant
