// The ten settings, one process-wide record, loaded from and saved to config.ini.
#pragma once

#include <optional>
#include <string>

#include "platform/failure.h"
#include "settings/nik_install.h"

namespace ombrant {

struct SettingsRecord {
    std::string NIK_BASE_PATH{}; // empty: unset
    std::string NIK_PLUGIN = std::string(DEFAULT_PLUGIN);
    std::string EXIFTOOL_PATH{}; // empty: unset
    long long JPEG_QUALITY = 96;
    bool CONVERT_TO_SRGB = true;
    bool DELETE_TIFF = true;
    bool ENABLE_LOG = true;
    std::string LANG = "en";
    bool DISCLAIMER_ACCEPTED = false;
    bool ASK_PLUGIN = true;

    bool operator==(const SettingsRecord&) const = default;
};

extern SettingsRecord Settings;

// A config.ini that is there and cannot be read, through every retry of a lock: its text
// names the file and the system's reason.
struct ConfigReadError : Failure {
    explicit ConfigReadError(std::string text,
                             std::source_location where = std::source_location::current())
        : Failure("ConfigReadError", std::move(text), where) {}
};

// Fills Settings from config.ini; on the first start (no file) takes the defaults with the
// detected Nik Collection and writes the file at once. A file that cannot be read, also
// after the retries of a lock, throws ConfigReadError with Settings at its defaults, so
// that the start ends before anything writes over it. Whatever else cannot be read or
// written leaves the defaults in force for this run.
void carica_config();
// Whether config.ini may be written from the record without the user asking (the
// disclaimer's acceptance): false after a load that found a file whose settings it
// could not make sense of, which only the settings window's Save then replaces.
bool config_may_be_rewritten();
// Replaces config.ini with the ten current values, one instance at a time (a lock beside
// it). Throws SystemError when the data folder or the file cannot be written (the earlier
// file stays whole), IniError when a value holds a line break or is not UTF-8 (it could
// not be read back).
void salva_config();
bool _parse_bool(const std::optional<std::string>& value, bool fallback);
long long _parse_int(const std::optional<std::string>& value, long long fallback);

} // namespace ombrant
