#include "tests/support/special_files.h"

namespace ombrant {

bool make_fifo(const std::string&) {
    return false;
}

} // namespace ombrant
