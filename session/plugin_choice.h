// Which plug-in one run uses: the configured one, the one the sidecar names, or the
// user's pick in the chooser window.
#pragma once

#include <optional>
#include <string>

namespace ombrant {

// Nothing when the user closed the chooser without picking.
std::optional<std::string> determina_plugin(const std::string& sidecar_json);

} // namespace ombrant
