// Every window's fixed spaces and the disclaimer's wrap width are pixels at 100 %, scaled
// to the screen: the windows look the same at 96 DPI and at 192 DPI. The Windows leg runs
// these once on a screen of each (OMBRANT_TEST_DPI tells which).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <wx/checkbox.h>
#include <wx/control.h>
#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/hyperlink.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
// After the common header, which it builds on.
#include <wx/generic/hyperlink.h>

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

// A control of the same kind, text, font and colour as control, drawing its text from its
// left edge; none for a kind whose text is not all it draws (a button's frame).
wxControl* same_text(wxWindow* parent, wxControl* control) {
    wxControl* copy = nullptr;
    const wxString label = control->GetLabel();
    if (auto* link = dynamic_cast<wxGenericHyperlinkCtrl*>(control)) {
        auto* same =
            new wxGenericHyperlinkCtrl(parent, wxID_ANY, label, link->GetURL(), wxDefaultPosition,
                                       wxDefaultSize, wxHL_ALIGN_LEFT | wxNO_BORDER);
        same->SetNormalColour(link->GetNormalColour());
        copy = same;
    } else if (dynamic_cast<wxStaticText*>(control)) {
        copy = new wxStaticText(parent, wxID_ANY, label);
    } else if (dynamic_cast<wxCheckBox*>(control)) {
        copy = new wxCheckBox(parent, wxID_ANY, label);
    } else if (dynamic_cast<wxRadioButton*>(control)) {
        copy = new wxRadioButton(parent, wxID_ANY, label, wxDefaultPosition, wxDefaultSize,
                                 wxRB_SINGLE);
    } else {
        return nullptr;
    }
    copy->SetFont(control->GetFont());
    if (control->UseForegroundColour()) copy->SetForegroundColour(control->GetForegroundColour());
    return copy;
}

bool same_pixels(const wxImage& a, const wxImage& b) {
    return a.GetSize() == b.GetSize() &&
           std::memcmp(a.GetData(), b.GetData(),
                       3 * static_cast<size_t>(a.GetWidth()) * a.GetHeight()) == 0;
}

// Whether this toolkit's texts are measured here as drawn: wxMSW (wine too) can draw a
// text wider than it measures it, and keeps each window's pixels whatever covers it, so
// they can be read back from the control even under a modal window. GTK draws a text as
// Pango measures it, which its best size already tells.
bool measures_as_drawn() {
    return wxPlatformInfo::Get().GetPortId() == wxPORT_MSW;
}

// What a control drew, read back from the control itself.
wxImage drawn_pixels(wxWindow* w) {
    const wxSize size = w->GetClientSize();
    wxBitmap bitmap(size.GetWidth(), size.GetHeight());
    {
        wxClientDC source(w);
        wxMemoryDC memory(bitmap);
        memory.Blit(0, 0, size.GetWidth(), size.GetHeight(), &source, 0, 0);
    }
    return bitmap.ConvertToImage();
}

// How wide the toolkit draws a control's text, which may be wider than it measures it:
// the same text in the same kind of control, given more width than it asks for on a
// window of its own; one past its rightmost inked column. Nothing for a kind of control
// that is not drawn so, or where texts are not measured as drawn.
struct DrawnWidth {
    // Shown once, at the top of the screen and at its whole width, so that every copy is
    // drawn on a background already there.
    wxFrame frame{nullptr,
                  wxID_ANY,
                  wxT("drawn"),
                  wxPoint(0, 0),
                  wxSize(wxGetDisplaySize().GetWidth(), wxGetDisplaySize().GetHeight() / 2),
                  wxBORDER_NONE | wxFRAME_NO_TASKBAR | wxSTAY_ON_TOP};
    wxPanel* panel = new wxPanel(&frame);

    DrawnWidth() {
        if (!measures_as_drawn()) return;
        panel->SetSize(frame.GetClientSize());
        frame.Show();
        EXPECT_TRUE(wait_until([&] { return frame.IsShownOnScreen(); }));
    }

