// Whether this process can show windows at all, asked before the GUI toolkit starts.
#pragma once

namespace ombrant {

// False where no window can be created: on Windows a process without a desktop (a
// service, or wine with no display), where wxMSW would end the process on a debug break
// at its first window. Elsewhere true: the toolkit itself reports a missing display.
bool desktop_available();

} // namespace ombrant
