#include <windows.h>

#include "platform/win32_util.h"
#include "tests/support/exclusive_hold.h"

namespace ombrant {

ExclusiveHold::ExclusiveHold(const std::string& path, bool readers_allowed) {
    handle_.reset(CreateFileW(long_path(path).c_str(),
                              readers_allowed ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE,
                              readers_allowed ? FILE_SHARE_READ : 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle_.valid()) throw win_error(GetLastError(), path);
}

void ExclusiveHold::release() {
    handle_.reset();
}

bool ExclusiveHold::supported() {
    return true;
}

} // namespace ombrant
