#include <cerrno>
#include <unistd.h>

#include "platform/failure.h"
#include "platform/os_handle.h"

namespace ombrant {

void UniqueFd::reset(int fd) noexcept {
    // Linux frees the descriptor even when close fails (EINTR included): never retried.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd < 0 ? -1 : fd;
}

void UniqueFd::close(std::optional<std::string> filename) {
    if (fd_ < 0) return;
    if (::close(release()) != 0) throw errno_error(errno, std::move(filename));
}

} // namespace ombrant
