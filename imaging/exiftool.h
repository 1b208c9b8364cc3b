// ExifTool, the outside metadata program: finding it, its tag definition file, running it
// with a time limit, and the three command lines Ombrant uses.
#pragma once

#include <array>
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
// Kind "ExifToolError": a non-zero exit. Its text names the command and the exit status,
// then, on a line of its own, the reason ExifTool gave (shortened to one line).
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
// The same with the given EXIFTOOL_PATH in place of the setting's.
std::optional<std::string> find_exiftool_for(const std::string& exiftool_setting);
// The folder of the ExifTool at `exiftool` when it cannot be started from there: where
// ExifTool gets its command line in the ANSI code page (Windows), its Windows build finds
// its exiftool_files only by a folder name that code page holds. A path outside it is
// started by its short 8.3 form; the folder is returned when it has none, or when
// ExifTool started so does not answer (asked once per process, with "-ver"). Nothing
// where it can start. The session asks before anything is touched.
std::optional<std::string> exiftool_unreadable_folder(const std::string& exiftool);
// {data folder}/dxo_tag.config, written when no file is there; an existing one is never
// touched. Throws SystemError.
std::string ensure_exiftool_config();
// Runs ExifTool with standard input from the null device and both outputs captured,
// logging the command line, the output and the outcome. Returns on exit code 0; throws
// ExifToolTimeout, ExifToolError, or SystemError when it cannot be started.
//
// Where the command line reaches ExifTool in the ANSI code page (Windows), a file name
// outside that code page would arrive damaged, so the run goes through
// an argument file in a working folder of its own. The log shows the command line actually run and
// the argument file's lines; failures name the command line asked for.
ExifToolResult run_exiftool(const std::vector<std::string>& args,
                            double timeout = EXIFTOOL_TIMEOUT);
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
// The log form of a command line: elements holding a blank in double quotes, joined by
// blanks.
std::string _fmt_cmd(const std::vector<std::string>& args);

// The TIFF tags that describe how the file stores its image (sizes, sample layout,
// compression, strips and tiles, YCbCr coding): the JPEG metadata copy leaves each out,
// as "--" and its name, after "--icc_profile:all".
extern const std::array<std::string_view, 40> TIFF_STRUCTURE_TAGS;

// The three command lines, element for element (file arguments made absolute).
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
