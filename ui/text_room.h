// Room for a control's text as it is drawn, not only as it is measured. Some renderers
// draw a line a few pixels wider than they measure it (wine's GDI, with the hinted
// glyphs of a font such as Liberation Sans): a control sized to the measured text would
// lose the end of its last word.
#pragma once

class wxControl;
class wxString;

namespace ombrant {

// Sets the control's label, then gives the control at least the width its label takes
// as drawn in the control's font.
void set_label_with_room(wxControl* control, const wxString& label);

// The same for the label the control already shows.
void make_room_for_label(wxControl* control);

} // namespace ombrant
