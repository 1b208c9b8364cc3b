#include <gtest/gtest.h>

#include <wx/button.h>

#include "settings/nik_install.h"
#include "settings/settings_store.h"
#include "tests/ui/window_driver.h"
#include "ui/plugin_chooser.h"

using namespace ombrant;
using namespace ombrant::testing;

namespace {

// The chooser's buttons carry the plug-in names as their labels.
wxWindow* button_labelled(wxWindow* top, std::string_view label) {
    wxWindow* w = wxWindow::FindWindowByLabel(to_wx(label), top);
    if (!dynamic_cast<wxButton*>(w)) ADD_FAILURE() << "no button " << label;
    return w;
}

TEST(PluginChooser, EachButtonGivesItsNameAndClosingGivesNothing) {
    OMBRANT_REQUIRE_DISPLAY();
    Settings = SettingsRecord{};
    for (std::string_view name : PLUGINS) {
        WindowHook hook([&](wxTopLevelWindow* w) {
            if (wxWindow* b = button_labelled(w, name)) {
                wxCommandEvent e(wxEVT_BUTTON, b->GetId());
                send(b, e);
            }
        });
        EXPECT_EQ(scegli_plugin_dialog(), std::optional<std::string>(std::string(name)));
    }
    WindowHook hook([](wxTopLevelWindow* w) {
        EXPECT_EQ(from_wx(w->GetTitle()), "Ombrant - Choose plugin");
        for (std::string_view name : PLUGINS)
            button_labelled(w, name);
        w->Close();
    });
    EXPECT_EQ(scegli_plugin_dialog(), std::nullopt);
}

// The four buttons are equally wide, at least 14 average characters of text, and the
// prompt starts where the first button does.
TEST(PluginChooser, ButtonsEquallyWideAndThePromptAligned) {
    OMBRANT_REQUIRE_DISPLAY();
    for (const char* lang : {"en", "it", "fr", "de", "es"}) {
        Settings = SettingsRecord{};
        Settings.LANG = lang;
        WindowHook hook([&](wxTopLevelWindow* w) {
            std::vector<wxWindow*> buttons;
            for (std::string_view name : PLUGINS)
                if (wxWindow* b = button_labelled(w, name)) buttons.push_back(b);
            if (buttons.size() == PLUGINS.size()) {
                for (wxWindow* b : buttons) {
                    EXPECT_EQ(b->GetSize().GetWidth(), buttons[0]->GetSize().GetWidth())
                        << from_wx(b->GetLabel());
                    EXPECT_GE(b->GetSize().GetWidth(), b->GetCharWidth() * 14);
                }
                for (size_t i = 1; i < buttons.size(); ++i)
                    EXPECT_LT(buttons[i - 1]->GetPosition().x, buttons[i]->GetPosition().x);
                EXPECT_EQ(find(w, "prompt")->GetPosition().x, buttons[0]->GetPosition().x) << lang;
            }
            w->Close();
        });
        EXPECT_EQ(scegli_plugin_dialog(), std::nullopt);
    }
    Settings = SettingsRecord{};
}

} // namespace
