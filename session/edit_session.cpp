#include "session/edit_session.h"

#include <algorithm>
#include <fstream>
#include <future>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "imaging/exiftool.h"
#include "imaging/jpeg_conversion.h"
#include "imaging/recipe_injection.h"
#include "imaging/recipe_tag.h"
#include "imaging/sidecar.h"
#include "platform/exclusive.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"
#include "session/plugin_choice.h"
#include "settings/file_ops.h"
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

// Moves a backup that an earlier session left to the first free numbered name beside
// the TIFF ({tiff}.Ombrant.1.bak, .2.bak, ...): it may be the only copy of the image as
// that session received it, so it is neither used nor overwritten.
std::string keep_earlier_backup(const std::string& tiff, const std::string& backup) {
    for (int n = 1;; ++n) {
        std::string numbered = tiff + ".Ombrant." + std::to_string(n) + ".bak";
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
};

// A step that ends the session gives its result; one that lets it go on gives nothing.
using Ending = std::optional<WorkflowResult>;

// Puts the backup of the original back over the TIFF; never fails.
void ripristina_originale(const Session& s, std::string_view motivo) {
    if (s.backup.empty() || !is_file(s.backup)) return;
    try {
        retry_on_lock([&] { rename_over(s.backup, s.names.tiff); }, "original restore");
        logger.info("Original restored from backup (%s): %s", motivo, s.names.tiff);
    } catch (const SystemError& e) {
        logger.exception(e, "Could not restore original from backup; backup kept at %s", s.backup);
    }
}

Ending check_the_file(const Session& s) {
    const std::string& tiff = s.names.tiff;
    if (!is_file(tiff)) return failed(t("err_file_not_found", tiff));
    std::string ext = ascii_lower(s.names.ext);
    if (ext != ".tif" && ext != ".tiff") return failed(t("err_unsupported", tiff));
    return std::nullopt;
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
        // A folder we cannot write to: the session fails later where it must write.
        logger.warning("Could not lock the TIFF for this session: %s", failure_text(e));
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
    s.exiftool_config = ensure_exiftool_config();
    return std::nullopt;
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
void back_up_original(Session& s) {
    const std::string& tiff = s.names.tiff;
    if (is_file(s.names.backup) && !same_content(tiff, s.names.backup))
        keep_earlier_backup(tiff, s.names.backup);
    s.backup = s.names.backup;
    retry_on_lock([&] { snapshot_file(tiff, s.backup, scratch_path_for(tiff)); },
                  "original backup");
    logger.info("Original backed up to: %s", s.backup);
}

Ending preparation_failed(const Session& s, const std::exception& e, bool backup_complete) {
    logger.exception(e, "Error preparing the TIFF for Nik");
    log_oserror_details(e);
    if (!s.backup.empty()) {
        // Once the rewrite has replaced the TIFF, the backup is the only copy of the
        // image as received: put it back rather than drop it.
        if (backup_complete && differs_from_backup(s.names.tiff, s.backup))
            ripristina_originale(s, "preparation failed");
        else
            _remove_quiet(s.backup);
    }
    if (_is_lock_error(e)) return failed(t("err_tiff_locked", path_name(s.names.tiff)));
    return failed(t("err_prepare_tiff", kind_and_text(e)));
}

// A re-edit's preparation: the earlier recipe is written back into the TIFF after the
// TIFF is backed up, so that the plug-in opens with the earlier edit.
Ending prepare_re_edit(Session& s) {
    if (!is_file(s.names.sidecar)) return std::nullopt;
    bool backup_complete = false;
    try {
        logger.info("Sidecar JSON present, pre-injecting the tag: %s", s.names.sidecar);
        std::string tag_text = read_sidecar(s.names.sidecar);
        check_json(tag_text);
        back_up_original(s);
        backup_complete = true;
        duplica_frame0_su_frame1(s.names.tiff, s.exiftool);
        scrivi_tag_in_tiff(s.names.tiff, tag_text, s.exiftool, s.exiftool_config);
    } catch (const std::exception& e) {
        return preparation_failed(s, e, backup_complete);
    }
    return std::nullopt;
}

// Runs the plug-in, then tells from the times what it saved: the result file is set for
// an export or an in-place save; the session ends when it saved nothing.
Ending run_the_plugin(Session& s) {
    const std::string& tiff = s.names.tiff;
    std::int64_t tiff_before;
    try {
        tiff_before = file_status(tiff).mtime;
    } catch (const SystemError& e) {
        logger.exception(e, "Error reading the TIFF mtime");
        return failed(t("err_mtime_read", failure_text(e)));
    }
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

    std::int64_t tiff_after;
    try {
        tiff_after = file_status(tiff).mtime;
    } catch (const SystemError& e) {
        logger.exception(e, "Error re-reading the TIFF mtime");
        return failed(t("err_mtime_reread", failure_text(e)));
    }
    std::optional<std::int64_t> export_after = mtime_if_file(s.names.export_file);

    if (export_after && export_after != export_before) {
        s.result_file = s.names.export_file;
        logger.info("Nik export detected: processing %s (original kept).", s.result_file);
        ripristina_originale(s, "export");
    } else if (tiff_after != tiff_before) {
        s.result_file = tiff;
        logger.info("TIFF modified in place: processing %s.", tiff);
        // The backup stays until the JPEG and the sidecar are written: the save may be
        // cut short, and then it is the only whole copy of the image.
        if (!s.backup.empty() && is_file(s.backup)) s.kept_backup = s.backup;
    } else {
        logger.info("No edits saved (original unchanged, no _NIK export), exiting.");
        ripristina_originale(s, "no edits");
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

Ending write_the_sidecar(const Session& s) {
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
        write_sidecar(s.names.sidecar, *tag_text);
    } catch (const SystemError& e) {
        logger.exception(e, "Error writing the sidecar");
        return failed_after_run(s, t("err_write_sidecar", failure_text(e)));
    }
    logger.info("Sidecar JSON written: %s", s.names.sidecar);
    return std::nullopt;
}

Ending convert_to_jpeg(Session& s) {
    std::string jpeg = jpeg_path_for(s.result_file);
    // Once the JPEG's image is under its name, the encoder has read the whole rendered
    // frame of the save: the image as handed over is no longer needed. It goes while
    // ExifTool copies the metadata and the result is deleted (large files, each freed
    // on its own); the session ends only once it is gone.
    std::future<void> backup_gone;
    auto drop_backup = [&] {
        if (s.kept_backup.empty()) return;
        std::string gone = std::exchange(s.kept_backup, {});
        try {
            backup_gone = std::async(std::launch::async, [gone] { _remove_quiet(gone); });
        } catch (const std::system_error&) {
            _remove_quiet(gone);
        }
    };
    try {
        converti_tiff_jpeg(s.result_file, jpeg, s.exiftool, drop_backup);
    } catch (const std::exception& e) {
        logger.exception(e, "Error during JPEG conversion");
        return failed_after_run(s, t("err_jpeg", kind_and_text(e)));
    }
    logger.info("JPEG created: %s", jpeg);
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
        if (_is_lock_error(e)) return failed(t("err_delete_locked", path_name(s.result_file)));
        return failed(t("err_delete_tiff", failure_text(e)));
    }
    logger.info("TIFF deleted: %s", s.result_file);
    return succeeded("done");
}

// What the plug-in saved becomes the sidecar and the JPEG; the result file goes.
WorkflowResult deliver_the_result(Session& s) {
    if (Ending end = write_the_sidecar(s)) return *end;
    if (Ending end = convert_to_jpeg(s)) return *end;
    return delete_the_result(s);
}

} // namespace

WorkflowResult esegui_workflow(const std::string& file_tiff, const PluginChooser& choose) {
    logger.info("Workflow for: %s", file_tiff);
    Session s;
    s.names = derive_session_names(file_tiff);
    if (Ending end = check_the_file(s)) return *end;
    if (Ending end = lock_the_image(s)) return *end;
    if (Ending end = find_the_tools(s)) return *end;
    if (Ending end = choose_the_plugin(s, choose)) return *end;
    if (Ending end = prepare_re_edit(s)) return *end;
    if (Ending end = run_the_plugin(s)) return *end;
    return deliver_the_result(s);
}

} // namespace ombrant
