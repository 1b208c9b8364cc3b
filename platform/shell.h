// Handing files and addresses to the desktop: the default application of a file, the
// web browser, the text viewer. Each starts the other program and returns without
// waiting for it; the program runs on after Ombrant has ended. Never through a shell.
#pragma once

#include <string>

namespace ombrant {

// Opens the file with the application associated with its type (Windows: the shell's
// "open" action; elsewhere xdg-open). Throws SystemError when that cannot be started.
void open_with_default_app(const std::string& path);
// Opens the address in the default web browser. Throws SystemError.
void open_url(const std::string& url);
// Starts the text viewer on the file (Windows: notepad.exe from the system folder;
// elsewhere xdg-open). Throws SystemError.
void start_text_viewer(const std::string& path);
// The viewer's program: on Windows the full path of notepad.exe in the system folder
// (else the Windows folder), never a name for the search path; elsewhere "xdg-open".
// Throws SystemError when there is none.
std::string text_viewer_program();

} // namespace ombrant
