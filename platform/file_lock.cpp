#include "platform/file_lock.h"

#include <thread>
#include <utility>

namespace ombrant {

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = std::move(other.handle_);
        path_ = std::move(other.path_);
    }
    return *this;
}

std::optional<FileLock> FileLock::acquire(const std::string& path,
                                          std::chrono::milliseconds ceiling) {
    auto until = std::chrono::steady_clock::now() + ceiling;
    for (;;) {
        if (auto lock = try_acquire(path)) return lock;
        if (std::chrono::steady_clock::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace ombrant
