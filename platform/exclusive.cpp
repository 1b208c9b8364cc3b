#include "platform/exclusive.h"

#include <cerrno>
#include <cstdio>
#include <random>
#include <thread>
#include <utility>

#include "platform/failure.h"
#include "platform/files.h"

namespace ombrant {

std::string unique_scratch_path_for(std::string_view path) {
    std::random_device rd;
    char tag[32];
    std::snprintf(tag, sizeof tag, ".%08x%08x.tmp", rd(), rd());
    return std::string(path) + tag;
}

void write_file_if_absent(const std::string& path, std::string_view bytes) {
    if (is_file(path)) return;
    const std::string scratch = unique_scratch_path_for(path);
    write_new_file(scratch, bytes);
    try {
        if (!rename_no_replace(scratch, path)) {
            remove_file(scratch);
            // A competitor's whole file is there; anything else in the way is a failure.
            if (!is_file(path)) throw errno_error(EEXIST, path);
        }
    } catch (const SystemError&) {
        try {
            remove_file(scratch);
        } catch (const SystemError&) {
        }
        if (!is_file(path)) throw;
    }
}

FileLock::FileLock(FileLock&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = std::exchange(other.handle_, -1);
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
