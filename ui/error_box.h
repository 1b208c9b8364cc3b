// The error box: the error icon, the text, one OK button and the title "Ombrant". The
// toolkit's standard message box where it draws the icon (Windows); elsewhere a small
// dialog of our own named "error_box", its text in "message", its icon "error_icon".
#pragma once

#include <string>

namespace ombrant {

// Shows msg (line breaks allowed) and returns once the box is closed. For a box shown
// while no window of Ombrant is open: a top-level box with no owner and a taskbar button,
// brought to the foreground (or flashing in the taskbar where the system refuses).
void show_error(const std::string& msg);
// The same box, modal over the window that is open (the settings window).
void show_error_over_open_window(const std::string& msg);

} // namespace ombrant
