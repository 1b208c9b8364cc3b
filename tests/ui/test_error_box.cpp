// The error box: how it wraps its text, and, shown after a session when the plug-in has
// closed and the host is in front, a top-level box of its own with no owner window, a
// taskbar button and the foreground (Windows' own notions, read from the desktop).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/modalhook.h>
#include <wx/platinfo.h>
#include <wx/timer.h>

#include "platform/desktop.h"
#include "settings/settings_store.h"
#include "tests/fixtures/support.h"
#include "tests/support/shown_windows.h"
#include "tests/ui/window_driver.h"
#include "ui/error_box.h"
#include "ui/messages.h"

using namespace ombrant;
using namespace ombrant::testing;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Our own box wraps long lines itself (the system's box on Windows wraps by its own
// rule): evenly, so that no word is left alone on a line, and never wider than about
// 72 characters.
TEST(ErrorBox, LongLinesWrapEvenlyInEveryLanguage) {
    OMBRANT_REQUIRE_DISPLAY();
    if (wxPlatformInfo::Get().GetPortId() == wxPORT_MSW)
        GTEST_SKIP() << "the system's message box wraps its text by itself";
    struct Shown {
        std::string wrapped;
        int widest = 0, limit = 0;
    };
    Shown shown;
    DialogCatcher boxes;
    boxes.answer = [&](wxDialog* d) {
        if (wxWindow* text = wxWindow::FindWindowByName(wxT("message"), d)) {
            shown.wrapped = from_wx(text->GetLabel());
            shown.widest = 0;
            for (const std::string& line : lines_of(shown.wrapped))
                shown.widest = std::max(shown.widest, text->GetTextExtent(to_wx(line)).x);
            shown.limit = d->GetCharWidth() * 72;
        }
        return wxID_OK;
    };
    for (const auto& [name, code] : LANGUAGES) {
        Settings = SettingsRecord{};
        Settings.LANG = std::string(code);
        for (const std::string& msg :
             {t("err_nik_not_found"), t("err_tiff_locked", "C:\\Photos\\2024\\IMG_0001.tif"),
              t("err_delete_locked", "C:\\Photos\\2024\\IMG_0001.tif")}) {
            shown = {};
            show_error(msg);
            ASSERT_FALSE(shown.wrapped.empty()) << code;
            EXPECT_LE(shown.widest, shown.limit) << code << ": " << shown.wrapped;
            const std::vector<std::string> given = lines_of(msg);
            for (const std::string& line : lines_of(shown.wrapped)) {
                // A line the wrapping made holds at least two words.
                if (std::find(given.begin(), given.end(), line) != given.end()) continue;
                EXPECT_NE(line.find(' '), std::string::npos)
                    << code << ": a word alone on a line in\n"
                    << shown.wrapped;
            }
        }
    }
    Settings = SettingsRecord{};
}

// The system's box runs a loop of its own, where a timer still fires: it watches the
// desktop until the box is in front (or a generous ceiling passes), then closes it.
struct DesktopWatch : wxTimer {
    std::chrono::steady_clock::time_point until;
    std::optional<ShownWindow> box;
    void Notify() override {
        const std::vector<ShownWindow> shown = shown_windows("Ombrant");
        if (shown.size() == 1) box = shown.front();
        const bool settled = box && box->foreground && box->app_window;
        if (!settled && std::chrono::steady_clock::now() < until) return;
        Stop();
        if (box) close_shown_window(box->handle);
    }
};

// Sees the box as it opens: its owner, and, for the box of our own, where it shows; closes
// that one once shown.
struct BoxWatch : wxModalDialogHook {
    int boxes = 0;
    wxWindow* parent = nullptr;
    wxRect own_box;
    DesktopWatch desktop;
    BoxWatch() { Register(); }
    ~BoxWatch() override { Unregister(); }
    int Enter(wxDialog* dialog) override {
        ++boxes;
        parent = dialog->GetParent();
        desktop.until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        desktop.Start(50);
        if (dialog->GetName() == wxT("error_box")) {
            dialog->CallAfter([this, dialog] {
                wait_until([dialog] { return dialog->IsShownOnScreen(); });
                own_box = dialog->GetScreenRect();
                dialog->EndModal(wxID_OK);
            });
        }
        return wxID_NONE;
    }
    void Exit(wxDialog*) override {}
    // Where the box showed: read from the desktop where the system draws it.
    std::optional<wxRect> shown_at() const {
        if (wxPlatformInfo::Get().GetPortId() != wxPORT_MSW)
            return own_box.IsEmpty() ? std::nullopt : std::optional<wxRect>(own_box);
        if (!desktop.box) return std::nullopt;
        return wxRect(desktop.box->left, desktop.box->top, desktop.box->width, desktop.box->height);
    }
};

TEST(ErrorBox, AfterASessionItIsATopLevelBoxInFrontWithATaskbarButton) {
    OMBRANT_REQUIRE_DISPLAY();
    Settings = SettingsRecord{};
    BoxWatch watch;
    show_error("File not found:\nC:\\Photos\\IMG_0001.tif");
    watch.desktop.Stop();
    ASSERT_EQ(watch.boxes, 1);
    EXPECT_EQ(watch.parent, nullptr) << "the box has an owner window";
    // Elsewhere the window manager puts an unowned window in front and in its task list.
    if (wxPlatformInfo::Get().GetPortId() != wxPORT_MSW) return;
    ASSERT_TRUE(watch.desktop.box) << "no box titled Ombrant on the desktop";
    const ShownWindow& box = *watch.desktop.box;
    EXPECT_FALSE(box.owned);
    EXPECT_TRUE(box.app_window);
    EXPECT_TRUE(box.taskbar_button);
    EXPECT_TRUE(box.foreground);
    EXPECT_TRUE(shown_windows("Ombrant").empty()) << "nothing of the box is left";
}

// A start with several photos can show a box after each session: each one opens centred
// on the screen, as the first does.
TEST(ErrorBox, EveryBoxAfterASessionOpensCentredOnTheScreen) {
    OMBRANT_REQUIRE_DISPLAY();
    Settings = SettingsRecord{};
    const wxRect screen = wxDisplay(0u).GetClientArea();
    for (int box = 1; box <= 3; ++box) {
        BoxWatch watch;
        show_error("File not found:\nC:\\Photos\\IMG_000" + std::to_string(box) + ".tif");
        watch.desktop.Stop();
        const std::optional<wxRect> at = watch.shown_at();
        ASSERT_TRUE(at.has_value()) << "box " << box << " was not seen";
        // Centred, give or take the rounding of the system's dialog units.
        const wxPoint centre(at->x + at->width / 2, at->y + at->height / 2);
        const wxPoint screen_centre(screen.x + screen.width / 2, screen.y + screen.height / 2);
        EXPECT_LE(std::abs(centre.x - screen_centre.x), 8)
            << "box " << box << " at " << at->x << "," << at->y << " size " << at->width << "x"
            << at->height;
        EXPECT_LE(std::abs(centre.y - screen_centre.y), 8)
            << "box " << box << " at " << at->x << "," << at->y << " size " << at->width << "x"
            << at->height;
    }
}

} // namespace
