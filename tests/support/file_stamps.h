// For tests that set a file's state by hand: its modification time, and whether nobody
// but this user may reach it.
#pragma once

#include <cstdint>
#include <string>

namespace ombrant {

// Sets the modification time (same unit as FileStatus::mtime).
void set_mtime(const std::string& path, std::int64_t mtime);
// Whether nobody but this user is granted access to path (POSIX: this user's, with no
// group or other permission bits; Windows: its access list allows this user, and
// nobody else but the system itself). Never fails: false when it cannot be told.
bool accessible_to_this_user_alone(const std::string& path);
} // namespace ombrant
