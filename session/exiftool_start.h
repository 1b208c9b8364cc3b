// Whether the ExifTool a run would use can be started from where it lies, told in the
// user's language before anything is touched.
#pragma once

#include <optional>
#include <string>

namespace ombrant {

// The box text (err_exiftool_folder) when ExifTool cannot be started from its folder,
// which names the folder and what to do; nothing when it can. The failure is logged.
std::optional<std::string> exiftool_start_problem(const std::string& exiftool);
// The folder the ExifTool found with this ExifTool path setting (find_exiftool's rule)
// cannot be started from, for the settings window's status; nothing when none is found
// or it can start. Reads no setting, so it may run beside the window's thread.
std::optional<std::string> exiftool_start_folder(const std::string& exiftool_setting);

} // namespace ombrant
