// What only the tests of the settings window reach: the status line's lookup.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace ombrant::detail {

// The lookup behind the status line, run beside the window's thread; _find_plugin_exe
// unless a test puts a slower one in. It gives up once stop is requested.
using PluginLookup = std::function<std::optional<std::string>(
    const std::string& base, std::string_view plugin, std::stop_token stop)>;
extern PluginLookup status_lookup;

// False makes the window look up on its own thread, as it does when no thread can be
// started.
extern bool status_lookup_on_a_thread;

} // namespace ombrant::detail
