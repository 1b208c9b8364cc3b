#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/stattext.h>

#include "settings/settings_store.h"
#include "tests/ui/window_driver.h"
#include "ui/disclaimer.h"
#include "ui/messages.h"

using namespace ombrant;
using namespace ombrant::testing;

namespace {

class Disclaimer : public ::testing::Test {
  protected:
    void SetUp() override { Settings = SettingsRecord{}; }
    void TearDown() override { Settings = SettingsRecord{}; }

    // The answer of a disclaimer window ended by the given step.
    bool answer_with(std::function<void(wxTopLevelWindow*)> step) {
        WindowHook hook([&](wxTopLevelWindow* w) {
            EXPECT_EQ(from_wx(w->GetName()), "disclaimer");
            step(w);
        });
        return mostra_disclaimer();
    }
};

TEST_F(Disclaimer, AcceptDeclineAndTheCloseButton) {
    OMBRANT_REQUIRE_DISPLAY();
    EXPECT_TRUE(answer_with([](wxTopLevelWindow* w) { click(w, "disclaimer_accept"); }));
    EXPECT_FALSE(answer_with([](wxTopLevelWindow* w) { click(w, "disclaimer_decline"); }));
    EXPECT_FALSE(answer_with([](wxTopLevelWindow* w) { w->Close(); }));
    EXPECT_TRUE(Settings == SettingsRecord{}) << "the answer changes no setting";
}

// The first focus is on no button: Return, keypad Enter, Escape and Space, pressed for
// real, leave the window open with no answer. Tab then moves the focus to the buttons,
// and Space presses the one it is on.
TEST_F(Disclaimer, KeysAnswerNothingUntilTabReachesAButton) {
    OMBRANT_REQUIRE_DISPLAY();
    const bool answer = answer_with([&](wxTopLevelWindow* w) {
        auto* dlg = static_cast<wxDialog*>(w);
        wait_until([] { return wxWindow::FindFocus() != nullptr; }, std::chrono::seconds(10));
        wxWindow* first = wxWindow::FindFocus();
        EXPECT_FALSE(dynamic_cast<wxButton*>(first)) << (first ? from_wx(first->GetName()) : "");
        EXPECT_FALSE(w->GetDefaultItem());
        // Under a window system that has not activated the window yet, the keyboard goes
        // to it once its first focus is set again.
        if (!first) find(w, "disclaimer_text")->SetFocus();
        RealKeys keys(w);
        EXPECT_TRUE(keys.press({WXK_RETURN, WXK_NUMPAD_ENTER, WXK_ESCAPE, WXK_SPACE}))
            << "the keys never reached the window";
        EXPECT_TRUE(dlg->IsShown()) << "Return, Enter, Escape or Space answered";
        if (!dlg->IsShown()) return;
        // Decline, then accept, in the tab order.
        keys.press({WXK_TAB, WXK_TAB});
        EXPECT_EQ(wxWindow::FindFocus(), find(w, "disclaimer_accept"));
        keys.press({WXK_SPACE});
        // Ended from inside its loop, the window is hidden at once.
        EXPECT_FALSE(dlg->IsShown()) << "Space did not press the focused button";
        if (dlg->IsShown()) click(w, "disclaimer_decline");
    });
    EXPECT_TRUE(answer) << "no answer, or one before the accept button";
}

TEST_F(Disclaimer, LayoutAndTexts) {
    OMBRANT_REQUIRE_DISPLAY();
    answer_with([](wxTopLevelWindow* w) {
        EXPECT_EQ(from_wx(w->GetTitle()), "Ombrant - Disclaimer");
        wxWindow* heading = find(w, "heading");
        EXPECT_EQ(from_wx(heading->GetLabel()), "Ombrant v1.0.1");
        EXPECT_EQ(heading->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
        EXPECT_EQ(heading->GetFont().GetPointSize(), 12);

        // Wrapped at 470 pixels at 100 %, with the text's own breaks and empty lines kept.
        wxWindow* body = find(w, "disclaimer_body");
        const std::string shown = from_wx(body->GetLabel());
        const std::string text = t("disclaimer_body");
        EXPECT_LE(body->GetSize().GetWidth(), w->FromDIP(470));
        size_t from = 0;
        for (size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1) {
            std::string piece = text.substr(from, at - from);
            if (!piece.empty()) {
                EXPECT_NE(shown.find(piece.substr(0, 8)), std::string::npos) << piece;
            }
        }
        if (text.find("\n\n") != std::string::npos) {
            EXPECT_NE(shown.find("\n\n"), std::string::npos);
        }

        wxWindow* decline = find(w, "disclaimer_decline");
        wxWindow* accept = find(w, "disclaimer_accept");
        EXPECT_EQ(from_wx(decline->GetLabel()), "Decline and Exit");
        EXPECT_EQ(from_wx(accept->GetLabel()), "I Accept");
        EXPECT_LT(decline->GetPosition().x, accept->GetPosition().x);
        EXPECT_FALSE(w->GetDefaultItem());
        // Escape has no meaning of its own.
        wxKeyEvent press(wxEVT_CHAR_HOOK);
        press.m_keyCode = WXK_ESCAPE;
        press.SetEventObject(w);
        w->GetEventHandler()->ProcessEvent(press);
        EXPECT_TRUE(static_cast<wxDialog*>(w)->IsModal());
        // Centred on the screen.
        const wxRect screen(wxPoint(0, 0), wxGetDisplaySize());
        const wxRect r = w->GetRect();
        EXPECT_NEAR(r.x + r.width / 2, screen.width / 2, 2);
        EXPECT_NEAR(r.y + r.height / 2, screen.height / 2, 2);
        click(w, "disclaimer_decline");
    });
}

TEST_F(Disclaimer, ItalianTexts) {
    OMBRANT_REQUIRE_DISPLAY();
    Settings.LANG = "it";
    answer_with([](wxTopLevelWindow* w) {
        EXPECT_EQ(from_wx(w->GetTitle()), "Ombrant - Avvertenze");
        EXPECT_EQ(label_of(w, "disclaimer_decline"), "Rifiuta ed esci");
        EXPECT_EQ(label_of(w, "disclaimer_accept"), "Accetto");
        EXPECT_EQ(from_wx(find(w, "disclaimer_body")->GetLabel()).substr(0, 6),
                  TRANSLATIONS.at("it").at("disclaimer_body").substr(0, 6));
        EXPECT_LT(find(w, "disclaimer_decline")->GetPosition().x,
                  find(w, "disclaimer_accept")->GetPosition().x);
        click(w, "disclaimer_accept");
    });
}

} // namespace
