// Windows-only helpers shared by the *_win32.cpp files: UTF-8 <-> UTF-16 and the
// SystemError of a Windows error code. Included by Windows sources only.
#pragma once

#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "platform/failure.h"

namespace ombrant {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);
// The form of a path for the system's file calls: absolute, with backslashes, "." and
// ".." resolved, and the \\?\ (or \\?\UNC\server\share) prefix, so that no call stops
// at MAX_PATH whatever the system's long-path setting. A device path stays as given.
std::wstring long_path(std::string_view utf8);
// A window's title or a control's label (HWND, declared so that this header needs no
// windows.h).
std::wstring window_text(struct HWND__* window);
// CreateProcessW with every other argument null or FALSE but inheritance (TRUE), made
// again, after a short pause, when it fails with ERROR_INTERNAL_ERROR: wine on a machine
// short of time now and then fails a start so, before anything of the program has run.
// False with GetLastError() set on any other failure, or after five attempts.
bool create_process(const wchar_t* app, wchar_t* command_line, unsigned long flags,
                    void* environment, const wchar_t* working_dir, struct _STARTUPINFOW* startup,
                    struct _PROCESS_INFORMATION* info);
// A SystemError from a Windows error code, with the system's own description and the
// errno the C runtime maps it to.
SystemError win_error(unsigned long code, std::optional<std::string> filename = std::nullopt,
                      std::optional<std::string> filename2 = std::nullopt,
                      std::source_location where = std::source_location::current());

} // namespace ombrant
