// The product's icon on Ombrant's own windows (title bar, taskbar, Alt+Tab), in place of
// the toolkit's stock one.
#pragma once

class wxTopLevelWindow;

namespace ombrant {

// Gives the window the icon the program file carries, at every size it holds; leaves
// the window as it is where the program carries none (GTK builds, and programs built
// without the icon resource).
void give_product_icon(wxTopLevelWindow& window);

} // namespace ombrant
