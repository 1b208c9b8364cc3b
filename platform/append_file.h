// A file opened for appending, written straight to the OS (no buffering), and held so
// that other programs may still read, append to, rename or delete it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os_handle.h"

namespace ombrant {

struct AppendFile {
    AppendFile() = default;
    ~AppendFile() { close(); }
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Opens path for appending, creating an empty file when there is none; an open file
    // is closed first. Throws SystemError.
    void open(const std::string& path);
    bool is_open() const { return handle_.valid(); }
    // Appends bytes at the end of the file; false when they did not all reach it.
    bool write(std::string_view bytes);
    // The file's current size in bytes, appends by other processes included; nothing when
    // it is not open or cannot be asked.
    std::optional<std::uint64_t> size() const;
    // Whether the open file is still the one at path: false once another process has
    // renamed it away (a roll-over) or deleted it, or when it cannot be told.
    bool is_at(const std::string& path) const;
    void close();

  private:
    UniqueFile handle_;
};

} // namespace ombrant
