#include "tests/support/links_and_fifos.h"

namespace ombrant {

bool make_fifo(const std::string&) {
    return false;
}

} // namespace ombrant
