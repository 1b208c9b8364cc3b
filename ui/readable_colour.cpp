#include "ui/readable_colour.h"

#include <algorithm>
#include <cmath>

#include <wx/settings.h>

namespace ombrant {

namespace {

double channel(unsigned char c) {
    const double v = c / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double luminance(const wxColour& c) {
    return 0.2126 * channel(c.Red()) + 0.7152 * channel(c.Green()) + 0.0722 * channel(c.Blue());
}

unsigned char mix(unsigned char from, unsigned char to, double share) {
    return static_cast<unsigned char>(std::lround(from + (to - from) * share));
}

} // namespace

double contrast_ratio(const wxColour& a, const wxColour& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

wxColour readable_colour(const wxColour& wanted, const wxColour& background,
                         const wxColour& theme_role, const wxColour& theme_text) {
    const auto reads = [&](const wxColour& c) {
        return contrast_ratio(c, background) >= LEAST_TEXT_CONTRAST;
    };
    if (reads(wanted)) return wanted;
    if (theme_role.IsOk() && reads(theme_role)) return theme_role;
    for (int step = 1; step <= 20; ++step) {
        const double share = step / 20.0;
        wxColour drawn(mix(wanted.Red(), theme_text.Red(), share),
                       mix(wanted.Green(), theme_text.Green(), share),
                       mix(wanted.Blue(), theme_text.Blue(), share));
        if (reads(drawn)) return drawn;
    }
    return theme_text;
}

wxColour readable_on_window(const wxColour& wanted, const wxColour& theme_role) {
    return readable_colour(wanted, wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE), theme_role,
                           wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT));
}

} // namespace ombrant
