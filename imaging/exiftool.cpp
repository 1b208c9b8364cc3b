#include "imaging/exiftool.h"

#include "imaging/exiftool_detail.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>

#include "imaging/recipe_tag.h"
#include "platform/code_page.h"
#include "platform/file_creation.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"
#include "settings/file_ops.h"
#include "settings/folders.h"
#include "settings/log.h"
#include "settings/settings_store.h"

namespace ombrant {

// How the TIFF stores its pixels, not what the photo is. Copied, ExifTool would put them
// in the JPEG's XMP-tiff (they cannot go into a JPEG's EXIF), where they misdescribe it;
// "--" leaves a tag out in every group, the TIFF's own XMP included.
const std::array<std::string_view, 40> TIFF_STRUCTURE_TAGS = {
    "SubfileType",
    "OldSubfileType",
    "ImageWidth",
    "ImageHeight",
    "BitsPerSample",
    "Compression",
    "PhotometricInterpretation",
    "Thresholding",
    "CellWidth",
    "CellLength",
    "FillOrder",
    "StripOffsets",
    "SamplesPerPixel",
    "RowsPerStrip",
    "StripByteCounts",
    "MinSampleValue",
    "MaxSampleValue",
    "PlanarConfiguration",
    "GrayResponseUnit",
    "GrayResponseCurve",
    "T4Options",
    "T6Options",
    "Predictor",
    "ColorMap",
    "HalftoneHints",
    "TileWidth",
    "TileLength",
    "TileOffsets",
    "TileByteCounts",
    "InkSet",
    "ExtraSamples",
    "SampleFormat",
    "SMinSampleValue",
    "SMaxSampleValue",
    "JPEGTables",
    "JPEGProc",
    "YCbCrCoefficients",
    "YCbCrSubSampling",
    "YCbCrPositioning",
    "ReferenceBlackWhite",
};

// Ten lines; written with CR LF line breaks they make 236 bytes.
const std::string_view EXIFTOOL_CONFIG_CONTENT = "%Image::ExifTool::UserDefined = (\n"
                                                 "    'Image::ExifTool::Exif::Main' => {\n"
                                                 "        0xFDEE => {\n"
                                                 "            Name => 'DxONonDestructive',\n"
                                                 "            Writable => 'string',\n"
                                                 "            WriteGroup => 'IFD1',\n"
                                                 "        },\n"
                                                 "    },\n"
                                                 ");\n"
                                                 "1;\n";

namespace {

// A whole number of seconds prints as one ("180"), any other as its shortest decimal.
LogValue seconds(double timeout) {
    // The order of the tests matters: infinity and NaN are turned away first, and the 1e15 bound
    // keeps the cast within long long, where an out-of-range value would be undefined behaviour.
    // 180.0 passes as the integer 180, while 2.5 stays a double.
    if (std::isfinite(timeout) && timeout == std::floor(timeout) && std::fabs(timeout) < 1e15)
        return LogValue(static_cast<long long>(timeout));
    return LogValue(timeout);
}

std::string seconds_text(double timeout) {
    return format_log("%s", {seconds(timeout)});
}

// The command as a failure names it, for the user's box: the TIFF structure tags the
// JPEG copy leaves out stand as one element, not forty (the log has them all).
std::string command_text(const std::vector<std::string>& args) {
    std::vector<std::string> shown;
    for (size_t i = 0; i < args.size(); ++i) {
        const bool run_of_exclusions =
            args.size() - i >= TIFF_STRUCTURE_TAGS.size() &&
            std::equal(TIFF_STRUCTURE_TAGS.begin(), TIFF_STRUCTURE_TAGS.end(), args.begin() + i,
                       [](std::string_view tag, const std::string& arg) {
                           return arg.size() == tag.size() + 2 && arg.rfind("--", 0) == 0 &&
                                  arg.compare(2, std::string::npos, tag) == 0;
                       });
        if (!run_of_exclusions) {
            shown.push_back(args[i]);
            continue;
        }
        shown.emplace_back("--(TIFF structure tags)");
        i += TIFF_STRUCTURE_TAGS.size() - 1;
    }
    return _fmt_cmd(shown);
}

std::string timeout_text(const std::vector<std::string>& args, double timeout) {
    return "Command '" + command_text(args) + "' timed out after " + seconds_text(timeout) +
           " seconds";
}

// The reason goes on a line of its own after the exit status, so the box shows it.
std::string exit_text(const std::vector<std::string>& args, const ExifToolResult& result) {
    std::string text = "Command '" + command_text(args) + "' returned non-zero exit status " +
                       std::to_string(result.exit_code) + ".";
    if (std::optional<std::string> why = detail::exiftool_error_line(result)) text += "\n" + *why;
    return text;
}

// The first line of text, without the white space around it.
std::string first_line(std::string_view text) {
    return trim(text.substr(0, text.find('\n')));
}

} // namespace

ExifToolTimeout::ExifToolTimeout(const std::vector<std::string>& args, double timeout,
                                 std::source_location where)
    : Failure("ExifToolTimeout", timeout_text(args, timeout), where) {}

ExifToolArgumentError::ExifToolArgumentError(const std::string& text, std::source_location where)
    : Failure("ExifToolArgumentError", text, where) {}

ExifToolError::ExifToolError(const std::vector<std::string>& args_, ExifToolResult result_,
                             std::source_location where)
    : Failure("ExifToolError", exit_text(args_, result_), where), args(args_),
      result(std::move(result_)) {}

std::optional<std::string> detail::exiftool_error_line(const ExifToolResult& result) {
    std::string line;
    for (size_t at = 0; at < result.err.size() && line.empty();) {
        const size_t end = std::min(result.err.find('\n', at), result.err.size());
        const std::string candidate = trim(std::string_view(result.err).substr(at, end - at));
        if (candidate.rfind("Error", 0) == 0) line = candidate;
        at = end + 1;
    }
    // No "Error" line (a launcher that could not start Perl, say): what it printed first.
    if (line.empty()) line = first_line(trim(result.err));
    if (line.empty()) return std::nullopt;
    size_t cut = 0, count = 0;
    while (cut < line.size() && count < EXIFTOOL_ERROR_LINE_MAX) {
        cut += std::max<size_t>(1, utf8_step(line, cut).length);
        ++count;
    }
    if (cut < line.size()) line = line.substr(0, cut) + "\u2026";
    return line;
}

// The suffix goes after the whole name, extension included: "photo.tif" gives
// "photo.tif_exiftool_tmp".
void remove_exiftool_leftover(const std::string& target) {
    _remove_quiet(target + "_exiftool_tmp");
}

std::string exiftool_program_name() {
    return "exiftool" + std::string(executable_suffix());
}

std::optional<std::string> detail::find_exiftool_in(const std::string& app_dir,
                                                    const std::string& configured) {
    std::string beside = path_join(app_dir, exiftool_program_name());
    if (is_file(beside)) return beside;
    if (!configured.empty() && is_file(configured)) return configured;
    return std::nullopt;
}

std::string detail::startable_path(
    const std::string& exiftool,
    const std::function<std::optional<std::string>(const std::string&)>& ansi_form) {
    return ansi_form(exiftool).value_or(exiftool);
}

std::optional<std::string> detail::unreadable_folder(
    const std::string& exiftool, bool through_code_page,
    const std::function<std::optional<std::string>(const std::string&)>& ansi_form,
    const std::function<bool(const std::string&)>& starts_by) {
    if (!through_code_page) return std::nullopt;
    const std::string full = absolute_path(exiftool);
    const std::optional<std::string> form = ansi_form(full);
    if (form && (*form == full || starts_by(*form))) return std::nullopt;
    return path_parent(full);
}

namespace {

// Whether ExifTool answers when started by this name. Some systems (wine) hand a
// program the long name of its folder whatever name started it, so a short name alone
// proves nothing; asked once per name and process.
bool answers_by(const std::string& exiftool) {
    static std::mutex guard;
    static std::map<std::string, bool> known;
    const std::scoped_lock lock(guard);
    if (auto it = known.find(exiftool); it != known.end()) return it->second;
    bool ok = false;
    try {
        const CapturedRun run = run_captured({exiftool, "-ver"}, std::chrono::seconds(60));
        ok = !run.timed_out && run.exit_code == 0;
    } catch (const SystemError&) {
    }
    logger.info("ExifTool started by its short name %s: %s", exiftool,
                ok ? "it answers" : "it fails");
    return known[exiftool] = ok;
}

} // namespace

std::optional<std::string> exiftool_unreadable_folder(const std::string& exiftool) {
    return detail::unreadable_folder(exiftool, arguments_pass_through_ansi_code_page(),
                                     path_ansi_form, answers_by);
}

std::optional<std::string> find_exiftool() {
    return find_exiftool_for(Settings.EXIFTOOL_PATH);
}

std::optional<std::string> find_exiftool_for(const std::string& exiftool_setting) {
    return detail::find_exiftool_in(get_app_dir(), exiftool_setting);
}

std::string ensure_exiftool_config() {
    std::string path = path_join(get_data_dir(), EXIFTOOL_CONFIG_FILE);
    // Only the file itself: a link or anything else in its place is refused below.
    if (is_own_file(path)) return path;
    // Written whole under a name of its own and moved into place without replacing
    // anything: a file cut short would otherwise stay, since an existing file is never
    // rewritten, and sessions starting together on a first use each find it whole. A
    // folder in the way fails with a SystemError.
    write_file_if_absent(path, crlf_line_breaks(EXIFTOOL_CONFIG_CONTENT));
    return path;
}

// Text for people to read: run_as_given hands the vector itself to run_captured, so these quotes
// have no say in how the arguments are split. {"exiftool", "a b.tif"} becomes exiftool "a b.tif".
std::string _fmt_cmd(const std::vector<std::string>& args) {
    std::string line;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) line += ' ';
        if (args[i].find(' ') != std::string::npos)
            line += '"' + args[i] + '"';
        else
            line += args[i];
    }
    return line;
}

