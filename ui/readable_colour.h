// Text colours that read on the window's background, in a light theme as in a dark one.
#pragma once

#include <wx/colour.h>

namespace ombrant {

// The least contrast a text has against its background (the common accessibility rule
// for normal-sized text).
inline constexpr double LEAST_TEXT_CONTRAST = 4.5;

// The contrast ratio of two colours, 1 (the same) to 21 (black on white), from their
// relative luminance.
double contrast_ratio(const wxColour& a, const wxColour& b);

// wanted where it reads on background; else the theme's own colour for that role when
// it reads (pass an invalid colour for none); else wanted drawn towards the theme's text
// colour just far enough to read, so that it keeps its hue as far as it can.
wxColour readable_colour(const wxColour& wanted, const wxColour& background,
                         const wxColour& theme_role, const wxColour& theme_text);

// The same for a text on a window of the current theme (its face and text colours).
wxColour readable_on_window(const wxColour& wanted, const wxColour& theme_role = wxColour());

} // namespace ombrant
