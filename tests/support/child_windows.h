// For tests that answer the windows of a program they started, as a user would: the
// visible top-level windows of this process's own children, found by title, and their
// push buttons pressed. Windows has them (every button is a window of its own, whatever
// toolkit drew it); elsewhere child_windows_supported() is false and nothing is found.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ombrant {

bool child_windows_supported();

using WindowId = std::uintptr_t;

struct ChildButton {
    WindowId handle = 0;
    std::string label; // the button's text as the system holds it
    int left = 0;      // its left edge on the screen
};

// A visible top-level window titled exactly `title` whose process is a child of this
// process; nothing when there is none right now.
std::optional<WindowId> find_child_window(const std::string& title);

// Whether the window still exists.
bool window_exists(WindowId window);

// The visible, enabled push buttons anywhere inside the window, left to right.
std::vector<ChildButton> push_buttons(WindowId window);

// Presses the button: its parent gets the notice of a click, as from the mouse, while the
// focus and the foreground stay where they are. False when it could not be delivered.
bool press(const ChildButton& button);

// Ends the process that owns the window at once (a test that gives up on it).
void kill_window_owner(WindowId window);

} // namespace ombrant
