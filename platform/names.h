// How long a file's name may be in a folder, counted as its file system counts names.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ombrant {

// The longest name the folder's file system takes for a file in it, in its own units
// (bytes on POSIX, UTF-16 code units on Windows); nothing when it cannot be told.
std::optional<std::size_t> name_limit(const std::string& folder);
// The length of a UTF-8 file name in those units.
std::size_t name_length(std::string_view name);

} // namespace ombrant
