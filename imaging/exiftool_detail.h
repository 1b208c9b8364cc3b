// The inner steps of the ExifTool runner that its tests reach: the lookup over a given
// folder, and the argument-file route that carries names outside the ANSI code page.
// Callers of the program use imaging/exiftool.h.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/exiftool.h"

namespace ombrant::detail {

// find_exiftool's rule over a given application folder and configured path.
std::optional<std::string> find_exiftool_in(const std::string& app_dir,
                                            const std::string& configured);

// The name to start the ExifTool at `exiftool` by: its form in the ANSI code page as
// ansi_form gives it (the path itself, else its short form), else the path unchanged.
std::string
startable_path(const std::string& exiftool,
               const std::function<std::optional<std::string>(const std::string&)>& ansi_form);
// exiftool_unreadable_folder with the system's part given: whether arguments pass through
// the code page, the ANSI form of a path (the path itself, else its short form), and
// whether ExifTool answers when started by a given name (asked only of a short form).
std::optional<std::string>
unreadable_folder(const std::string& exiftool, bool through_code_page,
                  const std::function<std::optional<std::string>(const std::string&)>& ansi_form,
                  const std::function<bool(const std::string&)>& starts_by);

// Runs args through an argument file: a new working folder in the temporary folder gets
// the argument file (argfile_command) and, when args begin with "-config" and a path
// that names a file, a copy of that tag definition file; ExifTool starts in that folder
// and is handed both by their plain relative names, so no folder name of the user's ever
// passes through the code page. The folder goes after the run. Throws
// ExifToolArgumentError for an argument the file cannot carry, before anything is made.
ExifToolResult run_in_working_folder(const std::vector<std::string>& args,
                                     double timeout = EXIFTOOL_TIMEOUT);

// A folder that ExifTool's working folders are made in. shared: other users may make
// folders there too, so each working folder is made readable and writable by this user
// alone.
struct WorkingFolderParent {
    std::string folder;
    bool shared = false;
};
// The parents to try, in order: the temporary folder, then the folder every user may
// make folders in (Windows).
std::vector<WorkingFolderParent> working_folder_parent_candidates();
// Perl (so ExifTool) keeps its current folder also as an ANSI string and opens relative
// names against that copy: a folder whose ANSI form is not exact would lose the tag
// definition file. The first candidate whose folder has an exact ANSI form; nothing when
// none has.
std::optional<WorkingFolderParent>
choose_working_folder_parent(const std::vector<WorkingFolderParent>& candidates,
                             const std::function<bool(const std::string&)>& has_exact_ansi_form);
// Where this run's working folder is made: the choice above over the candidates; where
// none fits, the temporary folder, with a warning logged once per process.
WorkingFolderParent exiftool_working_folder_parent();

// The name of the argument file in the working folder.
inline constexpr std::string_view EXIFTOOL_ARGFILE_NAME = "args.txt";
// The command line that hands args to ExifTool started in the working folder: {exiftool},
// then "-config", EXIFTOOL_CONFIG_FILE when args begin with "-config" and a path
// (ExifTool reads it only as its first argument), then "-@", EXIFTOOL_ARGFILE_NAME. The
// file's lines, put in argfile_lines: "-charset", "filename=utf8" (file names in UTF-8),
// then every other argument (written one per line, CR LF, UTF-8). Throws
// ExifToolArgumentError when an argument cannot be a line.
std::vector<std::string> argfile_command(const std::vector<std::string>& args,
                                         std::vector<std::string>& argfile_lines);
// One argument as a line of ExifTool's argument file, which drops blank lines and lines
// beginning with "#", trims white space at the start, and takes spaces around the "="
// of an assignment away. A file name beginning with "#" or white space gets the
// current-folder component in front; an argument no line can carry unchanged (empty,
// holding a line break, ending in white space, an assignment with a space around its
// "=") is refused with ExifToolArgumentError.
std::string argfile_line(const std::string& arg);

// The reason ExifTool gave for a failed run, as one line for a message box: the first
// line of its standard error that begins with "Error", else its first line there; cut
// to EXIFTOOL_ERROR_LINE_MAX characters, "\u2026" marking a cut. Nothing when it printed
// nothing there.
inline constexpr size_t EXIFTOOL_ERROR_LINE_MAX = 160;
std::optional<std::string> exiftool_error_line(const ExifToolResult& result);

// A file argument as ExifTool must get it: absolute, since ExifTool may run in a folder of
// its own, and so never beginning with "-", which would make it an option.
std::string file_arg(const std::string& path);

} // namespace ombrant::detail
