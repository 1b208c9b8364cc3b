// The desktop this process shows its windows on: whether it can show any, and how a box
// shown with no window of Ombrant's open reaches the user.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ombrant {

// False where no window can be created: on Windows a process without a desktop (a
// service, or wine with no display), where wxMSW would end the process on a debug break
// at its first window. Elsewhere true: the toolkit itself reports a missing display.
bool desktop_available();

// While one lives, every dialog box this thread opens (the toolkit's message box among
// them) gets a taskbar button of its own and is brought to the foreground; where the
// system refuses that (another program has the user's input), its taskbar button flashes
// until the user turns to it; one with no owner opens centred on the screen the user is
// on, the second and later ones too. For a box that shows while no other window of
// Ombrant is open, behind the program that was in front. Does nothing where the window
// manager itself puts a new window in front (not Windows).
class BoxesInFront {
  public:
    BoxesInFront();
    ~BoxesInFront();
    BoxesInFront(const BoxesInFront&) = delete;
    BoxesInFront& operator=(const BoxesInFront&) = delete;

  private:
    void* hook_ = nullptr;
    void* placement_hook_ = nullptr;
};

// How the desktop shows one of this thread's visible top-level windows.
struct ShownWindow {
    std::uintptr_t handle = 0;
    bool owned = false;          // it has an owner window, so no taskbar button of its own
    bool app_window = false;     // it asks for a taskbar button whatever its owner
    bool taskbar_button = false; // the taskbar shows it
    bool foreground = false;     // it has the user's input
    int left = 0, top = 0, width = 0, height = 0; // where it lies on the screen
};
// This thread's visible top-level windows titled title (UTF-8). Empty where the
// desktop's own notions of owners and a foreground window are not known (not Windows).
std::vector<ShownWindow> shown_windows(const std::string& title);
// Asks the window to close, as its title bar's close button does.
void close_shown_window(std::uintptr_t handle);

} // namespace ombrant
