#include "ui/disclaimer.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/gbsizer.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "ui/heading_font.h"
#include "ui/messages.h"
#include "ui/toolkit.h"

namespace ombrant {

bool mostra_disclaimer() {
    ensure_toolkit();
    bool accepted = false;
    wxDialog dlg(nullptr, wxID_ANY, to_wx(t("disclaimer_title")), wxDefaultPosition, wxDefaultSize,
                 wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX, wxT("disclaimer"));
    // Neither Enter nor Escape answers for the user. A focused button would take Return
    // as a press on both toolkits, and the first focus lands on one of the two: the keys
    // are held back here, before any button sees them. Space still presses the focused
    // button, as a keyboard user expects.
    dlg.SetEscapeId(wxID_NONE);
    dlg.SetAffirmativeId(wxID_NONE);
    dlg.Bind(wxEVT_CHAR_HOOK, [](wxKeyEvent& e) {
        const int key = e.GetKeyCode();
        if (key == WXK_RETURN || key == WXK_NUMPAD_ENTER || key == WXK_ESCAPE) return;
        e.Skip();
    });

    auto* grid = new wxGridBagSizer(0, 0);
    auto* heading = new wxStaticText(&dlg, wxID_ANY, to_wx("Ombrant v" + std::string(VERSION)),
                                     wxDefaultPosition, wxDefaultSize, 0, wxT("heading"));
    heading->SetFont(heading_font(12));
    grid->Add(heading, wxGBPosition(0, 0), wxDefaultSpan, wxALIGN_LEFT | wxBOTTOM, 12);
    auto* body = new wxStaticText(&dlg, wxID_ANY, to_wx(t("disclaimer_body")), wxDefaultPosition,
                                  wxDefaultSize, wxALIGN_LEFT, wxT("disclaimer_body"));
    body->Wrap(470); // keeps the text's own line breaks
    grid->Add(body, wxGBPosition(1, 0), wxDefaultSpan, wxALIGN_LEFT);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* decline = new wxButton(&dlg, wxID_ANY, to_wx(t("disclaimer_decline")), wxDefaultPosition,
                                 wxDefaultSize, 0, wxDefaultValidator, wxT("disclaimer_decline"));
    auto* accept = new wxButton(&dlg, wxID_ANY, to_wx(t("disclaimer_accept")), wxDefaultPosition,
                                wxDefaultSize, 0, wxDefaultValidator, wxT("disclaimer_accept"));
    buttons->Add(decline, 0, wxLEFT | wxRIGHT, 6);
    buttons->Add(accept, 0, wxLEFT | wxRIGHT, 6);
    grid->Add(buttons, wxGBPosition(2, 0), wxDefaultSpan, wxALIGN_RIGHT | wxTOP, 18);

    decline->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) {
        accepted = false;
        dlg.EndModal(wxID_CANCEL);
    });
    accept->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) {
        accepted = true;
        dlg.EndModal(wxID_OK);
    });
    // The title bar's close button declines.
    dlg.Bind(wxEVT_CLOSE_WINDOW, [&](wxCloseEvent&) {
        accepted = false;
        dlg.EndModal(wxID_CANCEL);
    });

    auto* frame = new wxBoxSizer(wxVERTICAL);
    frame->Add(grid, 0, wxALL, 22);
    dlg.SetSizerAndFit(frame);
    dlg.CentreOnScreen();
    announce_window(&dlg);
    dlg.ShowModal();
    return accepted;
}

} // namespace ombrant
