#include <windows.h>

#include "platform/os_handle.h"
#include "platform/win32_util.h"

namespace ombrant {

void UniqueHandle::reset(void* h) noexcept {
    if (h_) CloseHandle(h_);
    h_ = normal(h);
}

void UniqueHandle::close(std::optional<std::string> filename) {
    if (!h_) return;
    if (!CloseHandle(release())) throw win_error(GetLastError(), std::move(filename));
}

} // namespace ombrant