namespace {

// Runs argv as given. The log shows argv (and the argument file's lines); a failure names
// the command line asked for, args, since that names the files and the argument file is
// gone once the run is over.
ExifToolResult run_as_given(const std::vector<std::string>& argv,
                            const std::vector<std::string>* through_file,
                            const std::vector<std::string>& args, double timeout,
                            const std::string& working_dir = {}) {
    const std::string cmd = _fmt_cmd(argv);
    logger.info("ExifTool: %s", cmd);
    if (through_file) logger.debug("ExifTool argument file: %s", _fmt_cmd(*through_file));
    if (!working_dir.empty()) logger.debug("ExifTool working folder: %s", working_dir);
    // Rounded to the nearest millisecond, so 2.5 seconds gives 2500; a negative limit counts as
    // zero.
    auto limit = std::chrono::milliseconds(
        static_cast<long long>(std::llround(std::max(0.0, timeout) * 1000.0)));
    CapturedRun run = run_captured(argv, limit, CAPTURE_KEEP_BYTES, working_dir);
    // Tested before anything else, since an aborted run has no exit code worth judging. Whatever
    // it had printed by then is neither logged nor carried by the exception.
    if (run.timed_out) {
        logger.error("ExifTool TIMED OUT after %ss, aborted: %s", seconds(timeout), cmd);
        throw ExifToolTimeout(args, timeout);
    }
    ExifToolResult result;
    result.exit_code = run.exit_code;
    result.out = lf_line_breaks(utf8_replace_invalid(run.out));
    result.err = lf_line_breaks(utf8_replace_invalid(run.err));
    if (!is_blank(result.out)) logger.debug("ExifTool stdout: %s", trim(result.out));
    // The kept count is taken from run.out, the raw capture, because replacing bad bytes and line
    // breaks can change the length of result.out.
    if (run.out_dropped)
        logger.warning("ExifTool stdout: %d more bytes dropped, only the first %d kept",
                       run.out_dropped, run.out.size());
    if (!is_blank(result.err)) logger.debug("ExifTool stderr: %s", trim(result.err));
    if (run.err_dropped)
        logger.warning("ExifTool stderr: %d more bytes dropped, only the first %d kept",
                       run.err_dropped, run.err.size());
    // The exit code alone decides: text on the error output with exit code 0 still counts as
    // success and goes back to the caller in result.err. On failure the result moves into the
    // exception, so it must be logged before the throw.
    if (result.exit_code != 0) {
        logger.error("ExifTool exit code %s", result.exit_code);
        throw ExifToolError(args, std::move(result));
    }
    logger.info("ExifTool OK (exit 0)");
    return result;
}

// Removes the working folder and what was put in it, however the run ends.
struct WorkingFolder {
    std::string path;
    explicit WorkingFolder(const detail::WorkingFolderParent& place)
        : path(make_unique_dir(place.folder, "ombrant-exiftool-", place.shared)) {}
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;
    ~WorkingFolder() {
        _remove_quiet(path_join(path, detail::EXIFTOOL_ARGFILE_NAME));
        _remove_quiet(path_join(path, EXIFTOOL_CONFIG_FILE));
        try {
            remove_dir(path);
        } catch (const SystemError&) {
        }
    }
};

// CR and LF are absent here; _argfile_line refuses them by a test of its own. Plain comparisons do
// not depend on the locale and accept the negative char values that UTF-8 bytes can have.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

bool is_word(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// "-TAG=VALUE", "-TAG<=FILE" and the like with a blank before the "=" or right after
// it: ExifTool's argument file reader takes those blanks away.
bool assignment_with_blanks(const std::string& arg) {
    // In "-Artist =x" the name ends at i = 7, blanks moves to 8 and finds the "=", so the answer
    // is true. In "-Artist=A B" both stay at 7 and the "=" is followed by "A", so it is false:
    // blanks further inside the value do no harm.
    if (arg.size() < 2 || arg[0] != '-') return false;
    size_t i = 1;
    while (i < arg.size() && (is_word(arg[i]) || arg[i] == '-' || arg[i] == ':'))
        ++i;
    // Nothing name-like follows the dash, as in "-@", so this is no tag assignment.
    if (i == 1) return false;
    if (i < arg.size() && arg[i] == '#') ++i;
    size_t blanks = i;
    while (blanks < arg.size() && is_space(arg[blanks]))
        ++blanks;
    size_t eq = blanks;
    // Steps over the first character of "-=", "+=" or "<=". Without a blank before it, the "-" of
    // "-=" was already taken by the name loop above.
    if (eq < arg.size() && (arg[eq] == '-' || arg[eq] == '+' || arg[eq] == '<')) ++eq;
    if (eq >= arg.size() || arg[eq] != '=') return false;
    return blanks > i || (eq + 1 < arg.size() && arg[eq + 1] == ' ');
}

// args[0] is the program. Asking for three elements lets callers read the path in args[2] without
// a check of their own.
bool begins_with_config(const std::vector<std::string>& args) {
    return args.size() >= 3 && args[1] == "-config";
}

} // namespace

std::string detail::argfile_line(const std::string& arg) {
    auto refuse = [&](const char* why) {
        return ExifToolArgumentError("ExifTool cannot receive this argument (" + std::string(why) +
                                     "): '" + arg + "'");
    };
    if (arg.empty()) throw refuse("it is empty");
    if (arg.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        throw refuse("it holds a line break");
    if (is_space(arg.back())) throw refuse("it ends in white space");
    if (assignment_with_blanks(arg)) throw refuse("blanks around its \"=\"");
    // Only a relative file name can begin so: options begin with "-", absolute paths
    // with a drive or a separator.
    if (arg[0] == '#' || is_space(arg[0])) return std::string(".") + path_separator() + arg;
    return arg;
}

std::vector<std::string> detail::argfile_command(const std::vector<std::string>& args,
                                                 std::vector<std::string>& argfile_lines) {
    std::vector<std::string> argv;
    size_t next = 0;
    if (!args.empty()) argv.push_back(args[next++]);
    if (begins_with_config(args)) {
        argv.push_back(args[1]);
        argv.emplace_back(EXIFTOOL_CONFIG_FILE);
        next = 3;
    }
    argv.emplace_back("-@");
    argv.emplace_back(EXIFTOOL_ARGFILE_NAME);
    argfile_lines = {"-charset", "filename=utf8"};
    for (; next < args.size(); ++next)
        argfile_lines.push_back(argfile_line(args[next]));
    return argv;
}

std::vector<detail::WorkingFolderParent> detail::working_folder_parent_candidates() {
    std::vector<WorkingFolderParent> places{{temp_dir(), false}};
    if (std::optional<std::string> shared = shared_data_dir()) places.push_back({*shared, true});
    return places;
}

std::optional<detail::WorkingFolderParent> detail::choose_working_folder_parent(
    const std::vector<WorkingFolderParent>& candidates,
    const std::function<bool(const std::string&)>& has_exact_ansi_form) {
    for (const WorkingFolderParent& place : candidates)
        if (has_exact_ansi_form(place.folder)) return place;
    return std::nullopt;
}

detail::WorkingFolderParent detail::exiftool_working_folder_parent() {
    std::vector<WorkingFolderParent> candidates = working_folder_parent_candidates();
    if (std::optional<WorkingFolderParent> place =
            choose_working_folder_parent(candidates, path_has_exact_ansi_form))
        return *place;
    static bool warned = false;
    if (!warned) {
        warned = true;
        logger.warning("No folder for ExifTool's working folder has a name in the ANSI code page "
                       "(the temporary folder %s has none, nor a short one): ExifTool may not "
                       "find its tag definition file there",
                       candidates.front().folder);
    }
    return candidates.front();
}

ExifToolResult detail::run_in_working_folder(const std::vector<std::string>& args, double timeout) {
    std::vector<std::string> lines;
    std::vector<std::string> argv = argfile_command(args, lines);
    // Started in another folder: the program's own path must not depend on this one. By
    // a form the ANSI code page holds: ExifTool's Windows build looks for its
    // exiftool_files beside the name it was started by.
    if (!argv.empty()) argv[0] = detail::startable_path(absolute_path(argv[0]), path_ansi_form);
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    WorkingFolder folder(exiftool_working_folder_parent());
    write_new_file(path_join(folder.path, EXIFTOOL_ARGFILE_NAME), text);
    // A missing tag definition file is ExifTool's to report, as it would be by its path.
    if (begins_with_config(args) && is_file(args[2]))
        write_new_file(path_join(folder.path, EXIFTOOL_CONFIG_FILE), read_file(args[2]));
    return run_as_given(argv, &lines, args, timeout, folder.path);
}

ExifToolResult run_exiftool(const std::vector<std::string>& args, double timeout) {
    if (!arguments_pass_through_ansi_code_page()) return run_as_given(args, nullptr, args, timeout);
    return detail::run_in_working_folder(args, timeout);
}

// target must be the file that args write, which nothing here verifies. Two runs on one target
// must not overlap, since the first removal would delete the copy the other is still writing. The
// original exception goes on to the caller unchanged.
ExifToolResult run_exiftool_on(const std::string& target, const std::vector<std::string>& args,
                               double timeout) {
    remove_exiftool_leftover(target);
    try {
        return run_exiftool(args, timeout);
    } catch (...) {
        // A run that ended badly may have left its copy of the file half-written.
        remove_exiftool_leftover(target);
        throw;
    }
}

std::string detail::file_arg(const std::string& path) {
    return absolute_path(path);
}

std::vector<std::string> exiftool_restore_metadata_cmd(const std::string& exiftool,
                                                       const std::string& scratch_backup,
                                                       const std::string& tiff) {
    // ExifTool takes the strips of a JPEG-compressed first frame for a "PreviewImage" and
    // would copy them over the rewrite's own: they are image data, not metadata.
    return {exiftool,   "-overwrite_original", "-tagsFromFile",  detail::file_arg(scratch_backup),
            "-all:all", "-ICC_Profile",        "--PreviewImage", detail::file_arg(tiff)};
}

std::vector<std::string> exiftool_write_tag_cmd(const std::string& exiftool,
                                                const std::string& config,
                                                const std::string& recipe_file,
                                                const std::string& tiff) {
    const std::string tag(CUSTOM_TAG_NAME);
    // "-config" must come first: ExifTool reads it before every other argument.
    return {exiftool,
            "-config",
            detail::file_arg(config),
            "-overwrite_original",
            "-IFD0:" + tag + "=",
            "-IFD1:" + tag + "<=" + absolute_path(recipe_file),
            detail::file_arg(tiff)};
}

std::vector<std::string> exiftool_copy_to_jpeg_cmd(const std::string& exiftool,
                                                   const std::string& tiff,
                                                   const std::string& jpeg) {
    std::vector<std::string> cmd{exiftool, "-overwrite_original", "-tagsFromFile",
                                 detail::file_arg(tiff), "--icc_profile:all"};
    for (std::string_view tag : TIFF_STRUCTURE_TAGS)
        cmd.push_back("--" + std::string(tag));
    cmd.push_back(detail::file_arg(jpeg));
    return cmd;
}

} // namespace ombrant
