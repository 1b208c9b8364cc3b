#include "ui/plugin_chooser.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/gbsizer.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "settings/nik_install.h"
#include "ui/messages.h"
#include "ui/toolkit.h"

namespace ombrant {

std::optional<std::string> scegli_plugin_dialog() {
    ensure_toolkit();
    std::optional<std::string> chosen;
    wxDialog dlg(nullptr, wxID_ANY, to_wx(t("choose_plugin_title")), wxDefaultPosition,
                 wxDefaultSize, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
    dlg.SetEscapeId(wxID_NONE); // no key closes it: only a button or the close box

    auto* grid = new wxGridBagSizer(0, 0);
    auto* prompt = new wxStaticText(&dlg, wxID_ANY, to_wx(t("choose_plugin_prompt")));
    grid->Add(prompt, wxGBPosition(0, 0), wxGBSpan(1, 4), wxBOTTOM, 14);
    int column = 0;
    for (std::string_view name : PLUGINS) {
        auto* button = new wxButton(&dlg, wxID_ANY, to_wx(name));
        // 14 average characters of text, plus the button's own padding around its label.
        const int natural = button->GetBestSize().GetWidth();
        const int padding = natural - button->GetTextExtent(to_wx(name)).GetWidth();
        button->SetMinSize(wxSize(std::max(natural, button->GetCharWidth() * 14 + padding), -1));
        button->Bind(wxEVT_BUTTON, [&dlg, &chosen, name](wxCommandEvent&) {
            chosen = std::string(name);
            dlg.EndModal(wxID_OK);
        });
        grid->Add(button, wxGBPosition(1, column++), wxDefaultSpan, wxLEFT | wxRIGHT, 5);
    }
    dlg.Bind(wxEVT_CLOSE_WINDOW, [&dlg](wxCloseEvent&) { dlg.EndModal(wxID_CANCEL); });

    auto* frame = new wxBoxSizer(wxVERTICAL);
    frame->Add(grid, 0, wxALL, 20);
    dlg.SetSizerAndFit(frame);
    dlg.CentreOnScreen();
    announce_window(&dlg);
    dlg.ShowModal();
    return chosen;
}

} // namespace ombrant
