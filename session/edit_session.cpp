#include "session/edit_session.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <utility>
#include <vector>

#include "imaging/exiftool.h"
#include "imaging/jpeg_conversion.h"
#include "imaging/recipe_in_jpeg.h"
#include "imaging/recipe_injection.h"
#include "imaging/recipe_tag.h"
#include "imaging/sidecar.h"
#include "imaging/tiff_io.h"
#include "platform/failure.h"
#include "platform/file_creation.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/process.h"
#include "platform/text.h"
#include "session/exiftool_start.h"
#include "session/folder_access.h"
#include "session/plugin_choice.h"
#include "settings/file_ops.h"
#include "settings/folders.h"
#include "settings/log.h"
#include "settings/nik_install.h"
#include "settings/settings_store.h"
#include "ui/messages.h"

namespace ombrant {

std::pair<std::string, std::string> split_extension(const std::string& name) {
    // Dots at the very start of the name do not begin an extension.
    size_t first = name.find_first_not_of('.');
    if (first == std::string::npos) return {name, ""};
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot < first) return {name, ""};
    return {name.substr(0, dot), name.substr(dot)};
}

SessionNames derive_session_names(const std::string& tiff) {
    SessionNames n;
    n.tiff = tiff;
    n.dir = path_parent(tiff);
    auto [base, ext] = split_extension(path_name(tiff));
    n.base = base;
    n.ext = ext;
    n.sidecar = path_join(n.dir, n.base + ".json");
    n.export_file = path_join(n.dir, n.base + "_NIK" + n.ext);
    n.backup = tiff + ".Ombrant.bak";
    return n;
}

std::string jpeg_path_for(const std::string& result_file) {
    auto [base, ext] = split_extension(path_name(result_file));
    return path_join(path_parent(result_file), base + ".jpg");
}

namespace {

WorkflowResult failed(std::string msg) {
    return {false, std::move(msg)};
}
WorkflowResult succeeded(std::string word) {
    return {true, std::move(word)};
}

std::optional<std::int64_t> mtime_if_file(const std::string& path) {
    if (!is_file(path)) return std::nullopt;
    try {
        return file_status(path).mtime;
    } catch (const SystemError&) {
        return std::nullopt;
    }
}

// Whether the TIFF no longer is the file the backup was copied from: the copy carries
// the original's size and modification time, and a rewrite changes them.
bool differs_from_backup(const std::string& tiff, const std::string& backup) {
    try {
        FileStatus a = file_status(tiff);
        FileStatus b = file_status(backup);
        return a.size != b.size || a.mtime != b.mtime;
    } catch (const SystemError&) {
        return true;
    }
}

// Whether two files hold the same bytes; a file that cannot be read counts as different.
bool same_content(const std::string& a, const std::string& b) {
    try {
        if (file_status(a).size != file_status(b).size) return false;
    } catch (const SystemError&) {
        return false;
    }
    std::ifstream fa(os_path(a), std::ios::binary), fb(os_path(b), std::ios::binary);
    if (!fa || !fb) return false;
    std::vector<char> ba(1 << 20), bb(1 << 20);
    for (;;) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount()) return false;
        if (!std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
        if (fa.gcount() == 0 || !fa || !fb) return fa.eof() && fb.eof();
    }
}

// {tiff}.Ombrant.{n}.bak, where an earlier session's backup is kept.
std::string numbered_backup(const std::string& tiff, int n) {
    return tiff + ".Ombrant." + std::to_string(n) + ".bak";
}

// Moves a backup that an earlier session left to the first free numbered name beside
// the TIFF: it may be the only copy of the image as that session received it, so it is
// neither used nor overwritten.
std::string keep_earlier_backup(const std::string& tiff, const std::string& backup) {
    for (int n = 1;; ++n) {
        std::string numbered = numbered_backup(tiff, n);
        if (path_exists(numbered)) continue;
        bool moved =
            retry_on_lock([&] { return rename_no_replace(backup, numbered); }, "earlier backup");
        if (!moved) continue; // taken meanwhile
        logger.warning("An earlier backup differs from the TIFF: kept as %s (was %s)", numbered,
                       backup);
        return numbered;
    }
}

