#include "ui/about.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/gbsizer.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "platform/failure.h"
#include "platform/shell.h"
#include "ui/heading_font.h"
#include "ui/messages.h"
#include "ui/toolkit.h"

namespace ombrant {

namespace {

int floor_half(int v) {
    return v >= 0 ? v / 2 : -((-v + 1) / 2);
}

} // namespace

ScreenPoint about_position(int w, int h, int px, int py, int pw, int ph) {
    return {std::max(0, px + floor_half(pw - w)), std::max(0, py + floor_half(ph - h))};
}

void mostra_about(wxWindow* parent) {
    ensure_toolkit();
    wxDialog dlg(parent, wxID_ANY, to_wx(t("about_title")), wxDefaultPosition, wxDefaultSize,
                 wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX, wxT("about"));
    dlg.SetEscapeId(wxID_NONE);
    dlg.SetAffirmativeId(wxID_NONE);

    // Spaces in pixels at 100 %, scaled to the screen's DPI.
    const auto dip = [&dlg](int pixels) { return dlg.FromDIP(pixels); };
    auto* grid = new wxGridBagSizer(0, 0);
    const int centred = wxALIGN_CENTER_HORIZONTAL;
    auto* heading = new wxStaticText(&dlg, wxID_ANY, to_wx("Ombrant v" + std::string(VERSION)),
                                     wxDefaultPosition, wxDefaultSize, 0, wxT("heading"));
    heading->SetFont(heading_font(13));
    grid->Add(heading, wxGBPosition(0, 0), wxDefaultSpan, centred | wxBOTTOM, dip(10));
    auto* dev = new wxStaticText(&dlg, wxID_ANY, to_wx(t("about_dev")), wxDefaultPosition,
                                 wxDefaultSize, 0, wxT("about_dev"));
    grid->Add(dev, wxGBPosition(1, 0), wxDefaultSpan, centred);
    auto* support = new wxStaticText(&dlg, wxID_ANY, to_wx(t("about_support")), wxDefaultPosition,
                                     wxDefaultSize, 0, wxT("about_support"));
    auto* support_box = new wxBoxSizer(wxVERTICAL);
    support_box->Add(support, 0, wxTOP, dip(12));
    support_box->AddSpacer(dip(2));
    grid->Add(support_box, wxGBPosition(2, 0), wxDefaultSpan, centred);
    auto* link = new wxStaticText(&dlg, wxID_ANY, to_wx(SUPPORT_URL_TEXT), wxDefaultPosition,
                                  wxDefaultSize, 0, wxT("support_link"));
    link->SetForegroundColour(wxColour(wxT("#0066cc")));
    link->SetCursor(wxCursor(wxCURSOR_HAND));
    link->Bind(wxEVT_LEFT_DOWN, [](wxMouseEvent&) {
        try {
            open_url(std::string(SUPPORT_URL));
        } catch (const Failure&) {
            // No browser: the address stays readable in the dialog.
        }
    });
    grid->Add(link, wxGBPosition(3, 0), wxDefaultSpan, centred);
    auto* ok = new wxButton(&dlg, wxID_ANY, to_wx(t("ok")), wxDefaultPosition, wxDefaultSize, 0,
                            wxDefaultValidator, wxT("ok"));
    ok->Bind(wxEVT_BUTTON, [&dlg](wxCommandEvent&) { dlg.EndModal(wxID_OK); });
    grid->Add(ok, wxGBPosition(4, 0), wxDefaultSpan, centred | wxTOP, dip(18));
    dlg.Bind(wxEVT_CLOSE_WINDOW, [&dlg](wxCloseEvent&) { dlg.EndModal(wxID_CANCEL); });

    auto* frame = new wxBoxSizer(wxVERTICAL);
    frame->Add(grid, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, dip(24));
    // The title bar shows the title, in bold on most systems, beside the window's icon
    // and close button: the dialog is at least that wide, so no language's title is cut.
    wxFont bold = dlg.GetFont();
    bold.MakeBold();
    int title_width = 0, title_height = 0;
    dlg.GetTextExtent(dlg.GetTitle(), &title_width, &title_height, nullptr, nullptr, &bold);
    frame->SetMinSize(wxSize(title_width + ABOUT_TITLE_ROOM_LINES * dlg.GetCharHeight(), -1));
    dlg.SetSizerAndFit(frame);

    // Centred on the inner area of parent, never at a negative position. Placed again
    // once shown, in case the window manager's decorations changed the size.
    auto place = [&dlg, parent] {
        if (!parent) {
            dlg.CentreOnScreen();
            return;
        }
        parent->Layout();
        const wxSize size = dlg.GetSize();
        const wxPoint inner = parent->ClientToScreen(wxPoint(0, 0));
        const wxSize inner_size = parent->GetClientSize();
        const ScreenPoint at = about_position(size.GetWidth(), size.GetHeight(), inner.x, inner.y,
                                              inner_size.GetWidth(), inner_size.GetHeight());
        if (dlg.GetPosition() != wxPoint(at.x, at.y)) dlg.Move(at.x, at.y);
    };
    place();
    dlg.CallAfter(place);
    ok->SetFocus();
    announce_window(&dlg);
    // Modal: every other window of Ombrant takes no input until the dialog is closed.
    dlg.ShowModal();
}

} // namespace ombrant
