// The ten settings, one process-wide record, loaded from and saved to config.ini.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace ombrant {

struct SettingsRecord {
    std::string NIK_BASE_PATH;  // empty: unset
    std::string NIK_PLUGIN = "Color Efex";
    std::string EXIFTOOL_PATH;  // empty: unset
    long long JPEG_QUALITY = 96;
    bool CONVERT_TO_SRGB = true;
    bool DELETE_TIFF = true;
    bool ENABLE_LOG = true;
    std::string LANG = "en";
    bool DISCLAIMER_ACCEPTED = false;
    bool ASK_PLUGIN = true;
};

extern SettingsRecord Settings;

void carica_config();
// Throws SystemError when the file cannot be written.
void salva_config();
// The newest "Nik Collection N" folder under the Program Files variables, or empty.
std::string autodetect_nik_base();
// (base folder or empty, plug-in name) from the path of a plug-in executable.
std::pair<std::string, std::string> _deriva_base_da_exe(const std::string& exe_path);
bool _parse_bool(const std::optional<std::string>& value, bool fallback);
long long _parse_int(const std::optional<std::string>& value, long long fallback);

} // namespace ombrant
