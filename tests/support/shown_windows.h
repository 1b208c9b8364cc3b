// For tests of the boxes shown while no other window is open: how the desktop shows this
// thread's own top-level windows, and closing one as its title bar's button does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ombrant {

// How the desktop shows one of this thread's visible top-level windows.
struct ShownWindow {
    std::uintptr_t handle = 0;
    bool owned = false;          // it has an owner window, so no taskbar button of its own
    bool app_window = false;     // it asks for a taskbar button whatever its owner
    bool taskbar_button = false; // the taskbar shows it
    bool foreground = false;     // it has the user's input
    int left = 0, top = 0, width = 0, height = 0; // where it lies on the screen
};
// This thread's visible top-level windows titled title (UTF-8). Empty where the
// desktop's own notions of owners and a foreground window are not known (not Windows).
std::vector<ShownWindow> shown_windows(const std::string& title);
// Asks the window to close, as its title bar's close button does.
void close_shown_window(std::uintptr_t handle);

} // namespace ombrant