// What one session holds while it runs.
struct Session {
    SessionNames names;
    std::optional<FileLock> image_lock;
    std::string exiftool, exiftool_config, exe;
    std::string backup;      // set once the backup of the original is about to be made
    std::string result_file; // the export file or the TIFF, once the outcome is judged
    std::string kept_backup; // the original's backup beside an in-place save
    std::string recipe;      // the sidecar's bytes, carried in the JPEG too; empty: not JSON
};

// A step that ends the session gives its result; one that lets it go on gives nothing.
using Ending = std::optional<WorkflowResult>;

// Puts the backup of the original back over the TIFF. False, logged, when it stays in
// the backup: the session must then say where the original is.
bool ripristina_originale(const Session& s, std::string_view motivo) {
    if (s.backup.empty() || !is_file(s.backup)) return true;
    try {
        retry_on_lock([&] { rename_over(s.backup, s.names.tiff); }, "original restore");
        logger.info("Original restored from backup (%s): %s", motivo, s.names.tiff);
        return true;
    } catch (const SystemError& e) {
        logger.exception(e, "Could not restore original from backup; backup kept at %s", s.backup);
        return false;
    }
}

WorkflowResult original_not_restored(const Session& s) {
    return failed(t("err_restore_original", s.backup));
}

Ending check_the_file(const Session& s) {
    const std::string& tiff = s.names.tiff;
    if (!is_file(tiff)) return failed(t("err_file_not_found", tiff));
    std::string ext = ascii_lower(s.names.ext);
    if (ext != ".tif" && ext != ".tiff") return failed(t("err_unsupported", tiff));
    return std::nullopt;
}

// The longest name the session may make beside the TIFF: the lock, the backups (and the
// numbered name an earlier backup would move to), the scratch files of the TIFF, the
// sidecar and the JPEG of either result, and ExifTool's {file}_exiftool_tmp of each file
// it rewrites.
std::size_t longest_name_needed(const SessionNames& n) {
    int free = 1;
    while (path_exists(numbered_backup(n.tiff, free)))
        ++free;
    std::vector<std::string> names = {
        n.tiff + ".Ombrant.lock", numbered_backup(n.tiff, free), n.tiff + ".Pavolt.tmp",
        n.tiff + "_exiftool_tmp", scratch_path_for(n.tiff),      scratch_path_for(n.sidecar),
    };
    for (const std::string& result : {n.tiff, n.export_file}) {
        const std::string jpeg = jpeg_path_for(result);
        names.push_back(jpeg + "_exiftool_tmp");
        names.push_back(scratch_path_for(jpeg));
    }
    std::size_t longest = 0;
    for (const std::string& name : names)
        longest = std::max(longest, name_length(path_name(name)));
    return longest;
}

// A name that does not fit would fail the session only after the plug-in ran, with the
// user's work in it: refused before anything is made.
Ending check_the_names(const Session& s) {
    const std::optional<std::size_t> limit = name_limit(s.names.dir);
    const std::size_t needed = longest_name_needed(s.names);
    if (!limit || needed <= *limit) return std::nullopt;
    logger.error("TIFF name too long for the files of the session (%d > %d): %s",
                 static_cast<long long>(needed), static_cast<long long>(*limit), s.names.tiff);
    return failed(t("err_name_too_long", path_name(s.names.tiff)));
}

// One session per image: a second one on the same TIFF (a host started twice) would
// take the first one's prepared TIFF for the original and its plug-in's save apart.
// The lock ends with this process, so a killed session never blocks the next.
Ending lock_the_image(Session& s) {
    try {
        s.image_lock = FileLock::try_acquire(s.names.tiff + ".Ombrant.lock");
        if (!s.image_lock) {
            logger.error("TIFF already in use by another Ombrant session: %s", s.names.tiff);
            return failed(t("err_tiff_busy", path_name(s.names.tiff)));
        }
    } catch (const SystemError& e) {
        // Without the lock a second session could take this one's work apart.
        logger.exception(e, "Could not lock the TIFF for this session");
        return failed(t("err_tiff_lock", failure_text(e)));
    }
    return std::nullopt;
}

// ExifTool's tag file, written into the data folder on a first use. A data folder that
// refuses writing is said as such; any other failure stays unexpected.
Ending make_sure_of_the_tag_file(Session& s) {
    std::string tag_file;
    try {
        tag_file = path_join(get_data_dir(), EXIFTOOL_CONFIG_FILE);
        s.exiftool_config = ensure_exiftool_config();
    } catch (const SystemError& e) {
        const std::optional<std::string> folder =
            tag_file.empty() ? std::nullopt : folder_refusing_writes(e, tag_file);
        if (!folder) throw;
        logger.exception(e, "Could not write ExifTool's tag file");
        return failed(t("err_data_folder_not_writable", *folder));
    }
    return std::nullopt;
}

