#include "ui/about.h"

#include <algorithm>
#include <string>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/gbsizer.h>
#include <wx/hyperlink.h>
// After the common header, which it builds on.
#include <wx/generic/hyperlink.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "platform/failure.h"
#include "platform/shell.h"
#include "ui/heading_font.h"
#include "ui/messages.h"
#include "ui/readable_colour.h"
#include "ui/text_room.h"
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

namespace {

wxStaticText* about_label(wxDialog& dlg, const std::string& text, const wxString& name) {
    auto* label =
        new wxStaticText(&dlg, wxID_ANY, to_wx(text), wxDefaultPosition, wxDefaultSize, 0, name);
    make_room_for_label(label);
    return label;
}

void open_support_page() {
    try {
        open_url(std::string(SUPPORT_URL));
    } catch (const Failure&) {
        // No browser: the address stays readable in the dialog.
    }
}

// The support link: a link control of the toolkit's own, so that Tab reaches it and
// Return or Space opens it as a click does; the dialog stays open.
wxGenericHyperlinkCtrl* support_link(wxDialog& dlg) {
    auto* link = new wxGenericHyperlinkCtrl(&dlg, wxID_ANY, to_wx(SUPPORT_URL_TEXT),
                                            to_wx(SUPPORT_URL), wxDefaultPosition, wxDefaultSize,
                                            wxHL_ALIGN_LEFT | wxNO_BORDER, wxT("support_link"));
    // Drawn from its left edge, so that the room made for the text as drawn lies after it;
    // the grid centres the link itself.
    make_room_for_label(link);
    // "#0066cc" where it reads; on a dark theme the theme's own link colour.
    const wxColour colour = readable_on_window(wxColour(0x00, 0x66, 0xcc),
                                               wxSystemSettings::GetColour(wxSYS_COLOUR_HOTLIGHT));
    link->SetNormalColour(colour);
    link->SetVisitedColour(colour);
    link->SetHoverColour(colour);
    link->SetForegroundColour(colour);
    link->Bind(wxEVT_HYPERLINK, [](wxHyperlinkEvent&) { open_support_page(); });
    return link;
}

// Rows 0 to 4, centred, inside 24 pixels of space; at least as wide as the title bar
// needs for the title, in bold on most systems, beside the window's icon and close button.
wxButton* lay_out_about(wxDialog& dlg) {
    const auto dip = [&dlg](int pixels) { return dlg.FromDIP(pixels); };
    auto* grid = new wxGridBagSizer(0, 0);
    const int centred = wxALIGN_CENTER_HORIZONTAL;
    auto* heading = about_label(dlg, "Ombrant v" + std::string(VERSION), wxT("heading"));
    heading->SetFont(heading_font(13));
    make_room_for_label(heading);
    grid->Add(heading, wxGBPosition(0, 0), wxDefaultSpan, centred | wxBOTTOM, dip(10));
    grid->Add(about_label(dlg, t("about_dev"), wxT("about_dev")), wxGBPosition(1, 0), wxDefaultSpan,
              centred);
    auto* support_box = new wxBoxSizer(wxVERTICAL);
    support_box->Add(about_label(dlg, t("about_support"), wxT("about_support")), 0, wxTOP, dip(12));
    support_box->AddSpacer(dip(2));
    grid->Add(support_box, wxGBPosition(2, 0), wxDefaultSpan, centred);
    grid->Add(support_link(dlg), wxGBPosition(3, 0), wxDefaultSpan, centred);
    auto* ok = new wxButton(&dlg, wxID_ANY, to_wx(t("ok")), wxDefaultPosition, wxDefaultSize, 0,
                            wxDefaultValidator, wxT("ok"));
    grid->Add(ok, wxGBPosition(4, 0), wxDefaultSpan, centred | wxTOP, dip(18));

    auto* frame = new wxBoxSizer(wxVERTICAL);
    frame->Add(grid, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, dip(24));
    wxFont bold = dlg.GetFont();
    bold.MakeBold();
    int title_width = 0, title_height = 0;
    dlg.GetTextExtent(dlg.GetTitle(), &title_width, &title_height, nullptr, nullptr, &bold);
    frame->SetMinSize(wxSize(title_width + ABOUT_TITLE_ROOM_LINES * dlg.GetCharHeight(), -1));
    dlg.SetSizerAndFit(frame);
    return ok;
}

// Centred on the inner area of parent, never at a negative position.
void place_about(wxDialog& dlg, wxWindow* parent) {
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
}

} // namespace

void mostra_about(wxWindow* parent) {
    ensure_toolkit();
    wxDialog dlg(parent, wxID_ANY, to_wx(t("about_title")), wxDefaultPosition, wxDefaultSize,
                 wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX, wxT("about"));
    dlg.SetEscapeId(wxID_NONE);
    dlg.SetAffirmativeId(wxID_NONE);
    wxButton* ok = lay_out_about(dlg);
    ok->Bind(wxEVT_BUTTON, [&dlg](wxCommandEvent&) { dlg.EndModal(wxID_OK); });
    dlg.Bind(wxEVT_CLOSE_WINDOW, [&dlg](wxCloseEvent&) { dlg.EndModal(wxID_CANCEL); });
    // Escape closes it, as it does any dialog that only informs; Return and Space open
    // the focused link, as they press a focused button (wxMSW's dialogs keep both keys
    // from it).
    wxWindow* link = wxWindow::FindWindowByName(wxT("support_link"), &dlg);
    dlg.Bind(wxEVT_CHAR_HOOK, [&dlg, link](wxKeyEvent& e) {
        const int key = e.GetKeyCode();
        if (key == WXK_ESCAPE) {
            dlg.EndModal(wxID_CANCEL);
        } else if (wxWindow::FindFocus() == link &&
                   (key == WXK_RETURN || key == WXK_NUMPAD_ENTER || key == WXK_SPACE)) {
            open_support_page();
        } else {
            e.Skip();
        }
    });
    // Placed again once shown, in case the window manager's decorations changed the size.
    place_about(dlg, parent);
    dlg.CallAfter([&dlg, parent] { place_about(dlg, parent); });
    ok->SetFocus();
    announce_window(&dlg);
    // Modal: every other window of Ombrant takes no input until the dialog is closed.
    dlg.ShowModal();
}

} // namespace ombrant
