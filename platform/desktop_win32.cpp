#include <windows.h>

#include "platform/desktop.h"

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

} // namespace ombrant
