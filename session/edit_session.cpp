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
#include "imaging/tiff_io.h"
#include "platform/failure.h"
#include "platform/file_lock.h"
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

// Puts the backup of the original back over the TIFF; never fails.
void ripristina_originale(const std::string& tiff, const std::string& backup,
                          std::string_view motivo) {
    if (backup.empty() || !is_file(backup)) return;
    try {
        retry_on_lock([&] { rename_over(backup, tiff); }, "original restore");
        logger.info("Original restored from backup (%s): %s", motivo, tiff);
    } catch (const SystemError& e) {
        logger.exception(e, "Could not restore original from backup; backup kept at %s", backup);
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

} // namespace

WorkflowResult esegui_workflow(const std::string& file_tiff, const PluginChooser& choose) {
    const std::string& tiff = file_tiff;
    logger.info("Workflow for: %s", tiff);

    if (!is_file(tiff)) return failed(t("err_file_not_found", tiff));
    SessionNames names = derive_session_names(tiff);
    std::string ext = ascii_lower(names.ext);
    if (ext != ".tif" && ext != ".tiff") return failed(t("err_unsupported", tiff));

    // One session per image: a second one on the same TIFF (a host started twice) would
    // take the first one's prepared TIFF for the original and its plug-in's save apart.
    // The lock ends with this process, so a killed session never blocks the next.
    std::optional<FileLock> image_lock;
    try {
        image_lock = FileLock::try_acquire(tiff + ".Ombrant.lock");
        if (!image_lock) {
            logger.error("TIFF already in use by another Ombrant session: %s", tiff);
            return failed(t("err_tiff_busy", path_name(tiff)));
        }
    } catch (const SystemError& e) {
        // A folder we cannot write to: the session fails later where it must write.
        logger.warning("Could not lock the TIFF for this session: %s", failure_text(e));
    }

    std::optional<std::string> exiftool = find_exiftool();
    if (!exiftool) {
        logger.error("ExifTool not found.");
        return failed(t("err_exiftool_not_found"));
    }
    logger.info("ExifTool: %s", *exiftool);
    std::string exiftool_config = ensure_exiftool_config();

    std::optional<std::string> plugin = determina_plugin(names.sidecar, choose);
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
    logger.info("Nik executable: %s (plugin=%s)", *exe, *plugin);

    // Preparation for a re-edit: back the TIFF up, then write the earlier recipe into it.
    std::string backup;
    if (is_file(names.sidecar)) {
        bool backup_complete = false;
        try {
            logger.info("Sidecar JSON present, pre-injecting the tag: %s", names.sidecar);
            std::string tag_text = read_sidecar(names.sidecar);
            check_json(tag_text);
            // The backup is made while the frame duplication already writes its rewrite
            // (both only read the TIFF); the TIFF is replaced only once it is complete.
            duplica_frame0_su_frame1(tiff, *exiftool, [&] {
                // A backup left by a session that never ended may be the only copy of the
                // image as it was handed over then (a kill after the TIFF was prepared, or
                // while the plug-in had it): keep it aside rather than replace it.
                if (is_file(names.backup) && !same_content(tiff, names.backup))
                    keep_earlier_backup(tiff, names.backup);
                backup = names.backup;
                // A file under the backup's name is always a whole copy of the TIFF:
                // until the rewrite is renamed over the TIFF, another name of its file,
                // which nothing of the session writes in place. A copy, where there are
                // no such names, has a scratch name from the TIFF's, no longer than the
                // backup's, so that it fits wherever the backup's name does.
                retry_on_lock([&] { snapshot_file(tiff, backup, scratch_path_for(tiff)); },
                              "original backup");
                backup_complete = true;
                logger.info("Original backed up to: %s", backup);
            });
            scrivi_tag_in_tiff(tiff, tag_text, *exiftool, exiftool_config);
        } catch (const std::exception& e) {
            logger.exception(e, "Error preparing the TIFF for Nik");
            log_oserror_details(e);
            if (!backup.empty()) {
                // Once the rewrite has replaced the TIFF, the backup is the only copy of
                // the image as received: put it back rather than drop it.
                if (backup_complete && differs_from_backup(tiff, backup))
                    ripristina_originale(tiff, backup, "preparation failed");
                else
                    _remove_quiet(backup);
            }
            if (_is_lock_error(e)) return failed(t("err_tiff_locked", path_name(tiff)));
            if (dynamic_cast<const TiffCompressionError*>(&e))
                return failed(t("err_tiff_compression", failure_text(e)));
            return failed(t("err_prepare_tiff", kind_and_text(e)));
        }
    }

    std::int64_t tiff_before;
    try {
        tiff_before = file_status(tiff).mtime;
    } catch (const SystemError& e) {
        logger.exception(e, "Error reading the TIFF mtime");
        return failed(t("err_mtime_read", failure_text(e)));
    }
    std::optional<std::int64_t> export_before = mtime_if_file(names.export_file);

    logger.info("Launching Nik and waiting for the session to close...");
    int code;
    try {
        code = run_and_wait({*exe, tiff});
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
    std::optional<std::int64_t> export_after = mtime_if_file(names.export_file);

    std::string result_file;
    std::string kept_backup; // the original's backup beside an in-place save
    // After the plug-in ran, a failure leaves both its save and the original: the save
    // may be the user's new work, so nothing is put back over it.
    auto failed_after_run = [&](std::string msg) {
        if (!kept_backup.empty()) logger.warning("Original kept in the backup: %s", kept_backup);
        return failed(std::move(msg));
    };
    if (export_after && export_after != export_before) {
        result_file = names.export_file;
        logger.info("Nik export detected: processing %s (original kept).", result_file);
        ripristina_originale(tiff, backup, "export");
    } else if (tiff_after != tiff_before) {
        result_file = tiff;
        logger.info("TIFF modified in place: processing %s.", tiff);
        // The backup stays until the JPEG and the sidecar are written: the save may be
        // cut short, and then it is the only whole copy of the image.
        if (!backup.empty() && is_file(backup)) kept_backup = backup;
    } else {
        logger.info("No edits saved (original unchanged, no _NIK export), exiting.");
        ripristina_originale(tiff, backup, "no edits");
        return succeeded("no_edits");
    }

    std::optional<std::string> tag_text;
    try {
        tag_text = leggi_tag_da_tiff(result_file);
    } catch (const std::exception& e) {
        logger.exception(e, "Error reading the TIFF after the session");
        return failed_after_run(t("err_read_after", kind_and_text(e)));
    }
    if (!tag_text) {
        logger.error("TIFF saved but DxO tag 65006 is missing.");
        return failed_after_run(t("err_missing_tag"));
    }

    try {
        write_sidecar(names.sidecar, *tag_text);
    } catch (const SystemError& e) {
        logger.exception(e, "Error writing the sidecar");
        return failed_after_run(t("err_write_sidecar", failure_text(e)));
    }
    logger.info("Sidecar JSON written: %s", names.sidecar);

    std::string jpeg = jpeg_path_for(result_file);
    // Once the JPEG's image is under its name, the encoder has read the whole rendered
    // frame of the save: the image as handed over is no longer needed. It goes while
    // ExifTool copies the metadata and the result is deleted (large files, each freed
    // on its own); the session ends only once it is gone.
    std::future<void> backup_gone;
    auto drop_backup = [&] {
        if (kept_backup.empty()) return;
        std::string gone = std::exchange(kept_backup, {});
        try {
            backup_gone = std::async(std::launch::async, [gone] { _remove_quiet(gone); });
        } catch (const std::system_error&) {
            _remove_quiet(gone);
        }
    };
    try {
        converti_tiff_jpeg(result_file, jpeg, *exiftool, {}, drop_backup);
    } catch (const std::exception& e) {
        logger.exception(e, "Error during JPEG conversion");
        return failed_after_run(t("err_jpeg", kind_and_text(e)));
    }
    logger.info("JPEG created: %s", jpeg);

    if (!Settings.DELETE_TIFF) {
        logger.info("TIFF deletion disabled: TIFF kept.");
        return succeeded("done");
    }
    try {
        retry_on_lock([&] { remove_file(result_file); }, "TIFF deletion");
    } catch (const SystemError& e) {
        logger.exception(e, "TIFF deletion failed");
        log_oserror_details(e);
        if (_is_lock_error(e)) return failed(t("err_delete_locked", path_name(result_file)));
        return failed(t("err_delete_tiff", failure_text(e)));
    }
    logger.info("TIFF deleted: %s", result_file);
    return succeeded("done");
}

} // namespace ombrant
