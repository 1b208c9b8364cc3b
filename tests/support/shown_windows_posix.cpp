#include "tests/support/shown_windows.h"

namespace ombrant {

std::vector<ShownWindow> shown_windows(const std::string&) {
    return {};
}

void close_shown_window(std::uintptr_t) {}

} // namespace ombrant
