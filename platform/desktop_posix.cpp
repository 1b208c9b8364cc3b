#include "platform/desktop.h"

namespace ombrant {

bool desktop_available() {
    return true;
}

BoxesInFront::BoxesInFront() = default;
BoxesInFront::~BoxesInFront() = default;

std::vector<ShownWindow> shown_windows(const std::string&) {
    return {};
}

void close_shown_window(std::uintptr_t) {}

} // namespace ombrant
