#include <windows.h>

#include "platform/win32_util.h"
#include "tests/support/shown_windows.h"

namespace ombrant {

std::vector<ShownWindow> shown_windows(const std::string& title) {
    struct Search {
        std::wstring title;
        std::vector<ShownWindow> found;
    } search{widen(title), {}};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND w, LPARAM p) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(p);
            if (!IsWindowVisible(w)) return TRUE;
            if (window_text(w) != s.title) return TRUE;
            const LONG_PTR ex = GetWindowLongPtrW(w, GWL_EXSTYLE);
            ShownWindow shown;
            shown.handle = reinterpret_cast<std::uintptr_t>(w);
            shown.owned = GetWindow(w, GW_OWNER) != nullptr;
            shown.app_window = (ex & WS_EX_APPWINDOW) != 0;
            // The taskbar's rule: asked for, or unowned and not a tool window.
            shown.taskbar_button = shown.app_window || (!shown.owned && !(ex & WS_EX_TOOLWINDOW));
            shown.foreground = GetForegroundWindow() == w;
            RECT r{};
            if (GetWindowRect(w, &r)) {
                shown.left = r.left;
                shown.top = r.top;
                shown.width = r.right - r.left;
                shown.height = r.bottom - r.top;
            }
            s.found.push_back(shown);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void close_shown_window(std::uintptr_t handle) {
    PostMessageW(reinterpret_cast<HWND>(handle), WM_CLOSE, 0, 0);
}

} // namespace ombrant
