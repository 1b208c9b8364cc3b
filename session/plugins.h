// The Nik Collection plug-ins: the plug-in a sidecar names, and where a plug-in's
// executable lies under the Nik Collection base folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "settings/settings_store.h"

namespace ombrant {

// PLUGINS (whose order decides which name wins when a text names several, and the
// chooser's order) and DEFAULT_PLUGIN come with the settings.

// The first of PLUGINS whose name occurs anywhere in the file's text, letters compared
// regardless of case; bytes that are not UTF-8 are dropped first. Nothing when none
// occurs or the file cannot be read.
std::optional<std::string> rileva_plugin_da_json(const std::string& path);

// The full path of the plug-in's executable under base_path (empty: unset), or nothing.
// Looks, in this order, for "Nik * {plugin}.exe" then "*{plugin}*.exe" in {base}/bin,
// the same two in {base}, then "Nik * {plugin}.exe" in every folder below {base}; the
// first place with a match wins, and of its matches the first by full path. Folder
// links are not entered, so a loop of links cannot hold the search. Changes nothing.
std::optional<std::string> _find_plugin_exe(const std::string& base_path, std::string_view plugin);

} // namespace ombrant
