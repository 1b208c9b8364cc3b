// ExifTool, the outside metadata program: finding it, its tag definition file, running it
// with a time limit, and the three command lines Ombrant uses.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/failure.h"

namespace ombrant {

inline constexpr std::string_view EXIFTOOL_CONFIG_FILE = "dxo_tag.config";
inline constexpr int EXIFTOOL_TIMEOUT = 180; // seconds
extern const std::string_view EXIFTOOL_CONFIG_CONTENT;

struct ExifToolResult {
    int exit_code = 0;
    std::string out; // UTF-8 (bad bytes as U+FFFD), line breaks as LF
    std::string err;
};

// Kind "ExifToolTimeout".
struct ExifToolTimeout : Failure {
    ExifToolTimeout(const std::vector<std::string>& args, double timeout,
                    std::source_location where = std::source_location::current());
};
// Kind "ExifToolArgumentError": an argument that cannot reach ExifTool unchanged.
struct ExifToolArgumentError : Failure {
    explicit ExifToolArgumentError(const std::string& text,
                                   std::source_location where = std::source_location::current());
};
// Kind "ExifToolError": a non-zero exit.
struct ExifToolError : Failure {
    ExifToolError(const std::vector<std::string>& args, ExifToolResult result,
                  std::source_location where = std::source_location::current());
    std::vector<std::string> args;
    ExifToolResult result;
};

// The executable's file name beside Ombrant: "exiftool.exe" on Windows, "exiftool"
// elsewhere.
std::string exiftool_program_name();

// The copy in the application folder, else EXIFTOOL_PATH when it names a file, else
// nothing. Never the search path.
std::optional<std::string> find_exiftool();
// The same rule over a given application folder and configured path.
std::optional<std::string> _find_exiftool_in(const std::string& app_dir,
                                             const std::string& configured);
// {data folder}/dxo_tag.config, written when no file is there; an existing one is never
// touched. Throws SystemError.
std::string ensure_exiftool_config();
// Runs ExifTool with standard input from the null device and both outputs captured,
// logging the command line, the output and the outcome. Returns on exit code 0; throws
// ExifToolTimeout, ExifToolError, or SystemError when it cannot be started.
//
// Where the command line reaches ExifTool in the ANSI code page (Windows), a file name
// outside that code page would arrive damaged, so the run goes through
// _run_in_working_folder. The log shows the command line actually run and the argument
// file's lines; failures name the command line asked for.
ExifToolResult run_exiftool(const std::vector<std::string>& args,
                            double timeout = EXIFTOOL_TIMEOUT);
// Runs args through an argument file: a new working folder in the temporary folder gets
// the argument file (_argfile_command) and, when args begin with "-config" and a path
// that names a file, a copy of that tag definition file; ExifTool starts in that folder
// and is handed both by their plain relative names, so no folder name of the user's ever
// passes through the code page. The folder goes after the run. Throws
// ExifToolArgumentError for an argument the file cannot carry, before anything is made.
ExifToolResult _run_in_working_folder(const std::vector<std::string>& args,
                                      double timeout = EXIFTOOL_TIMEOUT);
// A folder ExifTool's working folders are made in. shared: other users may make folders
// there too, so each working folder is made readable and writable by this user alone.
struct WorkingPlace {
    std::string folder;
    bool shared = false;
};
// The places to try, in order: the temporary folder, then the folder every user may make
// folders in (Windows).
std::vector<WorkingPlace> _working_place_candidates();
// Perl (so ExifTool) keeps its current folder also as an ANSI string and opens relative
// names against that copy: a folder whose ANSI form is not exact would lose the tag
// definition file. The first candidate whose folder has an exact ANSI form; nothing when
// none has.
std::optional<WorkingPlace>
_choose_working_place(const std::vector<WorkingPlace>& candidates,
                      const std::function<bool(const std::string&)>& has_exact_ansi_form);
// Where this run's working folder is made: the choice above over the candidates; where
// none fits, the temporary folder, with a warning logged once per process.
WorkingPlace _exiftool_working_place();

// The log form of a command line: elements holding a blank in double quotes, joined by
// blanks.
// ExifTool writes a file as {file}_exiftool_tmp and renames that over it, so a run ended
// abruptly (a crash, a kill, a power cut) leaves that file behind, with the file it would
// have replaced still whole; ExifTool then refuses every later write of the file. Called
// before a run that writes `target`; never fails.
void remove_exiftool_leftover(const std::string& target);
// run_exiftool for a command line that writes `target`: ExifTool's leftover beside it is
// removed before the run, and again after a run that did not succeed (a start failure, a
// time-out, a non-zero exit), which may have left one.
ExifToolResult run_exiftool_on(const std::string& target, const std::vector<std::string>& args,
                               double timeout = EXIFTOOL_TIMEOUT);
std::string _fmt_cmd(const std::vector<std::string>& args);

// The names of the argument file and of the copy of the tag definition file in the
// working folder.
inline constexpr std::string_view EXIFTOOL_ARGFILE_NAME = "args.txt";
// The command line that hands args to ExifTool started in the working folder: {exiftool},
// then "-config", EXIFTOOL_CONFIG_FILE when args begin with "-config" and a path
// (ExifTool reads it only as its first argument), then "-@", EXIFTOOL_ARGFILE_NAME. The
// file's lines, put in argfile_lines: "-charset", "filename=utf8" (file names in UTF-8),
// then every other argument (written one per line, CR LF, UTF-8). Throws
// ExifToolArgumentError when an argument cannot be a line.
std::vector<std::string> _argfile_command(const std::vector<std::string>& args,
                                          std::vector<std::string>& argfile_lines);
// One argument as a line of ExifTool's argument file, which drops blank lines and lines
// beginning with "#", trims white space at the start, and takes spaces around the "="
// of an assignment away. A file name beginning with "#" or white space gets the
// current-folder component in front; an argument no line can carry unchanged (empty,
// holding a line break, ending in white space, an assignment with a space around its
// "=") is refused with ExifToolArgumentError.
std::string _argfile_line(const std::string& arg);

// A file argument as ExifTool must get it: absolute, since ExifTool may run in a folder of
// its own, and so never beginning with "-", which would make it an option.
std::string _file_arg(const std::string& path);

// The three command lines, element for element (file arguments through _file_arg).
std::vector<std::string> exiftool_restore_metadata_cmd(const std::string& exiftool,
                                                       const std::string& scratch_backup,
                                                       const std::string& tiff);
std::vector<std::string> exiftool_write_tag_cmd(const std::string& exiftool,
                                                const std::string& config,
                                                const std::string& recipe_file,
                                                const std::string& tiff);
std::vector<std::string> exiftool_copy_to_jpeg_cmd(const std::string& exiftool,
                                                   const std::string& tiff,
                                                   const std::string& jpeg);

} // namespace ombrant
