#include "session/plugin_choice.h"

#include "platform/files.h"
#include "session/plugins.h"
#include "settings/log.h"
#include "settings/settings_store.h"
#include "ui/plugin_chooser.h"

namespace ombrant {

std::optional<std::string> determina_plugin(const std::string& sidecar_json) {
    if (!Settings.ASK_PLUGIN)
        return Settings.NIK_PLUGIN.empty() ? std::string(DEFAULT_PLUGIN) : Settings.NIK_PLUGIN;
    if (is_file(sidecar_json)) {
        if (auto found = rileva_plugin_da_json(sidecar_json)) {
            logger.info("Plugin detected from JSON: %s", *found);
            return found;
        }
        logger.info("Plugin not found in JSON; asking the user.");
    }
    return scegli_plugin_dialog();
}

} // namespace ombrant
