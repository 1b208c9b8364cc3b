// Which plug-in one run uses: the configured one, the one the sidecar names, or the
// user's pick in the chooser window.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace ombrant {

// Asks the user for a plug-in: its name, or nothing when the user closed the chooser.
// The program hands in the chooser window; the session itself shows none.
using PluginChooser = std::function<std::optional<std::string>()>;

// Nothing when the user closed the chooser without picking.
std::optional<std::string> determina_plugin(const std::string& sidecar_json,
                                            const PluginChooser& choose);

// The first of PLUGINS whose name occurs anywhere in the file's text, letters compared
// regardless of case; bytes that are not UTF-8 are dropped first. Nothing when none
// occurs or the file cannot be read.
std::optional<std::string> rileva_plugin_da_json(const std::string& path);

} // namespace ombrant
