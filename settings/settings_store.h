// The ten settings, one process-wide record, loaded from and saved to config.ini.
#pragma once

#include <optional>
#include <string>

#include "settings/nik_install.h"

namespace ombrant {

struct SettingsRecord {
    std::string NIK_BASE_PATH; // empty: unset
    std::string NIK_PLUGIN = std::string(DEFAULT_PLUGIN);
    std::string EXIFTOOL_PATH; // empty: unset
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

// Fills Settings from config.ini; on the first start (no file) takes the defaults with the
// detected Nik Collection and writes the file at once. Never throws: whatever cannot be
// read or written leaves the defaults in force for this run.
void carica_config();
// Replaces config.ini with the ten current values. Throws SystemError when the data folder
// or the file cannot be written (the earlier file stays whole), IniError when a value
// holds a line break or is not UTF-8 (it could not be read back).
void salva_config();
bool _parse_bool(const std::optional<std::string>& value, bool fallback);
long long _parse_int(const std::optional<std::string>& value, long long fallback);

} // namespace ombrant
