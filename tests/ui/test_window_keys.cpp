// Keys a user expects, pressed for real through the system's input queue: Escape closes
// the About dialog and the plug-in chooser, and the support link is reached with Tab and
// opened with Return or Space. Real keys go to whichever window has the keyboard, so
// this suite runs alone.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <wx/frame.h>

#include "platform/environment.h"
#include "platform/files.h"
#include "settings/settings_store.h"
#include "tests/fixtures/programs.h"
#include "tests/fixtures/support.h"
#include "tests/ui/window_driver.h"
#include "ui/about.h"
#include "ui/plugin_chooser.h"

using namespace ombrant;
using namespace ombrant::testing;

namespace {

class WindowKeys : public ::testing::Test {
  protected:
    void SetUp() override { Settings = SettingsRecord{}; }
    void TearDown() override { Settings = SettingsRecord{}; }
};

// The keyboard goes to the window once it has a focus of its own; under a window system
// that has not activated the window yet, once its first focus is set again.
void wait_for_the_keyboard(wxTopLevelWindow* w, const std::string& first) {
    wait_until([] { return wxWindow::FindFocus() != nullptr; }, std::chrono::seconds(10));
    if (!wxWindow::FindFocus()) find(w, first)->SetFocus();
    w->Raise();
}

// Presses Escape in the window once it has the keyboard (its first focus `first`); sets
// closed when that closed it, and closes it otherwise.
std::function<void(wxTopLevelWindow*)> press_escape(const std::string& first, bool& closed) {
    return [first, &closed](wxTopLevelWindow* w) {
        wait_for_the_keyboard(w, first);
        RealKeys keys(w);
        EXPECT_TRUE(keys.press({WXK_ESCAPE}));
        closed = !w->IsShown();
        if (!closed) w->Close();
    };
}

TEST_F(WindowKeys, EscapeClosesTheAboutDialog) {
    OMBRANT_REQUIRE_DISPLAY();
    wxFrame parent(nullptr, wxID_ANY, wxT("parent"), wxPoint(100, 100), wxSize(500, 400));
    parent.Show();
    bool closed_by_escape = false;
    WindowHook hook(press_escape("ok", closed_by_escape));
    mostra_about(&parent);
    EXPECT_TRUE(closed_by_escape);
}

TEST_F(WindowKeys, EscapeClosesThePluginChooserWithNothingChosen) {
    OMBRANT_REQUIRE_DISPLAY();
    bool closed_by_escape = false;
    WindowHook hook(press_escape("Color Efex", closed_by_escape));
    EXPECT_EQ(scegli_plugin_dialog(), std::nullopt);
    EXPECT_TRUE(closed_by_escape);
}

TEST_F(WindowKeys, TabReachesTheSupportLinkAndReturnOrSpaceOpensIt) {
    OMBRANT_REQUIRE_DISPLAY();
    const ombrant::testing::RecorderAsBrowser browser;
    const std::string& record = browser.record;
    wxFrame parent(nullptr, wxID_ANY, wxT("parent"), wxPoint(100, 100), wxSize(500, 400));
    parent.Show();
    WindowHook hook([&](wxTopLevelWindow* w) {
        wait_for_the_keyboard(w, "ok");
        RealKeys keys(w);
        wxWindow* link = find(w, "support_link");
        for (int i = 0; i < 4 && wxWindow::FindFocus() != link; ++i)
            keys.press({WXK_TAB});
        EXPECT_EQ(wxWindow::FindFocus(), link) << "Tab never reached the link";
        const std::string url(SUPPORT_URL);
        keys.press({WXK_RETURN});
        EXPECT_TRUE(wait_until([&] { return is_file(record) && read_file(record) == url + "\n"; }))
            << "Return: " << (is_file(record) ? read_file(record) : "nothing opened");
        keys.press({WXK_SPACE});
        EXPECT_TRUE(wait_until([&] {
            return is_file(record) && read_file(record) == url + "\n" + url + "\n";
        })) << "Space: "
            << (is_file(record) ? read_file(record) : "nothing opened");
        EXPECT_TRUE(w->IsShown()) << "the dialog stays open";
        click(w, "ok");
    });
    mostra_about(&parent);
}

} // namespace
