#include "platform/desktop.h"

namespace ombrant {

bool desktop_available() {
    return true;
}

DialogForegroundHook::DialogForegroundHook() = default;
DialogForegroundHook::~DialogForegroundHook() = default;

} // namespace ombrant
