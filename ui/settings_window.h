// The settings window: the Nik Collection folder and plug-in, ExifTool, the JPEG
// quality, the four switches and the language; Save writes config.ini.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ombrant {

// The folder that the ExifTool the sessions would use, found with the given ExifTool path
// setting, cannot be started from; nothing when it can or none is found. The window
// cannot see the session's checks, so the program hands one in. It is asked beside the
// window's thread with each plug-in lookup (it may start ExifTool once), so it reads no
// setting of its own.
using ExifToolCheck = std::function<std::optional<std::string>(const std::string& setting)>;

// Builds the window from Settings, runs it until Save, Cancel or its close button, and
// returns. Widgets carry names (their catalogue keys, "var_base", "status", ...) so that
// the window can be driven from outside. An ExifTool problem shows in the status in
// place of the lookup's answer.
void mostra_config(const ExifToolCheck& exiftool_check = {});

// The quality typed into the spin box: a whole number with blanks around it allowed, a
// decimal cut towards zero, 96 for anything else, then limited to 1..100.
long long parse_quality(std::string_view text);

// A picked path in its platform's normal form, by text only: Windows form turns "/"
// into "\", keeps the two separators that start a network path and a drive's root;
// both forms collapse repeated separators, drop "." and let ".." remove the component
// before it, and drop a trailing separator.
std::string normal_path_form(std::string_view path, bool windows_form);

// Where the pickers start: the base text as it is, or "/" when empty; the folder part
// of the ExifTool text, or "/" when it has none.
std::string base_picker_start(std::string_view base_text);
std::string exif_picker_start(std::string_view exif_text);

// The ExifTool picker's filters in the toolkit's "name|pattern|name|pattern" form:
// executables ("*.exe"), then all files (the platform's own all-files pattern).
std::string exif_picker_filters();
// The filter the ExifTool picker opens on: the one that shows ExifTool's own program
// file, executables on Windows, all files where programs have no suffix.
int exif_picker_default_filter();

// The wait after the last typed character of the base text before the status is
// looked up: the lookup may walk a large folder tree.
inline constexpr int STATUS_TYPING_PAUSE_MS = 300;

} // namespace ombrant
