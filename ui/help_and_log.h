// The help page and the log, opened in programs of their own.
#pragma once

#include <string>

namespace ombrant {

// Opens {application folder}/help/Ombrant_Help.html with its associated application,
// falling back to the browser; a missing page gives the error box help_missing. In
// another language than English it opens at that language's part, through a small page
// of ours in the data folder (help_page_in_language).
void apri_help();
// Opens the log file (created empty when missing) in the text viewer; the error box
// err_open_log when the viewer cannot be started.
void apri_log();

// The file:/// address of a local file for the browser: backslashes become "/",
// nothing else is encoded. A POSIX absolute path keeps its own leading "/" only once.
std::string file_url(const std::string& path);

// The page that sends a viewer on to the help page's part in `lang`: systems hand a
// file to its application without what follows "#", so the part's address is carried
// by a page that moves on at once (a refresh, and a link for a viewer that does not).
std::string help_redirect_page(const std::string& help, const std::string& lang);

} // namespace ombrant
