// ExifTool, the outside metadata program: finding it, its tag definition file, running it
// with a time limit, and the three command lines Ombrant uses.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/failure.h"

namespace ombrant {

inline constexpr std::string_view EXIFTOOL_CONFIG_FILE = "dxo_tag.config";
inline constexpr int EXIFTOOL_TIMEOUT = 180;  // seconds
extern const std::string_view EXIFTOOL_CONFIG_CONTENT;

struct ExifToolResult {
    int exit_code = 0;
    std::string out;  // UTF-8 (bad bytes as U+FFFD), line breaks as LF
    std::string err;
};

// Kind "ExifToolTimeout".
struct ExifToolTimeout : Failure {
    ExifToolTimeout(const std::vector<std::string>& args, double timeout,
                    std::source_location where = std::source_location::current());
};
// Kind "ExifToolError": a non-zero exit.
struct ExifToolError : Failure {
    ExifToolError(const std::vector<std::string>& args, ExifToolResult result,
                  std::source_location where = std::source_location::current());
    std::vector<std::string> args;
    ExifToolResult result;
};

std::optional<std::string> find_exiftool();
std::string ensure_exiftool_config();
ExifToolResult run_exiftool(const std::vector<std::string>& args, double timeout = EXIFTOOL_TIMEOUT);
std::string _fmt_cmd(const std::vector<std::string>& args);

// The three command lines, element for element.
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
