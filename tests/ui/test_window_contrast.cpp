// The status line and the support link read on their background, in the light theme and
// in a dark one (CTest runs this suite once more as "Dark." with GTK_THEME=Adwaita:dark):
// measured from what the screen shows, so no other window may cover them: it runs alone.
#include <gtest/gtest.h>

#include <map>

#include <wx/frame.h>

#include "platform/files.h"
#include "settings/folders.h"
#include "settings/log.h"
#include "settings/settings_store.h"
#include "tests/fixtures/support.h"
#include "tests/ui/window_driver.h"
#include "ui/about.h"
#include "ui/readable_colour.h"
#include "ui/settings_window.h"

using namespace ombrant;
using namespace ombrant::testing;

namespace {

// The contrast of a text as shown: its background is the shot's commonest colour, the
// text its pixel farthest from it (the core of a stroke, where smoothing leaves the
// text's own colour).
double shown_contrast(const wxImage& shot) {
    std::map<unsigned long, int> counts;
    const unsigned char* p = shot.GetData();
    const size_t pixels = static_cast<size_t>(shot.GetWidth()) * shot.GetHeight();
    for (size_t i = 0; i < pixels; ++i)
        ++counts[(p[3 * i] << 16) | (p[3 * i + 1] << 8) | p[3 * i + 2]];
    unsigned long common = 0;
    int most = 0;
    for (const auto& [rgb, n] : counts)
        if (n > most) {
            most = n;
            common = rgb;
        }
    const wxColour background((common >> 16) & 0xff, (common >> 8) & 0xff, common & 0xff);
    double best = 1;
    for (const auto& [rgb, n] : counts)
        best = std::max(best, contrast_ratio(background, wxColour((rgb >> 16) & 0xff,
                                                                  (rgb >> 8) & 0xff, rgb & 0xff)));
    return best;
}

using WindowContrast = ombrant::testing::SettingsWindowPlace;

TEST_F(WindowContrast, TheStatusLineReadsInEachOfItsColours) {
    OMBRANT_REQUIRE_DISPLAY();
    const std::string found = "\xE2\x9C\x93 Nik 7 Color Efex.exe";
    WindowHook hook([&](wxTopLevelWindow* w) {
        w->Raise();
        wxWindow* status = find(w, "status");
        let_it_draw(w);
        EXPECT_GE(shown_contrast(shot_of(status)), LEAST_TEXT_CONTRAST) << "the problem text";
        type_text(w, "var_base", nik.path);
        EXPECT_TRUE(wait_until([&] { return label_of(w, "status") == found; }));
        let_it_draw(w);
        EXPECT_GE(shown_contrast(shot_of(status)), LEAST_TEXT_CONTRAST) << "the found text";
        w->Close();
    });
    mostra_config();
}

TEST_F(WindowContrast, TheSupportLinkReads) {
    OMBRANT_REQUIRE_DISPLAY();
    wxFrame parent(nullptr, wxID_ANY, wxT("parent"), wxPoint(100, 100), wxSize(500, 400));
    parent.Show();
    WindowHook hook([&](wxTopLevelWindow* w) {
        w->Raise();
        let_it_draw(w);
        EXPECT_GE(shown_contrast(shot_of(find(w, "support_link"))), LEAST_TEXT_CONTRAST);
        w->Close();
    });
    mostra_about(&parent);
}

// The rule itself: black on white is the most, a colour on itself the least; a colour
// that does not read is drawn towards the theme's text until it does.
TEST(ReadableColour, KeepsWhatReadsAndMendsWhatDoesNot) {
    EXPECT_NEAR(contrast_ratio(*wxBLACK, *wxWHITE), 21.0, 0.01);
    EXPECT_NEAR(contrast_ratio(wxColour(0x35, 0x35, 0x35), wxColour(0x35, 0x35, 0x35)), 1.0, 1e-9);
    const wxColour light(0xf6, 0xf5, 0xf4), dark(0x35, 0x35, 0x35);
    const wxColour red(0xaa, 0, 0), light_text(0xee, 0xee, 0xec), dark_text(0x2e, 0x34, 0x36);
    EXPECT_EQ(readable_colour(red, light, wxColour(), dark_text), red);
    const wxColour mended = readable_colour(red, dark, wxColour(), light_text);
    EXPECT_GE(contrast_ratio(mended, dark), LEAST_TEXT_CONTRAST);
    EXPECT_GT(mended.Red(), mended.Blue()) << "still a red";
    const wxColour theme_link(0x8a, 0xb4, 0xf8);
    EXPECT_EQ(readable_colour(wxColour(0, 0x66, 0xcc), dark, theme_link, light_text), theme_link);
}

} // namespace
