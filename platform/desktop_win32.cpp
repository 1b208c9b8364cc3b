#include <windows.h>

#include <algorithm>
#include <string_view>

#include "platform/desktop.h"
#include "platform/win32_util.h"

namespace ombrant {

bool desktop_available() {
    // A hidden top-level window of a system class: creating one fails exactly where the
    // toolkit's own first window would.
    HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    if (!probe) return false;
    DestroyWindow(probe);
    return true;
}

namespace {

constexpr UINT_PTR FRONT_TIMER = 0x4f6d; // any id: the timer is the box's own
constexpr wchar_t HANDLED[] = L"Ombrant.BoxInFront";

bool is_dialog_box(HWND w) {
    wchar_t name[16] = {};
    return GetClassNameW(w, name, 16) > 0 && std::wstring_view(name) == L"#32770";
}

// A dialog box of its own, not one inside another window (a task dialog's pane).
bool is_top_level_box(HWND w) {
    return !(GetWindowLongPtrW(w, GWL_STYLE) & WS_CHILD) && is_dialog_box(w);
}

// Runs once the box is up, from its own modal loop.
void CALLBACK bring_forward(HWND box, UINT, UINT_PTR id, DWORD) {
    KillTimer(box, id);
    // A taskbar button is made when a window is shown: one shown before it asked for
    // its button is shown again.
    if (GetPropW(box, HANDLED) == reinterpret_cast<HANDLE>(2)) {
        SetWindowPos(box, nullptr, 0, 0, 0, 0,
                     SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        SetWindowPos(box, nullptr, 0, 0, 0, 0,
                     SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
    }
    // Windows lets a program take the foreground only in some cases (it was started by
    // the program in front, or has the last input); otherwise the taskbar button
    // flashes until the user turns to the box.
    if (GetForegroundWindow() != box &&
        (!SetForegroundWindow(box) || GetForegroundWindow() != box)) {
        FLASHWINFO flash{};
        flash.cbSize = sizeof flash;
        flash.hwnd = box;
        flash.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG;
        FlashWindowEx(&flash);
    }
}

// Centres a box with no owner on the work area of the screen the user is on, as the
// system does for the first one: wine's task dialog opens every later one at the
// screen's corner.
void centre_on_screen(HWND box) {
    RECT r{};
    if (!GetWindowRect(box, &r)) return;
    HWND front = GetForegroundWindow();
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(MonitorFromWindow(front ? front : box, MONITOR_DEFAULTTOPRIMARY), &info))
        return;
    const RECT& work = info.rcWork;
    const LONG x = work.left + (work.right - work.left - (r.right - r.left)) / 2;
    const LONG y = work.top + (work.bottom - work.top - (r.bottom - r.top)) / 2;
    SetWindowPos(box, nullptr, std::max(x, work.left), std::max(y, work.top), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

thread_local HHOOK front_hook = nullptr;
thread_local HHOOK placement_hook = nullptr;

// A dialog box is laid out when its WM_INITDIALOG returns (the task dialog is activated
// before that, still small), and is not yet on the screen.
LRESULT CALLBACK on_message_done(int code, WPARAM wparam, LPARAM lparam) {
    const auto* done = reinterpret_cast<const CWPRETSTRUCT*>(lparam);
    if (code == HC_ACTION && done->message == WM_INITDIALOG && is_top_level_box(done->hwnd) &&
        !GetWindow(done->hwnd, GW_OWNER))
        centre_on_screen(done->hwnd);
    return CallNextHookEx(placement_hook, code, wparam, lparam);
}

LRESULT CALLBACK on_window_event(int code, WPARAM wparam, LPARAM lparam) {
    HWND w = reinterpret_cast<HWND>(wparam);
    if (code == HCBT_CREATEWND) {
        // Asked for before the box is first shown, so its button comes with it.
        CREATESTRUCTW* create = reinterpret_cast<CBT_CREATEWNDW*>(lparam)->lpcs;
        if (!(create->style & WS_CHILD) && is_dialog_box(w)) create->dwExStyle |= WS_EX_APPWINDOW;
    } else if (code == HCBT_ACTIVATE) {
        if (!GetPropW(w, HANDLED) && is_top_level_box(w)) {
            const LONG_PTR ex = GetWindowLongPtrW(w, GWL_EXSTYLE);
            const bool late = !(ex & WS_EX_APPWINDOW) && IsWindowVisible(w);
            if (!(ex & WS_EX_APPWINDOW)) SetWindowLongPtrW(w, GWL_EXSTYLE, ex | WS_EX_APPWINDOW);
            SetPropW(w, HANDLED, reinterpret_cast<HANDLE>(late ? 2 : 1));
            SetTimer(w, FRONT_TIMER, USER_TIMER_MINIMUM, bring_forward);
        }
    } else if (code == HCBT_DESTROYWND) {
        RemovePropW(w, HANDLED);
    }
    return CallNextHookEx(front_hook, code, wparam, lparam);
}

} // namespace

DialogForegroundHook::DialogForegroundHook() {
    // One hook per thread, for the outermost of nested guards.
    if (front_hook) return;
    front_hook = SetWindowsHookExW(WH_CBT, on_window_event, nullptr, GetCurrentThreadId());
    hook_ = front_hook;
    placement_hook =
        SetWindowsHookExW(WH_CALLWNDPROCRET, on_message_done, nullptr, GetCurrentThreadId());
    placement_hook_ = placement_hook;
}

DialogForegroundHook::~DialogForegroundHook() {
    if (placement_hook_) {
        UnhookWindowsHookEx(static_cast<HHOOK>(placement_hook_));
        placement_hook = nullptr;
    }
    if (!hook_) return;
    UnhookWindowsHookEx(static_cast<HHOOK>(hook_));
    front_hook = nullptr;
}

} // namespace ombrant