Ending find_the_tools(Session& s) {
    std::optional<std::string> exiftool = find_exiftool();
    if (!exiftool) {
        logger.error("ExifTool not found.");
        return failed(t("err_exiftool_not_found"));
    }
    s.exiftool = *exiftool;
    logger.info("ExifTool: %s", s.exiftool);
    if (std::optional<std::string> problem = exiftool_start_problem(s.exiftool))
        return failed(*problem);
    return make_sure_of_the_tag_file(s);
}

// A sidecar users cleaned away, or that a sync or a backup left behind, comes back from
// the recipe the image's last JPEG carries, so the edit goes on as the re-edit it was.
void recover_the_sidecar(const Session& s) {
    try {
        recover_sidecar(s.names.sidecar,
                        {jpeg_path_for(s.names.tiff), jpeg_path_for(s.names.export_file)});
    } catch (const SystemError& e) {
        logger.warning("Could not write the sidecar from the JPEG's recipe: %s", failure_text(e));
    }
}

Ending choose_the_plugin(Session& s, const PluginChooser& choose) {
    std::optional<std::string> plugin = determina_plugin(s.names.sidecar, choose);
    if (!plugin) {
        logger.info("Plugin selection cancelled: exiting.");
        return succeeded("cancelled");
    }
    std::optional<std::string> exe;
    if (!Settings.NIK_BASE_PATH.empty()) exe = _find_plugin_exe(Settings.NIK_BASE_PATH, *plugin);
    if (!exe) {
        logger.error("Nik executable not found (base=%s, plugin=%s)",
                     Settings.NIK_BASE_PATH.empty() ? std::optional<std::string>()
                                                    : std::optional(Settings.NIK_BASE_PATH),
                     *plugin);
        return failed(t("err_nik_not_found"));
    }
    s.exe = *exe;
    logger.info("Nik executable: %s (plugin=%s)", s.exe, *plugin);
    return std::nullopt;
}

// The backup of the original. A backup left by a session that never ended may be the
// only copy of the image as it was handed over then (a kill after the TIFF was
// prepared, or while the plug-in had it): it is kept aside rather than replaced. A file
// under the backup's name is always a whole copy of the TIFF: another name of its file,
// which nothing of the session writes in place (the TIFF is only ever replaced by a
// rename), or a copy where there are no such names, under a scratch name no longer than
// the backup's, so that it fits wherever the backup's name does.
// A first edit hands the plug-in the TIFF itself, which it may save in place: a second
// name would then change with it. The TIFF gets a file of its own first, a copy with its
// times, while the backup keeps the host's file; where there are no second names the
// backup is a copy anyway.
void back_up_original(Session& s, bool first_edit) {
    const std::string& tiff = s.names.tiff;
    if (is_file(s.names.backup) && !same_content(tiff, s.names.backup))
        keep_earlier_backup(tiff, s.names.backup);
    s.backup = s.names.backup;
    const std::string scratch = scratch_path_for(tiff);
    if (first_edit && link_file(tiff, s.backup)) {
        flush_folder(s.names.dir.empty() ? std::string(".") : s.names.dir);
        try {
            copy_file_with_times(s.backup, scratch);
            retry_on_lock([&] { rename_over(scratch, tiff); }, "TIFF replace");
        } catch (...) {
            _remove_quiet(scratch);
            throw;
        }
    } else {
        retry_on_lock([&] { snapshot_file(tiff, s.backup, scratch); }, "original backup");
    }
    logger.info("Original backed up to: %s", s.backup);
}

Ending preparation_failed(const Session& s, const std::exception& e, bool backup_complete) {
    logger.exception(e, "Error preparing the TIFF for Nik");
    log_oserror_details(e);
    if (!s.backup.empty()) {
        // Once the rewrite has replaced the TIFF, the backup is the only copy of the
        // image as received: put it back rather than drop it.
        if (!backup_complete || !differs_from_backup(s.names.tiff, s.backup))
            _remove_quiet(s.backup);
        else if (!ripristina_originale(s, "preparation failed"))
            return original_not_restored(s);
    }
    if (_is_lock_error(e))
        return failed(folder_not_writable_message(e, s.names.tiff)
                          .value_or(t("err_tiff_locked", path_name(s.names.tiff))));
    if (dynamic_cast<const TiffCompressionError*>(&e))
        return failed(t("err_tiff_compression", failure_text(e)));
    return failed(t("err_prepare_tiff", kind_and_text(e)));
}

