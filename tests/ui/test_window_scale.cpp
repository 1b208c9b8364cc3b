// Every window's fixed spaces and the disclaimer's wrap width are pixels at 100 %, scaled
// to the screen: the windows look the same at 96 DPI and at 192 DPI. The Windows leg runs
// these once on a screen of each (OMBRANT_TEST_DPI tells which).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <wx/control.h>
#include <wx/frame.h>
#include <wx/textctrl.h>

#include "platform/environment.h"
#include "settings/settings_store.h"
#include "tests/ui/window_driver.h"
#include "ui/about.h"
#include "ui/disclaimer.h"
#include "ui/messages.h"
#include "ui/plugin_chooser.h"
#include "ui/settings_window.h"

using namespace ombrant;
using namespace ombrant::testing;

namespace {

// Where a widget lies inside the client area of its window.
wxRect in_window(wxTopLevelWindow* top, const std::string& name) {
    wxWindow* w = find(top, name);
    if (!w) return {};
    return wxRect(top->ScreenToClient(w->GetScreenPosition()), w->GetSize());
}

// The screen the run was started for, when the run says so: the windows must see it.
void expect_the_screens_dpi(wxTopLevelWindow* w) {
    const auto wanted = get_env("OMBRANT_TEST_DPI");
    if (!wanted || wanted->empty()) return;
    EXPECT_EQ(w->GetDPI().y, std::atoi(wanted->c_str())) << "the window sees another DPI";
}

// Every text of the window, in a control whose room is less than the text's best size
// in the window's font or that reaches past the window's inner area, is cut: none may be. The
// status line alone shortens a text that is too long on purpose (its tooltip holds the whole).
void expect_every_text_fits(wxTopLevelWindow* window, wxWindow* top, const std::string& where) {
    // The window's inner area on the screen: a control that reaches past it is cut by the
    // window's edge, whatever room its layout gave it.
    const wxRect inner(window->ClientToScreen(wxPoint(0, 0)), window->GetClientSize());
    for (wxWindow* child : top->GetChildren()) {
        expect_every_text_fits(window, child, where);
        auto* control = dynamic_cast<wxControl*>(child);
        if (!control || dynamic_cast<wxTextCtrl*>(child) || child->GetName() == wxT("status"))
            continue;
        if (control->GetLabel().empty()) continue;
        const wxSize best = child->GetBestSize();
        const wxSize room = child->GetSize();
        EXPECT_GE(room.GetWidth(), best.GetWidth())
            << where << ": " << from_wx(child->GetName()) << " \"" << from_wx(control->GetLabel())
            << "\" is cut";
        EXPECT_GE(room.GetHeight(), best.GetHeight())
            << where << ": " << from_wx(child->GetName()) << " is cut below";
        EXPECT_TRUE(inner.Contains(child->GetScreenRect()))
            << where << ": " << from_wx(child->GetName()) << " reaches past the window's edge";
    }
}

class WindowScale : public ::testing::Test {
  protected:
    void SetUp() override {
        Settings = SettingsRecord{};
        Settings.DISCLAIMER_ACCEPTED = true;
    }
    void TearDown() override { Settings = SettingsRecord{}; }
};

TEST_F(WindowScale, Disclaimer) {
    OMBRANT_REQUIRE_DISPLAY();
    for (const auto& [language, code] : LANGUAGES) {
        SCOPED_TRACE(std::string(code));
        Settings.LANG = std::string(code);
        bool ran = false;
        WindowHook hook([&](wxTopLevelWindow* w) {
            ran = true;
            expect_the_screens_dpi(w);
            const auto dip = [w](int pixels) { return w->FromDIP(pixels); };
            const wxRect heading = in_window(w, "heading");
            EXPECT_EQ(heading.GetTopLeft(), wxPoint(dip(22), dip(22)));
            // Wrapped at 470 pixels at 100 %: the longest lines come close to it.
            const wxRect body = in_window(w, "disclaimer_body");
            EXPECT_LE(body.width, dip(470));
            EXPECT_GE(body.width, dip(470) * 3 / 4);
            EXPECT_EQ(body.x, dip(22));
            // A label's height may settle a pixel or two after the layout (GTK).
            EXPECT_NEAR(body.y, heading.GetBottom() + 1 + dip(12), 2);
            const wxRect decline = in_window(w, "disclaimer_decline");
            const wxRect accept = in_window(w, "disclaimer_accept");
            EXPECT_EQ(accept.x - decline.GetRight() - 1, dip(12));
            EXPECT_EQ(w->GetClientSize().GetWidth() - accept.GetRight() - 1, dip(22 + 6));
            EXPECT_EQ(w->GetClientSize().GetHeight() - accept.GetBottom() - 1, dip(22));
            click(w, "disclaimer_decline");
        });
        mostra_disclaimer();
        EXPECT_TRUE(ran);
    }
}

TEST_F(WindowScale, PluginChooser) {
    OMBRANT_REQUIRE_DISPLAY();
    bool ran = false;
    WindowHook hook([&](wxTopLevelWindow* w) {
        ran = true;
        expect_the_screens_dpi(w);
        const auto dip = [w](int pixels) { return w->FromDIP(pixels); };
        const wxRect prompt = in_window(w, "prompt");
        EXPECT_EQ(prompt.GetTopLeft(), wxPoint(dip(20) + dip(5), dip(20)));
        const wxRect first = in_window(w, "Color Efex");
        const wxRect second = in_window(w, "Silver Efex");
        const wxRect last = in_window(w, "Viveza");
        // A label's height may settle a pixel or two after the layout (GTK).
        // Each space is scaled by itself: at 150 % two spaces of 5 are 8 + 8.
        EXPECT_EQ(first.x, dip(20) + dip(5));
        EXPECT_NEAR(first.y, prompt.GetBottom() + 1 + dip(14), 2);
        EXPECT_EQ(second.x - first.GetRight() - 1, dip(5) + dip(5));
        EXPECT_EQ(w->GetClientSize().GetWidth() - last.GetRight() - 1, dip(5) + dip(20));
        EXPECT_EQ(w->GetClientSize().GetHeight() - last.GetBottom() - 1, dip(20));
        w->Close();
    });
    scegli_plugin_dialog();
    EXPECT_TRUE(ran);
}

TEST_F(WindowScale, About) {
    OMBRANT_REQUIRE_DISPLAY();
    wxFrame parent(nullptr, wxID_ANY, wxT("parent"), wxPoint(100, 100), wxSize(600, 500));
    parent.Show();
    wait_until([&] { return parent.IsShownOnScreen(); });
    bool ran = false;
    WindowHook hook([&](wxTopLevelWindow* w) {
        ran = true;
        expect_the_screens_dpi(w);
        const auto dip = [w](int pixels) { return w->FromDIP(pixels); };
        const wxRect heading = in_window(w, "heading");
        const wxRect dev = in_window(w, "about_dev");
        const wxRect support = in_window(w, "about_support");
        const wxRect link = in_window(w, "support_link");
        const wxRect ok = in_window(w, "ok");
        // A label's height may settle a pixel or two after the layout (GTK).
        EXPECT_EQ(heading.y, dip(24));
        EXPECT_NEAR(dev.y, heading.GetBottom() + 1 + dip(10), 2);
        EXPECT_NEAR(support.y, dev.GetBottom() + 1 + dip(12), 2);
        EXPECT_NEAR(link.y, support.GetBottom() + 1 + dip(2), 2);
        EXPECT_NEAR(ok.y, link.GetBottom() + 1 + dip(18), 2);
        EXPECT_EQ(w->GetClientSize().GetHeight() - ok.GetBottom() - 1, dip(24));
        w->Close();
    });
    mostra_about(&parent);
    EXPECT_TRUE(ran);
}

TEST_F(WindowScale, SettingsWindow) {
    OMBRANT_REQUIRE_DISPLAY();
    bool ran = false;
    WindowHook hook([&](wxTopLevelWindow* w) {
        ran = true;
        expect_the_screens_dpi(w);
        const auto dip = [w](int pixels) { return w->FromDIP(pixels); };
        // 12 around the grid, 8 beside and 4 above every cell.
        const wxRect base_label = in_window(w, "nik_base_label");
        EXPECT_EQ(base_label.GetTopLeft(), wxPoint(dip(12 + 8), dip(12 + 4)));
        const wxRect browse = in_window(w, "browse_base");
        EXPECT_EQ(w->GetClientSize().GetWidth() - browse.GetRight() - 1, dip(12 + 8));
        const wxRect gen_log = in_window(w, "gen_log");
        const wxRect open_log = in_window(w, "open_log");
        EXPECT_EQ(open_log.x - gen_log.GetRight() - 1, dip(12));
        const wxRect radio = in_window(w, "Color Efex");
        const wxRect next_radio = in_window(w, "Silver Efex");
        EXPECT_EQ(next_radio.x - radio.GetRight() - 1, dip(10));
        const wxRect about = in_window(w, "about");
        const wxRect help = in_window(w, "help");
        const wxRect cancel = in_window(w, "cancel");
        const wxRect save = in_window(w, "save");
        EXPECT_EQ(about.x, dip(12 + 8));
        EXPECT_EQ(help.x - about.GetRight() - 1, dip(6 + 6));
        EXPECT_EQ(save.x - cancel.GetRight() - 1, dip(6 + 6));
        EXPECT_EQ(w->GetClientSize().GetWidth() - save.GetRight() - 1, dip(12 + 8 + 6));
        EXPECT_EQ(w->GetClientSize().GetHeight() - save.GetBottom() - 1, dip(12 + 4));
        w->Close();
    });
    mostra_config();
    EXPECT_TRUE(ran);
}

// Each window in each language, at the screen's DPI (the Windows leg runs this at 96,
// 144 and 192 DPI).
TEST_F(WindowScale, EveryTextFitsItsRoomInEveryLanguage) {
    OMBRANT_REQUIRE_DISPLAY();
    wxFrame parent(nullptr, wxID_ANY, wxT("parent"), wxPoint(100, 100), wxSize(600, 500));
    parent.Show();
    for (const auto& [language, code] : LANGUAGES) {
        Settings.LANG = std::string(code);
        const std::string lang(code);
        WindowHook hook([&](wxTopLevelWindow* w) {
            expect_the_screens_dpi(w);
            wxTheApp->Yield(true);
            expect_every_text_fits(w, w, from_wx(w->GetName()) + " in " + lang);
            w->Close();
        });
        mostra_disclaimer();
        scegli_plugin_dialog();
        mostra_about(&parent);
        mostra_config();
    }
}

} // namespace
