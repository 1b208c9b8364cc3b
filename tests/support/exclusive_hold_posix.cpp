#include "tests/support/exclusive_hold.h"

namespace ombrant {

// POSIX has no mandatory sharing locks: nothing to hold.
ExclusiveHold::ExclusiveHold(const std::string&, bool) {}
void ExclusiveHold::release() {
    handle_.reset();
}
bool ExclusiveHold::supported() {
    return false;
}

} // namespace ombrant
