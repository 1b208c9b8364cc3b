// Ombrant's windows show the product's icon, in every size it is drawn at, not the
// toolkit's stock one: on Windows the one the program file carries, read back from
// Windows for the title bar and Alt+Tab.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <wx/frame.h>
#include <wx/iconbndl.h>

#include "settings/settings_store.h"
#include "tests/support/window_icons.h"
#include "tests/ui/window_driver.h"
#include "ui/about.h"
#include "ui/disclaimer.h"
#include "ui/error_box.h"
#include "ui/plugin_chooser.h"
#include "ui/settings_window.h"

using namespace ombrant;
using namespace ombrant::testing;

namespace {

struct ShownIcons {
    std::optional<WindowIconCheck> small, big; // as Windows holds them
    std::vector<int> sizes;                    // as the toolkit hands them to the desktop
};

// The icons of the window that `show` opens, read once it runs, then closed.
ShownIcons icons_of(const std::function<void()>& show) {
    ShownIcons seen;
    WindowHook hook([&](wxTopLevelWindow* w) {
        const auto handle = reinterpret_cast<std::uintptr_t>(w->GetHandle());
        seen.small = check_window_icon(handle, false, "OMBRANT");
        seen.big = check_window_icon(handle, true, "OMBRANT");
        const wxIconBundle& icons = w->GetIcons();
        for (size_t i = 0; i < icons.GetIconCount(); ++i)
            seen.sizes.push_back(icons.GetIconByIndex(i).GetWidth());
        w->Close();
    });
    show();
    return seen;
}

TEST(WindowIcon, EveryWindowOfOursShowsTheProductIcon) {
    OMBRANT_REQUIRE_DISPLAY();
    Settings = SettingsRecord{};
    Settings.NIK_PLUGIN = "";
    wxFrame parent(nullptr, wxID_ANY, wxT("parent"), wxPoint(200, 150), wxSize(500, 400));
    parent.Show();
    const std::pair<const char*, std::function<void()>> windows[] = {
        {"settings", [] { mostra_config(); }},
        {"about", [&] { mostra_about(&parent); }},
        {"disclaimer", [] { mostra_disclaimer(); }},
        {"plug-in chooser", [] { scegli_plugin_dialog(); }},
    };
    for (const auto& [name, show] : windows) {
        const ShownIcons seen = icons_of(show);
        // Every size the icon is drawn at, the largest included.
        std::vector<int> sizes = seen.sizes;
        std::sort(sizes.begin(), sizes.end());
        EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 256})) << name;
        if (!window_icons_supported()) continue; // GTK keeps none a test can read back
        for (const auto& [kind, check] : {std::pair{"small", seen.small}, {"big", seen.big}}) {
            ASSERT_TRUE(check) << name << " " << kind;
            EXPECT_TRUE(check->present) << name << ": no " << kind << " icon";
            EXPECT_TRUE(check->same_as_resource)
                << name << ": the " << kind << " icon (" << check->width << "x" << check->height
                << ") is not the program's";
        }
    }
    Settings = SettingsRecord{};
}

// The error box, where it is a window of ours (not Windows' own message box).
TEST(WindowIcon, OurErrorBoxShowsTheProductIcon) {
    OMBRANT_REQUIRE_DISPLAY();
    DialogCatcher boxes;
    std::optional<std::vector<int>> sizes;
    boxes.answer = [&](wxDialog* box) {
        if (from_wx(box->GetName()) != "error_box") return wxID_OK;
        const wxIconBundle& icons = box->GetIcons();
        sizes.emplace();
        for (size_t i = 0; i < icons.GetIconCount(); ++i)
            sizes->push_back(icons.GetIconByIndex(i).GetWidth());
        std::sort(sizes->begin(), sizes->end());
        return wxID_OK;
    };
    show_error("x");
    ASSERT_EQ(boxes.caught.size(), 1u);
    if (!sizes) GTEST_SKIP() << "the system's own message box: its icon is the system's";
    EXPECT_EQ(*sizes, (std::vector<int>{16, 24, 32, 48, 256}));
}

} // namespace
