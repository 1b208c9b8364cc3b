// For tests of the icon Ombrant's windows show: the icon the desktop holds for one window,
// told against an icon resource of the test program itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ombrant {

struct WindowIconCheck {
    bool present = false;          // the window holds an icon of that kind
    int width = 0, height = 0;     // its size in pixels
    bool same_as_resource = false; // its pixels are those of the resource drawn at that size
};

// Whether check_window_icon can tell (Windows).
bool window_icons_supported();

// The window's small (title bar) or big (Alt+Tab, taskbar) icon. Nothing where the
// desktop keeps no icon per window that a test can read (not Windows).
std::optional<WindowIconCheck> check_window_icon(std::uintptr_t window, bool big,
                                                 const std::string& resource);

} // namespace ombrant
