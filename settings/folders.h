// Where Ombrant's own files live: the application folder (read only) and the per-user
// data folder, created whenever a path inside it is asked for.
#pragma once

#include <string>
#include <string_view>

namespace ombrant {

inline constexpr std::string_view CONFIG_FILE = "config.ini";
inline constexpr std::string_view HELP_FILE = "Ombrant_Help.html";
inline constexpr std::string_view DATA_FOLDER_NAME = "Ombrant";

std::string get_app_dir();
// {base}/Ombrant, created with its parents on every call; throws SystemError.
std::string get_data_dir();
std::string get_config_path();
std::string get_log_path();
std::string get_help_path();

} // namespace ombrant
