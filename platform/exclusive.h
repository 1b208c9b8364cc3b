// File steps that never replace what another process put there first, and locks that
// end with the process that holds them, so a killed holder never blocks anyone.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ombrant {

// Renames src to dst only when nothing exists at dst: false when something does (both are
// left alone). Throws SystemError.
bool rename_no_replace(const std::string& src, const std::string& dst);

// A scratch name beside path that no competitor picks: the name, 64 random bits in hex
// and ".tmp". A file made under it with write_new_file is this caller's alone.
std::string unique_scratch_path_for(std::string_view path);

// Makes path hold these bytes when no file is there yet: written whole under a new name
// of its own beside it, then moved into place without replacing anything, so processes
// racing to create the same file all see it whole and none fails because of another.
// Throws SystemError when the file cannot be made and is still absent.
void write_file_if_absent(const std::string& path, std::string_view bytes);

// An exclusive lock on a lock file, held until release or the end of the process: the
// operating system drops it with a killed holder. The lock file is removed on release
// (on Windows also when the holder dies); one left by a killed holder is taken over.
struct FileLock {
    FileLock() = default;
    ~FileLock() { release(); }
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Takes the lock at once, or gives nothing when another process holds it. Throws
    // SystemError when the lock file cannot be made.
    static std::optional<FileLock> try_acquire(const std::string& path);
    // Waits for the lock up to `ceiling`; nothing when it is still held then.
    static std::optional<FileLock> acquire(const std::string& path,
                                           std::chrono::milliseconds ceiling);

    bool held() const { return handle_ != -1; }
    void release();

  private:
    std::intptr_t handle_ = -1; // a file descriptor, or a Windows HANDLE
    std::string path_;
};

} // namespace ombrant
