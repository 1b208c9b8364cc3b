#include "platform/desktop.h"

namespace ombrant {

bool desktop_available() {
    return true;
}

} // namespace ombrant
