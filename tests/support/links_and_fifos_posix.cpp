#include <sys/stat.h>

#include "tests/support/links_and_fifos.h"

namespace ombrant {

bool make_fifo(const std::string& path) {
    return ::mkfifo(path.c_str(), 0600) == 0;
}

} // namespace ombrant
