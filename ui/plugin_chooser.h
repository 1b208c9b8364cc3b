// The plug-in chooser: one button per plug-in.
#pragma once

#include <optional>
#include <string>

namespace ombrant {

// The name of the button clicked, or nothing when the window was closed.
std::optional<std::string> scegli_plugin_dialog();

} // namespace ombrant
