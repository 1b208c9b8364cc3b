// File steps that survive other programs holding a file open for a moment.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/files.h"

namespace ombrant {

inline constexpr int FILE_OP_RETRIES = 12;
inline constexpr double FILE_OP_RETRY_DELAY = 0.5;

// True for a SystemError with Windows error code 5, 32 or 33, or, when it carries no
// Windows code, errno 13; never for the failure to start a program (ProgramStartError).
bool _is_lock_error(const std::exception& e);

// Runs fn, repeating it while it fails with a lock error, up to FILE_OP_RETRIES attempts,
// with a warning and a wait of FILE_OP_RETRY_DELAY after every locked attempt. Any other
// failure goes to the caller at once; a lock that outlasts every attempt ends in an error
// line and the last lock error.
void retry_on_lock_void(const std::function<void()>& fn, std::string_view description);

template <class Fn> auto retry_on_lock(Fn&& fn, std::string_view description) {
    using R = std::invoke_result_t<Fn&>;
    if constexpr (std::is_void_v<R>) {
        retry_on_lock_void(fn, description);
    } else {
        std::optional<R> result;
        retry_on_lock_void([&] { result.emplace(fn()); }, description);
        return std::move(*result);
    }
}

// A rename runner for replace_file_via that retries the final rename while another
// program (an indexer, the host's folder watcher, a sync client) holds either file.
RenameRunner rename_on_lock(std::string description);

// The folder of `file` when a write to it failed with a denial (Windows code 5, or errno
// 13 where Windows gave no code) and that folder refuses a new file of ours too; nothing
// otherwise, when another program holding the file is the likelier cause. The check's
// file is removed at once; a refusing folder is logged.
std::optional<std::string> folder_refusing_writes(const std::exception& failure,
                                                  const std::string& file);

// Deletes the file; never fails, logs nothing. An empty path does nothing.
void _remove_quiet(const std::string& path);
// One log line with the file's size (and attribute word where the platform has one).
void log_file_diagnostics(const std::string& path);
// One error line with a SystemError's details; nothing for any other failure.
void log_oserror_details(const std::exception& e);

} // namespace ombrant
