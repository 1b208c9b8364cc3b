// The GUI toolkit, started only when a window is about to be shown, so that a run that
// shows none needs no display.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/failure.h"

class wxString;
class wxTopLevelWindow;

namespace ombrant {

// Kind "ToolkitError": the toolkit could not start (no display).
struct ToolkitError : Failure {
    explicit ToolkitError(std::string text,
                          std::source_location where = std::source_location::current())
        : Failure("ToolkitError", std::move(text), where) {}
};

// Starts the toolkit on first use; throws ToolkitError when it cannot.
void ensure_toolkit();
// Ends the toolkit if it was started.
void shutdown_toolkit();

wxString to_wx(std::string_view utf8);
std::string from_wx(const wxString& s);

// Called with each of Ombrant's windows once its event loop runs; window tests and the
// screenshot tool drive the windows through it. Empty in normal runs.
extern std::function<void(wxTopLevelWindow*)> on_window_shown;
// Readies one of Ombrant's windows about to run its event loop: gives it the product's
// icon and arranges the call of on_window_shown.
void announce_window(wxTopLevelWindow* window);

} // namespace ombrant
