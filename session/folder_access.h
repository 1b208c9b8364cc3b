// Telling a folder that refuses writing (read-only, or denied to this user) from a file
// that another program holds, once a write has failed through every retry, in words.
#pragma once

#include <exception>
#include <optional>
#include <string>

namespace ombrant {

// The box text err_folder_not_writable, naming the folder of `file`, when the failure
// of a write to `file` is a denial and that folder refuses a new file of ours too
// (folder_refusing_writes); nothing otherwise.
std::optional<std::string> folder_not_writable_message(const std::exception& failure,
                                                       const std::string& file);

} // namespace ombrant
