#include "ui/window_icon.h"

namespace ombrant {

// GTK builds carry no icon of their own yet: the desktop's default stays.
void give_product_icon(wxTopLevelWindow&) {}

} // namespace ombrant
