// The Nik Collection installation: the plug-ins it holds, where it lies under Program
// Files, and where a plug-in's executable lies under its base folder.
#pragma once

#include <array>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

namespace ombrant {

// The plug-ins Ombrant drives, in the order they are offered and matched: the order
// decides which name wins when a text names several.
inline constexpr std::array<std::string_view, 4> PLUGINS{"Color Efex", "Silver Efex", "Analog Efex",
                                                         "Viveza"};
inline constexpr std::string_view DEFAULT_PLUGIN = "Color Efex";

bool is_plugin(std::string_view name);
// The first of PLUGINS whose name occurs anywhere in text, letters compared regardless
// of case.
std::optional<std::string> first_plugin_named_in(std::string_view text);

// The newest "Nik Collection N" folder under the Program Files variables, or empty.
std::string autodetect_nik_base();

// (base folder or empty, plug-in name) from the path of a plug-in executable, as older
// settings files named it.
std::pair<std::string, std::string> _deriva_base_da_exe(const std::string& exe_path);

// The full path of the plug-in's executable under base_path (empty: unset), or nothing.
// Looks, in this order, for "Nik * {plugin}.exe" then "*{plugin}*.exe" in {base}/bin,
// the same two in {base}, then "Nik * {plugin}.exe" in every folder below {base}; the
// first place with a match wins, and of its matches the first by full path. Folder
// links are not entered, so a loop of links cannot hold the search. Changes nothing.
// Once stop is requested the walk gives up and the answer is nothing.
std::optional<std::string> _find_plugin_exe(const std::string& base_path, std::string_view plugin,
                                            std::stop_token stop = {});

} // namespace ombrant
