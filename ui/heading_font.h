// The bold heading font of the disclaimer and the About dialog.
#pragma once

#include <wx/font.h>

namespace ombrant {

// "Segoe UI" bold at the given size; the toolkit's default face where Segoe UI is missing.
wxFont heading_font(int points);

} // namespace ombrant
