#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <set>

#include "platform/os_handle.h"
#include "platform/win32_util.h"
#include "tests/support/child_windows.h"

namespace ombrant {

namespace {

HWND hwnd_of(WindowId window) {
    return reinterpret_cast<HWND>(window);
}

// The ids of the processes whose parent is this one.
std::set<DWORD> own_children() {
    std::set<DWORD> found;
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) return found;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry))
        if (entry.th32ParentProcessID == self && entry.th32ProcessID != self)
            found.insert(entry.th32ProcessID);
    return found;
}

std::string text_of(HWND window) {
    // WM_GETTEXT through a time limit, so a program that stopped answering cannot hang us.
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 10000, &length))
        return "";
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                             SMTO_ABORTIFHUNG, 10000, &copied))
        return "";
    text.resize(std::min<size_t>(copied, length));
    return narrow(text);
}

struct Search {
    std::wstring title;
    std::set<DWORD> children;
    HWND found = nullptr;
};

BOOL CALLBACK match_top_level(HWND window, LPARAM param) {
    auto& search = *reinterpret_cast<Search*>(param);
    if (!IsWindowVisible(window)) return TRUE;
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (!search.children.count(process)) return TRUE;
    if (window_text(window) != search.title) return TRUE;
    search.found = window;
    return FALSE;
}

BOOL CALLBACK collect_button(HWND window, LPARAM param) {
    auto& buttons = *reinterpret_cast<std::vector<ChildButton>*>(param);
    wchar_t cls[32] = {};
    GetClassNameW(window, cls, 32);
    if (lstrcmpiW(cls, L"Button") != 0 || !IsWindowVisible(window) || !IsWindowEnabled(window))
        return TRUE;
    const LONG type = GetWindowLongW(window, GWL_STYLE) & BS_TYPEMASK;
    if (type != BS_PUSHBUTTON && type != BS_DEFPUSHBUTTON && type != BS_OWNERDRAW) return TRUE;
    RECT rect{};
    GetWindowRect(window, &rect);
    buttons.push_back({reinterpret_cast<WindowId>(window), text_of(window), rect.left});
    return TRUE;
}

} // namespace

bool child_windows_supported() {
    return true;
}

std::optional<WindowId> find_child_window(const std::string& title) {
    Search search{widen(title), own_children()};
    if (search.children.empty()) return std::nullopt;
    EnumWindows(match_top_level, reinterpret_cast<LPARAM>(&search));
    if (!search.found) return std::nullopt;
    return reinterpret_cast<WindowId>(search.found);
}

bool window_exists(WindowId window) {
    return IsWindow(hwnd_of(window));
}

std::vector<ChildButton> push_buttons(WindowId window) {
    std::vector<ChildButton> buttons;
    EnumChildWindows(hwnd_of(window), collect_button, reinterpret_cast<LPARAM>(&buttons));
    std::stable_sort(buttons.begin(), buttons.end(),
                     [](const ChildButton& a, const ChildButton& b) { return a.left < b.left; });
    return buttons;
}

bool press(const ChildButton& button) {
    // What the button tells its parent once clicked, without the click itself: a real
    // click would take the focus and the foreground from whatever test has them now.
    HWND control = hwnd_of(button.handle);
    HWND parent = GetParent(control);
    if (!parent) return false;
    const WPARAM command = MAKEWPARAM(GetDlgCtrlID(control), BN_CLICKED);
    DWORD_PTR ignored = 0;
    return SendMessageTimeoutW(parent, WM_COMMAND, command, reinterpret_cast<LPARAM>(control),
                               SMTO_ABORTIFHUNG, 30000, &ignored) != 0;
}

void kill_window_owner(WindowId window) {
    DWORD process = 0;
    GetWindowThreadProcessId(hwnd_of(window), &process);
    if (!process) return;
    UniqueHandle handle(OpenProcess(PROCESS_TERMINATE, FALSE, process));
    if (handle.valid()) TerminateProcess(handle.get(), 1);
}

} // namespace ombrant
