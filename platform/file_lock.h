// Locks that end with the process that holds them, so a killed holder never blocks anyone.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/os_handle.h"

namespace ombrant {

// An exclusive lock on a lock file, held until release or the end of the process: the
// operating system drops it with a killed holder. The lock file is removed on release
// (on Windows also when the holder dies); one left by a killed holder is taken over. The
// lock file is opened without following a link (on Windows any reparse point): a link
// planted at its name is refused with SystemError, so nothing elsewhere is made or removed.
class FileLock {
  public:
    FileLock() = default;
    ~FileLock() { release(); }
    FileLock(FileLock&& other) noexcept = default;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Takes the lock at once, or gives nothing when another process holds it. Throws
    // SystemError when the lock file cannot be made.
    static std::optional<FileLock> try_acquire(const std::string& path);
    // Waits for the lock up to `ceiling`; nothing when it is still held then.
    static std::optional<FileLock> acquire(const std::string& path,
                                           std::chrono::milliseconds ceiling);

    bool held() const { return handle_.valid(); }
    void release();

  private:
    UniqueFile handle_;
    std::string path_;
};

} // namespace ombrant
