#include <sys/stat.h>

#include "tests/support/special_files.h"

namespace ombrant {

bool make_fifo(const std::string& path) {
    return ::mkfifo(path.c_str(), 0600) == 0;
}

} // namespace ombrant