    std::optional<int> of(wxControl* control) {
        if (!measures_as_drawn()) return std::nullopt;
        wxControl* copy = same_text(panel, control);
        if (!copy) return std::nullopt;
        const wxSize best = copy->GetBestSize();
        copy->SetSize(wxRect(
            wxPoint(0, 0), wxSize(best.GetWidth() + best.GetWidth() / 8 + copy->GetCharWidth() * 4,
                                  best.GetHeight())));
        frame.Raise();
        // Drawn once it shows ink and two shots in a row agree; the whole panel, so that
        // nothing of the copy before stays.
        wxImage shot, last;
        EXPECT_TRUE(wait_until([&] {
            last = shot;
            let_it_draw(panel);
            shot = drawn_pixels(copy);
            return last.IsOk() && same_pixels(shot, last) && inked_width(shot) > 0;
        }));
        copy->Destroy();
        return inked_width(shot);
    }

    // One past the rightmost column that differs from the background, the colour of the
    // top right corner, where no text reaches.
    static int inked_width(const wxImage& shot) {
        const int w = shot.GetWidth(), h = shot.GetHeight();
        const unsigned char* corner = shot.GetData() + 3 * (w - 1);
        const auto inked = [&](int x, int y) {
            const unsigned char* p = shot.GetData() + 3 * (static_cast<size_t>(y) * w + x);
            for (int c = 0; c < 3; ++c)
                if (std::abs(p[c] - corner[c]) > 64) return true;
            return false;
        };
        for (int x = w - 1; x >= 0; --x)
            for (int y = 0; y < h; ++y)
                if (inked(x, y)) return x + 1;
        return 0;
    }
};

// Every text of the window, in a control whose room is less than the text's best size
// in the window's font, or less than the width the text takes as drawn, or that reaches
// past the window's inner area, is cut: none may be. The status line alone shortens a
// text that is too long on purpose (its tooltip holds the whole).
void expect_every_text_fits(wxTopLevelWindow* window, wxWindow* top, const std::string& where,
                            DrawnWidth& drawn_width) {
    // The window's inner area on the screen: a control that reaches past it is cut by the
    // window's edge, whatever room its layout gave it.
    const wxRect inner(window->ClientToScreen(wxPoint(0, 0)), window->GetClientSize());
    for (wxWindow* child : top->GetChildren()) {
        expect_every_text_fits(window, child, where, drawn_width);
        auto* control = dynamic_cast<wxControl*>(child);
        if (!control || dynamic_cast<wxTextCtrl*>(child) || child->GetName() == wxT("status"))
            continue;
        if (control->GetLabel().empty()) continue;
        const std::string what =
            where + ": " + from_wx(child->GetName()) + " \"" + from_wx(control->GetLabel()) + "\"";
        const wxSize best = child->GetBestSize();
        const wxSize room = child->GetSize();
        EXPECT_GE(room.GetWidth(), best.GetWidth()) << what << " is cut";
        EXPECT_GE(room.GetHeight(), best.GetHeight()) << what << " is cut below";
        if (const auto drawn = drawn_width.of(control)) {
            EXPECT_LE(*drawn, child->GetClientSize().GetWidth()) << what << " is cut as drawn";
        }
        EXPECT_TRUE(inner.Contains(child->GetScreenRect()))
            << what << " reaches past the window's edge";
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
    // One for the whole test: a window of its own that went would leave its last pixels on
    // the screen for a while (GTK), where the next one would be shot.
    DrawnWidth drawn_width;
    for (const auto& [language, code] : LANGUAGES) {
        Settings.LANG = std::string(code);
        const std::string lang(code);
        WindowHook hook([&](wxTopLevelWindow* w) {
            expect_the_screens_dpi(w);
            wxTheApp->Yield(true);
            expect_every_text_fits(w, w, from_wx(w->GetName()) + " in " + lang, drawn_width);
            w->Close();
        });
        mostra_disclaimer();
        scegli_plugin_dialog();
        mostra_about(&parent);
        mostra_config();
    }
}

} // namespace
