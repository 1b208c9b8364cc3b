// Ombrant's windows show the product's icon, the one the program file carries, in their
// title bar and in Alt+Tab, not the toolkit's stock one.
#include <gtest/gtest.h>

#include <wx/frame.h>

#include "settings/settings_store.h"
#include "tests/support/window_icons.h"
#include "tests/ui/window_driver.h"
#include "ui/about.h"
#include "ui/disclaimer.h"
#include "ui/plugin_chooser.h"
#include "ui/settings_window.h"

using namespace ombrant;
using namespace ombrant::testing;

namespace {

struct ShownIcons {
    std::optional<WindowIconCheck> small, big;
};

// The icons of the window that `show` opens, read once it runs, then closed.
ShownIcons icons_of(const std::function<void()>& show) {
    ShownIcons seen;
    WindowHook hook([&](wxTopLevelWindow* w) {
        const auto handle = reinterpret_cast<std::uintptr_t>(w->GetHandle());
        seen.small = check_window_icon(handle, false, "OMBRANT");
        seen.big = check_window_icon(handle, true, "OMBRANT");
        w->Close();
    });
    show();
    return seen;
}

TEST(WindowIcon, EveryWindowOfOursShowsTheProductIcon) {
    OMBRANT_REQUIRE_DISPLAY();
    Settings = SettingsRecord{};
    Settings.NIK_PLUGIN = "";
    if (!window_icons_supported())
        GTEST_SKIP() << "GTK builds carry no icon of their own; the desktop's default stays";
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

} // namespace
