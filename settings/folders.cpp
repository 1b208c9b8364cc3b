#include "settings/folders.h"

#include "platform/environment.h"
#include "platform/files.h"

namespace ombrant {

std::string get_app_dir() {
    return program_dir();
}

std::string get_data_dir() {
    std::string base;
    if (auto v = get_env("LOCALAPPDATA"); v && !v->empty())
        base = *v;
    else
        base = fallback_data_base();
    // With no home of any kind, the current folder stands in.
    if (base.empty()) base = current_dir();
    std::string dir = path_join(base, DATA_FOLDER_NAME);
    create_dirs(dir);
    return dir;
}

std::string get_config_path() {
    return path_join(get_data_dir(), CONFIG_FILE);
}
std::string get_log_path() {
    return path_join(get_data_dir(), "Ombrant.log");
}
std::string get_help_path() {
    return path_join(path_join(get_app_dir(), "help"), HELP_FILE);
}

} // namespace ombrant
