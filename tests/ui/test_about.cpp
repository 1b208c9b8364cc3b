#include <gtest/gtest.h>

#include <optional>

#include <wx/frame.h>
#include <wx/hyperlink.h>
// After the common header, which it builds on.
#include <wx/generic/hyperlink.h>

#include "platform/environment.h"
#include "platform/files.h"
#include "settings/settings_store.h"
#include "tests/fixtures/programs.h"
#include "tests/fixtures/support.h"
#include "tests/ui/window_driver.h"
#include "ui/about.h"
#include "ui/messages.h"

using namespace ombrant;
using namespace ombrant::testing;

namespace {

TEST(AboutPosition, CentredOnTheParentAndNeverNegative) {
    struct Case {
        int w, h, px, py, pw, ph;
        ScreenPoint expected;
    };
    const Case cases[] = {
        {200, 100, 100, 50, 600, 400, {300, 200}},
        {201, 101, 100, 50, 600, 400, {299, 199}},     // halves rounded down
        {200, 100, -500, 50, 600, 400, {0, 200}},      // beyond the left edge: 0
        {200, 100, 100, -900, 600, 400, {300, 0}},     // beyond the top edge: 0
        {200, 100, -250, -151, 300, 200, {0, 0}},      // x -200, y -101
        {200, 100, -1, 0, 200, 99, {0, 0}},            // -1 + 0, 0 + floor(-0.5) = -1
        {801, 100, 100, 50, 600, 400, {0, 200}},       // wider: 100 + floor(-100.5) = -1
        {900, 100, 400, 50, 600, 400, {250, 200}},     // wider, sticks out on both sides
        {200, 100, 3000, 2000, 600, 400, {3200, 2150}} // no limit to the right or below
    };
    for (const Case& c : cases)
        EXPECT_EQ(about_position(c.w, c.h, c.px, c.py, c.pw, c.ph), c.expected)
            << c.w << "x" << c.h << " on " << c.px << "," << c.py << " " << c.pw << "x" << c.ph;
}

TEST(SupportUrl, HttpAndShownWithoutScheme) {
    EXPECT_EQ(SUPPORT_URL.substr(0, 7), "http://");
    EXPECT_EQ(SUPPORT_URL.substr(7), SUPPORT_URL_TEXT);
    EXPECT_EQ(SUPPORT_URL_TEXT.substr(SUPPORT_URL_TEXT.size() - 8), "/ombrant");
}

class About : public ::testing::Test {
  protected:
    void SetUp() override { Settings = SettingsRecord{}; }
    void TearDown() override { Settings = SettingsRecord{}; }
};

TEST_F(About, CentredOnItsParentWithItsTexts) {
    OMBRANT_REQUIRE_DISPLAY();
    wxFrame parent(nullptr, wxID_ANY, wxT("parent"), wxPoint(200, 150), wxSize(500, 400));
    parent.Show();
    wait_until([&] { return parent.IsShownOnScreen(); });
    bool ran = false;
    WindowHook hook([&](wxTopLevelWindow* w) {
        ran = true;
        EXPECT_EQ(from_wx(w->GetName()), "about");
        EXPECT_EQ(w->GetParent(), &parent);
        EXPECT_TRUE(static_cast<wxDialog*>(w)->IsModal());
        EXPECT_EQ(from_wx(w->GetTitle()), "About Ombrant");
        EXPECT_EQ(label_of(w, "heading"), "Ombrant v1.0.1");
        EXPECT_EQ(find(w, "heading")->GetFont().GetPointSize(), 13);
        EXPECT_EQ(find(w, "heading")->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
        EXPECT_EQ(label_of(w, "about_dev"), "Developed by Marsevi");
        EXPECT_EQ(label_of(w, "about_support"), "for updates and support");
        EXPECT_EQ(label_of(w, "support_link"), SUPPORT_URL_TEXT);
        EXPECT_EQ(find<wxGenericHyperlinkCtrl>(w, "support_link")->GetNormalColour(),
                  wxColour(0x00, 0x66, 0xcc));
        EXPECT_EQ(label_of(w, "ok"), "OK");
        const wxPoint inner = parent.ClientToScreen(wxPoint(0, 0));
        const wxSize inner_size = parent.GetClientSize();
        const ScreenPoint at =
            about_position(w->GetSize().GetWidth(), w->GetSize().GetHeight(), inner.x, inner.y,
                           inner_size.GetWidth(), inner_size.GetHeight());
        EXPECT_EQ(w->GetPosition(), wxPoint(at.x, at.y));
        click(w, "ok");
    });
    mostra_about(&parent);
    EXPECT_TRUE(ran);
}

TEST_F(About, ItalianTexts) {
    OMBRANT_REQUIRE_DISPLAY();
    Settings.LANG = "it";
    wxFrame parent(nullptr, wxID_ANY, wxT("parent"), wxPoint(10, 10), wxSize(300, 200));
    parent.Show();
    WindowHook hook([&](wxTopLevelWindow* w) {
        EXPECT_EQ(from_wx(w->GetTitle()), "Informazioni su Ombrant");
        EXPECT_EQ(label_of(w, "about_support"), "per aggiornamenti e supporto");
        EXPECT_EQ(label_of(w, "ok"), "OK");
        EXPECT_EQ(label_of(w, "heading"), "Ombrant v1.0.1");
        EXPECT_EQ(label_of(w, "support_link"), SUPPORT_URL_TEXT);
        w->Close(); // the title bar's close button ends it too
    });
    mostra_about(&parent);
}

// The title bar has room for the whole title in every language: the dialog is wider than
// the title in bold by at least the room of an icon and a close button.
TEST_F(About, WideEnoughForItsTitleInEveryLanguage) {
    OMBRANT_REQUIRE_DISPLAY();
    wxFrame parent(nullptr, wxID_ANY, wxT("parent"), wxPoint(10, 10), wxSize(300, 200));
    parent.Show();
    for (const auto& [name, code] : LANGUAGES) {
        Settings.LANG = std::string(code);
        WindowHook hook([&](wxTopLevelWindow* w) {
            EXPECT_EQ(from_wx(w->GetTitle()), t("about_title"));
            wxFont bold = w->GetFont();
            bold.MakeBold();
            int width = 0, height = 0;
            w->GetTextExtent(w->GetTitle(), &width, &height, nullptr, nullptr, &bold);
            EXPECT_GE(w->GetSize().GetWidth(), width + 4 * w->GetCharHeight()) << name;
            // The rows stay centred in the wider dialog.
            const wxRect ok = find(w, "ok")->GetRect();
            EXPECT_NEAR(ok.x + ok.width / 2, w->GetClientSize().GetWidth() / 2, 2) << name;
            w->Close();
        });
        mostra_about(&parent);
    }
}

TEST_F(About, TheLinkOpensTheSupportPageAndTheDialogStays) {
    OMBRANT_REQUIRE_DISPLAY();
    const ombrant::testing::RecorderAsBrowser browser;
    const std::string& record = browser.record;
    const bool windows = path_separator() == '\\';
    wxFrame parent(nullptr, wxID_ANY, wxT("parent"));
    parent.Show();
    WindowHook hook([&](wxTopLevelWindow* w) {
        wxWindow* link = find(w, "support_link");
        const auto press_link = [link] {
            wxHyperlinkEvent e(link, link->GetId(), to_wx(SUPPORT_URL));
            link->GetEventHandler()->ProcessEvent(e);
        };
        for (int press = 0; press < 2; ++press) {
            press_link();
            EXPECT_TRUE(static_cast<wxDialog*>(w)->IsModal());
        }
        const std::string twice = std::string(SUPPORT_URL) + "\n" + std::string(SUPPORT_URL) + "\n";
        EXPECT_TRUE(wait_until([&] { return is_file(record) && read_file(record) == twice; }))
            << (is_file(record) ? read_file(record) : "nothing opened");
        // No browser at all (only where it is looked up on PATH): nothing is reported and
        // the dialog stays.
        if (!windows) {
            EnvGuard no_path{"PATH", path_join(browser.bin.path, "none")};
            press_link();
            EXPECT_TRUE(static_cast<wxDialog*>(w)->IsModal());
        }
        click(w, "ok");
    });
    DialogCatcher boxes;
    mostra_about(&parent);
    EXPECT_TRUE(boxes.caught.empty());
}

} // namespace
