// What the lock-tolerant file steps' tests reach into.
#pragma once

#include <functional>
#include <string>

#include "platform/files.h"

namespace ombrant::detail {

// The wait between attempts; tests replace it so they need not wait.
extern std::function<void(double seconds)> retry_sleep;

// "size=N", plus " attrs=0x%08x [NAMES]" where the status has an attribute word: the
// names of the read-only, hidden and cloud-placeholder bits that are set, or "normal".
std::string file_info(const FileStatus& st);

// Whether the failure is a denial and `try_new_file` (which makes a new file in the
// folder and removes it) fails with a denial too.
bool folder_refuses_writing(const std::exception& failure,
                            const std::function<void()>& try_new_file);

} // namespace ombrant::detail