// The sidecar's text, read through other programs' locks. One that still cannot be read
// ends the session naming it: it is no locked TIFF.
Ending read_the_sidecar(const Session& s, std::string& tag_text) {
    logger.info("Sidecar JSON present, pre-injecting the tag: %s", s.names.sidecar);
    try {
        tag_text = retry_on_lock([&] { return read_sidecar(s.names.sidecar); }, "sidecar read");
        check_json(tag_text);
    } catch (const std::exception& e) {
        logger.exception(e, "Error preparing the TIFF for Nik");
        log_oserror_details(e);
        return failed(t("err_prepare_tiff", kind_and_text(e)));
    }
    return std::nullopt;
}

// The TIFF is backed up on every edit; a re-edit then gets the earlier recipe written
// back into it, so that the plug-in opens with the earlier edit.
Ending prepare_the_tiff(Session& s) {
    const bool re_edit = is_file(s.names.sidecar);
    std::string tag_text;
    if (re_edit) {
        if (Ending end = read_the_sidecar(s, tag_text)) return *end;
    }
    bool backup_complete = false;
    try {
        back_up_original(s, !re_edit);
        backup_complete = true;
        if (re_edit) {
            duplica_frame0_su_frame1(s.names.tiff, s.exiftool);
            scrivi_tag_in_tiff(s.names.tiff, tag_text, s.exiftool, s.exiftool_config);
        }
    } catch (const std::exception& e) {
        return preparation_failed(s, e, backup_complete);
    }
    return std::nullopt;
}

// The TIFF's modification time into mtime; when it cannot be read, the ending whose
// message is key's, logged with log_text.
Ending read_tiff_mtime(const Session& s, std::int64_t& mtime, std::string_view log_text,
                       std::string_view key) {
    try {
        mtime = file_status(s.names.tiff).mtime;
    } catch (const SystemError& e) {
        logger.exception(e, log_text);
        return failed(t(key, failure_text(e)));
    }
    return std::nullopt;
}

// Runs the plug-in, then tells from the times what it saved: the result file is set for
// an export or an in-place save; the session ends when it saved nothing.
Ending run_the_plugin(Session& s) {
    const std::string& tiff = s.names.tiff;
    std::int64_t tiff_before = 0;
    if (Ending end =
            read_tiff_mtime(s, tiff_before, "Error reading the TIFF mtime", "err_mtime_read"))
        return end;
    std::optional<std::int64_t> export_before = mtime_if_file(s.names.export_file);

    logger.info("Launching Nik and waiting for the session to close...");
    int code;
    try {
        code = run_and_wait({s.exe, tiff});
    } catch (const SystemError& e) {
        logger.exception(e, "Error launching Nik");
        return failed(t("err_launch_nik", failure_text(e)));
    }
    logger.info("Nik exited (code %s)", code);

    std::int64_t tiff_after = 0;
    if (Ending end =
            read_tiff_mtime(s, tiff_after, "Error re-reading the TIFF mtime", "err_mtime_reread"))
        return end;
    std::optional<std::int64_t> export_after = mtime_if_file(s.names.export_file);

    if (export_after && export_after != export_before) {
        s.result_file = s.names.export_file;
        logger.info("Nik export detected: processing %s (original kept).", s.result_file);
        if (!ripristina_originale(s, "export")) return original_not_restored(s);
    } else if (tiff_after != tiff_before) {
        s.result_file = tiff;
        logger.info("TIFF modified in place: processing %s.", tiff);
        // The backup stays until the JPEG and the sidecar are written: the save may be
        // cut short, and then it is the only whole copy of the image.
        if (!s.backup.empty() && is_file(s.backup)) s.kept_backup = s.backup;
    } else {
        logger.info("No edits saved (original unchanged, no _NIK export), exiting.");
        if (!ripristina_originale(s, "no edits")) return original_not_restored(s);
        return succeeded("no_edits");
    }
    return std::nullopt;
}

