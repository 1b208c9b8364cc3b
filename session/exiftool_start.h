// Whether the ExifTool a run would use can be started from where it lies, told in the
// user's language before anything is touched.
#pragma once

#include <optional>
#include <string>

namespace ombrant {

// The box text (err_exiftool_folder) when ExifTool cannot be started from its folder,
// which names the folder and what to do; nothing when it can. The failure is logged.
std::optional<std::string> exiftool_start_problem(const std::string& exiftool);
// The same as one line for the settings window's status (status_exiftool_folder);
// nothing when ExifTool is not found or can be started.
std::optional<std::string> exiftool_start_status(const std::optional<std::string>& exiftool);

} // namespace ombrant
