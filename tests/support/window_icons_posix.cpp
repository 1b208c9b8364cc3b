#include "tests/support/window_icons.h"

namespace ombrant {

bool window_icons_supported() {
    return false;
}

std::optional<WindowIconCheck> check_window_icon(std::uintptr_t, bool, const std::string&) {
    return std::nullopt;
}

} // namespace ombrant
