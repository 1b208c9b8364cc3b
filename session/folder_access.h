// Telling a folder that refuses writing (read-only, or denied to this user) from a file
// that another program holds, once a write has failed through every retry.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace ombrant {

// The box text err_folder_not_writable, naming the folder of `file`, when the failure
// of a write to `file` is a denial (Windows code 5, or errno 13 where Windows gave no
// code) and that folder refuses a new file of ours too; nothing otherwise, when a held
// file is the likelier cause. The check's file is removed at once.
std::optional<std::string> folder_not_writable_message(const std::exception& failure,
                                                       const std::string& file);

namespace detail {

// Whether the failure is a denial and `try_new_file` (which makes a new file in the
// folder and removes it) fails with a denial too.
bool folder_refuses_writing(const std::exception& failure,
                            const std::function<void()>& try_new_file);

} // namespace detail
} // namespace ombrant