// After the plug-in ran, a failure leaves both its save and the original: the save may
// be the user's new work, so nothing is put back over it.
WorkflowResult failed_after_run(const Session& s, std::string msg) {
    if (!s.kept_backup.empty()) logger.warning("Original kept in the backup: %s", s.kept_backup);
    return failed(std::move(msg));
}

Ending write_the_sidecar(Session& s) {
    std::optional<std::string> tag_text;
    try {
        tag_text = leggi_tag_da_tiff(s.result_file);
    } catch (const std::exception& e) {
        logger.exception(e, "Error reading the TIFF after the session");
        return failed_after_run(s, t("err_read_after", kind_and_text(e)));
    }
    if (!tag_text) {
        logger.error("TIFF saved but DxO tag 65006 is missing.");
        return failed_after_run(s, t("err_missing_tag"));
    }
    try {
        s.recipe = write_sidecar(s.names.sidecar, *tag_text);
    } catch (const SystemError& e) {
        logger.exception(e, "Error writing the sidecar");
        return failed_after_run(s, t("err_write_sidecar", failure_text(e)));
    }
    logger.info("Sidecar JSON written: %s", s.names.sidecar);
    return std::nullopt;
}

Ending convert_to_jpeg(const Session& s) {
    const std::string jpeg = jpeg_path_for(s.result_file);
    try {
        converti_tiff_jpeg(s.result_file, jpeg, s.exiftool, s.recipe);
    } catch (const std::exception& e) {
        logger.exception(e, "Error during JPEG conversion");
        return failed_after_run(s, t("err_jpeg", kind_and_text(e)));
    }
    logger.info("JPEG created: %s", jpeg);
    return std::nullopt;
}

// Before anything the user had goes, what replaces it is on the disk: the JPEG as
// ExifTool left it, the sidecar, and their entries in the folder.
Ending make_the_result_last(const Session& s) {
    const std::string jpeg = jpeg_path_for(s.result_file);
    try {
        retry_on_lock(
            [&] {
                flush_to_disk(jpeg);
                flush_to_disk(s.names.sidecar);
                flush_folder(s.names.dir.empty() ? std::string(".") : s.names.dir);
            },
            "result flush");
    } catch (const SystemError& e) {
        logger.exception(e, "Could not write the JPEG and the sidecar to the disk");
        return failed_after_run(s, t("err_flush_result", failure_text(e)));
    }
    return std::nullopt;
}

WorkflowResult delete_the_result(const Session& s) {
    if (!Settings.DELETE_TIFF) {
        logger.info("TIFF deletion disabled: TIFF kept.");
        return succeeded("done");
    }
    try {
        retry_on_lock([&] { remove_file(s.result_file); }, "TIFF deletion");
    } catch (const SystemError& e) {
        logger.exception(e, "TIFF deletion failed");
        log_oserror_details(e);
        if (_is_lock_error(e))
            return failed(folder_not_writable_message(e, s.result_file)
                              .value_or(t("err_delete_locked", path_name(s.result_file))));
        return failed(t("err_delete_tiff", failure_text(e)));
    }
    logger.info("TIFF deleted: %s", s.result_file);
    return succeeded("done");
}

// What the plug-in saved becomes the sidecar and the JPEG; the result file goes, and
// the original's backup beside an in-place save with it.
WorkflowResult deliver_the_result(Session& s) {
    if (Ending end = write_the_sidecar(s)) return *end;
    if (Ending end = convert_to_jpeg(s)) return *end;
    if (Ending end = make_the_result_last(s)) return *end;
    WorkflowResult r = delete_the_result(s);
    if (!r.ok) return failed_after_run(s, r.msg);
    _remove_quiet(s.kept_backup);
    return r;
}

} // namespace

WorkflowResult esegui_workflow(const std::string& file_tiff, const PluginChooser& choose) {
    logger.info("Workflow for: %s", file_tiff);
    Session s;
    s.names = derive_session_names(file_tiff);
    if (Ending end = check_the_file(s)) return *end;
    if (Ending end = check_the_names(s)) return *end;
    if (Ending end = lock_the_image(s)) return *end;
    if (Ending end = find_the_tools(s)) return *end;
    recover_the_sidecar(s);
    if (Ending end = choose_the_plugin(s, choose)) return *end;
    if (Ending end = prepare_the_tiff(s)) return *end;
    if (Ending end = run_the_plugin(s)) return *end;
    return deliver_the_result(s);
}

} // namespace ombrant
