#include "tests/support/child_windows.h"

namespace ombrant {

// X has no windows per button: the tests find GTK's buttons on a screen capture instead.
bool child_windows_supported() {
    return false;
}
std::optional<WindowId> find_child_window(const std::string&) {
    return std::nullopt;
}
bool window_exists(WindowId) {
    return false;
}
std::vector<ChildButton> push_buttons(WindowId) {
    return {};
}
bool press(const ChildButton&) {
    return false;
}
void kill_window_owner(WindowId) {}

} // namespace ombrant
