// The help page and the log, opened in programs of their own.
#pragma once

#include <string>

namespace ombrant {

// Opens {application folder}/help/Ombrant_Help.html with its associated application,
// falling back to the browser; a missing page gives the error box help_missing.
void apri_help();
// Opens the log file (created empty when missing) in the text viewer; the error box
// err_open_log when the viewer cannot be started.
void apri_log();

// The file:/// address of a local file for the browser: backslashes become "/",
// nothing else is encoded. A POSIX absolute path keeps its own leading "/" only once.
std::string file_url(const std::string& path);

} // namespace ombrant
