#include "ui/plugin_chooser.h"

#include <algorithm>
#include <climits>
#include <vector>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/gbsizer.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "settings/nik_install.h"
#include "ui/messages.h"
#include "ui/text_room.h"
#include "ui/toolkit.h"

namespace ombrant {

std::optional<std::string> scegli_plugin_dialog() {
    ensure_toolkit();
    std::optional<std::string> chosen;
    wxDialog dlg(nullptr, wxID_ANY, to_wx(t("choose_plugin_title")), wxDefaultPosition,
                 wxDefaultSize, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
    // Escape closes it as the close box does, with nothing chosen: the run is cancelled.
    dlg.SetEscapeId(wxID_NONE);
    dlg.Bind(wxEVT_CHAR_HOOK, [&dlg](wxKeyEvent& e) {
        if (e.GetKeyCode() == WXK_ESCAPE) {
            dlg.EndModal(wxID_CANCEL);
        } else {
            e.Skip();
        }
    });

    // Spaces in pixels at 100 %, scaled to the screen's DPI.
    const auto dip = [&dlg](int pixels) { return dlg.FromDIP(pixels); };
    auto* grid = new wxGridBagSizer(0, 0);
    auto* prompt = new wxStaticText(&dlg, wxID_ANY, to_wx(t("choose_plugin_prompt")),
                                    wxDefaultPosition, wxDefaultSize, 0, wxT("prompt"));
    make_room_for_label(prompt);
    // 14 pixels below; it starts where the first button does, 5 pixels in.
    auto* prompt_box = new wxBoxSizer(wxVERTICAL);
    prompt_box->Add(prompt, 0, wxLEFT, dip(5));
    prompt_box->AddSpacer(dip(14));
    grid->Add(prompt_box, wxGBPosition(0, 0), wxGBSpan(1, 4));
    std::vector<wxButton*> buttons;
    for (std::string_view name : PLUGINS) {
        auto* button = new wxButton(&dlg, wxID_ANY, to_wx(name), wxDefaultPosition, wxDefaultSize,
                                    0, wxDefaultValidator, to_wx(name));
        button->Bind(wxEVT_BUTTON, [&dlg, &chosen, name](wxCommandEvent&) {
            chosen = std::string(name);
            dlg.EndModal(wxID_OK);
        });
        grid->Add(button, wxGBPosition(1, static_cast<int>(buttons.size())), wxDefaultSpan,
                  wxLEFT | wxRIGHT, dip(5));
        buttons.push_back(button);
    }
    // All four 14 average characters wide plus the button's own padding around its label.
    // The padding is the smallest of the four: a short label's natural width is raised
    // to the toolkit's least button width, which is no padding.
    int padding = INT_MAX, natural = 0;
    for (wxButton* b : buttons) {
        const int best = b->GetBestSize().GetWidth();
        natural = std::max(natural, best);
        padding = std::min(padding, best - b->GetTextExtent(b->GetLabel()).GetWidth());
    }
    const int width = std::max(natural, buttons.front()->GetCharWidth() * 14 + padding);
    for (wxButton* b : buttons)
        b->SetMinSize(wxSize(width, -1));
    dlg.Bind(wxEVT_CLOSE_WINDOW, [&dlg](wxCloseEvent&) { dlg.EndModal(wxID_CANCEL); });

    auto* frame = new wxBoxSizer(wxVERTICAL);
    frame->Add(grid, 0, wxALL, dip(20));
    dlg.SetSizerAndFit(frame);
    dlg.CentreOnScreen();
    announce_window(&dlg);
    dlg.ShowModal();
    return chosen;
}

} // namespace ombrant
