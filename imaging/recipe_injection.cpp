#include "imaging/recipe_injection.h"

#include <vector>

#include "imaging/exiftool.h"
#include "imaging/tiff_io.h"
#include "platform/files.h"
#include "platform/text.h"
#include "settings/file_ops.h"
#include "settings/log.h"

namespace ombrant {

namespace {

// Removes the files when it goes out of scope, whatever happened before.
struct RemoveOnExit {
    std::vector<std::string> paths;
    ~RemoveOnExit() {
        for (const std::string& p : paths)
            _remove_quiet(p);
    }
};

} // namespace

void duplica_frame0_su_frame1(const std::string& file_tiff, const std::string& exiftool) {
    const std::string scratch_backup = file_tiff + ".Pavolt.bak";
    const std::string scratch_output = file_tiff + ".Pavolt.tmp";
    logger.info("Duplicating frame 0 -> frame 1 (backup: %s)", scratch_backup);
    log_file_diagnostics(file_tiff);
    // Each scratch file is made new, after whatever entry stood at its name (left by a
    // killed run, or planted) is removed: nothing is ever written through it. Also a
    // scratch file cut short by a failure goes.
    RemoveOnExit cleanup{{scratch_output, scratch_backup}};
    write_frame0_twice(file_tiff, scratch_output);
    // A second name of the TIFF's file serves as the copy and costs no copying: the TIFF
    // is replaced by a rename below, never written in place, so the file under the
    // scratch name stays as it was. Where no such name can be made, a copy. Made once the
    // rewrite has closed the TIFF, so that no handle of ours is open on it meanwhile.
    if (!link_file(file_tiff, scratch_backup)) copy_file_with_mode(file_tiff, scratch_backup);
    retry_on_lock([&] { rename_over(scratch_output, file_tiff); }, "TIFF replace");
    run_exiftool_on(file_tiff, exiftool_restore_metadata_cmd(exiftool, scratch_backup, file_tiff));
}

void scrivi_tag_in_tiff(const std::string& file_tiff, const std::string& tag_json_string,
                        const std::string& exiftool, const std::string& exiftool_config) {
    // Complete and closed before ExifTool starts.
    const std::string recipe_file =
        make_temp_file("ombrant-recipe-", ".txt", crlf_line_breaks(tag_json_string));
    RemoveOnExit cleanup{{recipe_file}};
    run_exiftool_on(file_tiff,
                    exiftool_write_tag_cmd(exiftool, exiftool_config, recipe_file, file_tiff));
}

} // namespace ombrant
