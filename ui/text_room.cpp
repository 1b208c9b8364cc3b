#include "ui/text_room.h"

#include <algorithm>

#include <wx/bitmap.h>
#include <wx/control.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/tokenzr.h>

namespace ombrant {

namespace {

// How far a line drawn in font at the left edge reaches: one past its rightmost inked
// column, on a canvas wide enough for any overhang.
int drawn_width(wxMemoryDC& measure, const wxString& line) {
    wxCoord width = 0, height = 0;
    measure.GetTextExtent(line, &width, &height);
    const int canvas_width = width + width / 4 + 2 * height + 8;
    wxBitmap canvas(canvas_width, std::max(height, 1));
    wxMemoryDC dc(canvas);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    dc.SetFont(measure.GetFont());
    dc.SetTextForeground(*wxBLACK);
    dc.DrawText(line, 0, 0);
    dc.SelectObject(wxNullBitmap);
    const wxImage image = canvas.ConvertToImage();
    for (int x = image.GetWidth() - 1; x >= 0; --x)
        for (int y = 0; y < image.GetHeight(); ++y)
            if (image.GetRed(x, y) < 128) return x + 1;
    return 0;
}

// How many pixels the widest drawn line of text reaches past the widest measured one.
int drawn_past_measure(const wxFont& font, const wxString& text) {
    wxBitmap scratch(1, 1);
    wxMemoryDC measure(scratch);
    measure.SetFont(font);
    int measured = 0, drawn = 0;
    wxStringTokenizer lines(text, wxT("\n"), wxTOKEN_RET_EMPTY_ALL);
    while (lines.HasMoreTokens()) {
        const wxString line = lines.GetNextToken();
        if (line.empty()) continue;
        measured = std::max(measured, measure.GetTextExtent(line).GetWidth());
        drawn = std::max(drawn, drawn_width(measure, line));
    }
    return std::max(0, drawn - measured);
}

} // namespace

void make_room_for_label(wxControl* control) {
    control->SetMinSize(wxDefaultSize);
    control->InvalidateBestSize();
    const int extra = drawn_past_measure(control->GetFont(), control->GetLabelText());
    if (extra > 0) control->SetMinSize(wxSize(control->GetBestSize().GetWidth() + extra, -1));
}

void set_label_with_room(wxControl* control, const wxString& label) {
    control->SetLabel(label);
    make_room_for_label(control);
}

} // namespace ombrant
