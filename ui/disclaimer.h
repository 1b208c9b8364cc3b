// The disclaimer shown at start until it has been accepted once.
#pragma once

namespace ombrant {

// True when the user accepted the terms; false when declined or the window was closed.
// Changes no setting and writes no file.
bool mostra_disclaimer();

} // namespace ombrant
