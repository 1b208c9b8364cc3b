// The About dialog of the settings window: version, credit, and the support link.
#pragma once

#include <string_view>

class wxWindow;

namespace ombrant {

// The project has no website yet: a reserved documentation host stands in for it.
inline constexpr std::string_view SUPPORT_URL = "http://www.example.org/ombrant";
inline constexpr std::string_view SUPPORT_URL_TEXT = "www.example.org/ombrant";

// Room beside the title in the title bar, for its icon and close button, in lines of the
// window's font: the dialog is at least its title's width plus this.
inline constexpr int ABOUT_TITLE_ROOM_LINES = 6;

// Shows the dialog over parent, which takes no input meanwhile; returns once it is closed.
void mostra_about(wxWindow* parent);

struct ScreenPoint {
    int x = 0;
    int y = 0;
    bool operator==(const ScreenPoint&) const = default;
};

// Where a w x h dialog goes to sit centred on the inner area (px, py, pw, ph) of its
// parent: halves rounded towards minus infinity, never left of or above the screen's 0.
ScreenPoint about_position(int w, int h, int px, int py, int pw, int ph);

} // namespace ombrant
