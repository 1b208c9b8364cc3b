#include "session/plugin_choice.h"

#include "platform/failure.h"
#include "platform/files.h"
#include "platform/text.h"
#include "settings/log.h"
#include "settings/nik_install.h"
#include "settings/settings_store.h"

namespace ombrant {

std::optional<std::string> determina_plugin(const std::string& sidecar_json,
                                            const PluginChooser& choose) {
    if (!Settings.ASK_PLUGIN)
        return Settings.NIK_PLUGIN.empty() ? std::string(DEFAULT_PLUGIN) : Settings.NIK_PLUGIN;
    if (is_file(sidecar_json)) {
        if (auto found = rileva_plugin_da_json(sidecar_json)) {
            logger.info("Plugin detected from JSON: %s", *found);
            return found;
        }
        logger.info("Plugin not found in JSON; asking the user.");
    }
    return choose();
}

std::optional<std::string> rileva_plugin_da_json(const std::string& path) {
    std::string text;
    try {
        text = read_file(path);
    } catch (const SystemError&) {
        return std::nullopt;
    }
    return first_plugin_named_in(utf8_drop_invalid(text));
}

} // namespace ombrant
