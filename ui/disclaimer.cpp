#include "ui/disclaimer.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/gbsizer.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "ui/heading_font.h"
#include "ui/messages.h"
#include "ui/text_room.h"
#include "ui/toolkit.h"

namespace ombrant {

bool mostra_disclaimer() {
    ensure_toolkit();
    bool accepted = false;
    wxDialog dlg(nullptr, wxID_ANY, to_wx(t("disclaimer_title")), wxDefaultPosition, wxDefaultSize,
                 wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX, wxT("disclaimer"));
    // Neither Enter nor Escape answers for the user. A focused button takes Return as a
    // press on both toolkits, so the first focus goes to the text (below), never to a
    // button; a user who moves to a button with Tab presses it as usual.
    dlg.SetEscapeId(wxID_NONE);
    dlg.SetAffirmativeId(wxID_NONE);

    // Every space and the wrap width are in pixels at 100 %, scaled to the screen's DPI.
    const auto dip = [&dlg](int pixels) { return dlg.FromDIP(pixels); };
    auto* grid = new wxGridBagSizer(0, 0);
    auto* heading = new wxStaticText(&dlg, wxID_ANY, to_wx("Ombrant v" + std::string(VERSION)),
                                     wxDefaultPosition, wxDefaultSize, 0, wxT("heading"));
    heading->SetFont(heading_font(12));
    make_room_for_label(heading);
    grid->Add(heading, wxGBPosition(0, 0), wxDefaultSpan, wxALIGN_LEFT | wxBOTTOM, dip(12));
    // The text sits on a panel of its own that takes the first focus: it draws nothing,
    // and Return there presses nothing.
    auto* text_panel = new wxPanel(&dlg, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                   wxTAB_TRAVERSAL, wxT("disclaimer_text"));
    auto* body =
        new wxStaticText(text_panel, wxID_ANY, to_wx(t("disclaimer_body")), wxDefaultPosition,
                         wxDefaultSize, wxALIGN_LEFT, wxT("disclaimer_body"));
    body->Wrap(dip(470)); // keeps the text's own line breaks
    make_room_for_label(body);
    auto* text_box = new wxBoxSizer(wxVERTICAL);
    text_box->Add(body);
    text_panel->SetSizer(text_box);
    grid->Add(text_panel, wxGBPosition(1, 0), wxDefaultSpan, wxALIGN_LEFT);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* decline = new wxButton(&dlg, wxID_ANY, to_wx(t("disclaimer_decline")), wxDefaultPosition,
                                 wxDefaultSize, 0, wxDefaultValidator, wxT("disclaimer_decline"));
    auto* accept = new wxButton(&dlg, wxID_ANY, to_wx(t("disclaimer_accept")), wxDefaultPosition,
                                wxDefaultSize, 0, wxDefaultValidator, wxT("disclaimer_accept"));
    buttons->Add(decline, 0, wxLEFT | wxRIGHT, dip(6));
    buttons->Add(accept, 0, wxLEFT | wxRIGHT, dip(6));
    grid->Add(buttons, wxGBPosition(2, 0), wxDefaultSpan, wxALIGN_RIGHT | wxTOP, dip(18));

    decline->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) {
        accepted = false;
        dlg.EndModal(wxID_CANCEL);
    });
    accept->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) {
        accepted = true;
        dlg.EndModal(wxID_OK);
    });
    // Space presses the button that has the focus, as in every native dialog: pressed
    // here, since wxMSW's dialogs do not pass it on to the button.
    dlg.Bind(wxEVT_CHAR_HOOK, [&, decline, accept](wxKeyEvent& e) {
        wxWindow* focus = wxWindow::FindFocus();
        if (e.GetKeyCode() == WXK_ESCAPE) return;
        if (e.GetKeyCode() != WXK_SPACE || (focus != decline && focus != accept)) {
            e.Skip();
            return;
        }
        wxCommandEvent press(wxEVT_BUTTON, focus->GetId());
        press.SetEventObject(focus);
        focus->GetEventHandler()->ProcessEvent(press);
    });
    // The title bar's close button declines.
    dlg.Bind(wxEVT_CLOSE_WINDOW, [&](wxCloseEvent&) {
        accepted = false;
        dlg.EndModal(wxID_CANCEL);
    });

    auto* frame = new wxBoxSizer(wxVERTICAL);
    frame->Add(grid, 0, wxALL, dip(22));
    dlg.SetSizerAndFit(frame);
    dlg.CentreOnScreen();
    text_panel->SetFocus();
    announce_window(&dlg);
    dlg.ShowModal();
    return accepted;
}

} // namespace ombrant
