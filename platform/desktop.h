// The desktop this process shows its windows on: whether it can show any, and how a box
// shown with no window of Ombrant's open reaches the user.
#pragma once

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
class DialogForegroundHook {
  public:
    DialogForegroundHook();
    ~DialogForegroundHook();
    DialogForegroundHook(const DialogForegroundHook&) = delete;
    DialogForegroundHook& operator=(const DialogForegroundHook&) = delete;

  private:
    void* hook_ = nullptr;
    void* placement_hook_ = nullptr;
};

} // namespace ombrant
