// Which plug-in a run uses: the configured one, the sidecar's, or the chooser's.
#include <gtest/gtest.h>

#include <wx/button.h>

#include "platform/files.h"
#include "session/plugin_choice.h"
#include "settings/settings_store.h"
#include "tests/fixtures/log_capture.h"
#include "tests/fixtures/support.h"
#include "tests/ui/window_driver.h"

namespace ombrant {
namespace {

using testing::LogCapture;
using testing::spit;
using testing::TempDir;

struct Choice {
    LogCapture log;
    TempDir photos;
    SettingsRecord saved = Settings;
    int windows = 0;
    // The chooser, when it opens, is answered with this button (or closed).
    std::optional<std::string> click;
    testing::WindowHook hook{[this](wxTopLevelWindow* w) {
        ++windows;
        if (!click) {
            w->Close();
            return;
        }
        wxWindow* b = wxWindow::FindWindowByLabel(to_wx(*click), w);
        ASSERT_NE(dynamic_cast<wxButton*>(b), nullptr) << *click;
        wxCommandEvent e(wxEVT_BUTTON, b->GetId());
        testing::send(b, e);
    }};
    Choice() { Settings = SettingsRecord{}; }
    ~Choice() { Settings = saved; }
    std::string sidecar() const { return photos.file("photo.json"); }
};

TEST(DeterminaPlugin, AskingOffTakesTheSettingWithoutReadingOrShowing) {
    Choice c;
    Settings.ASK_PLUGIN = false;
    Settings.NIK_PLUGIN = "Silver Efex";
    spit(c.sidecar(), "{\"plugin\": \"Viveza\"}");
    EXPECT_EQ(determina_plugin(c.sidecar()), std::optional<std::string>("Silver Efex"));
    Settings.NIK_PLUGIN.clear();
    EXPECT_EQ(determina_plugin(c.sidecar()), std::optional<std::string>("Color Efex"));
    EXPECT_EQ(c.windows, 0);
    EXPECT_TRUE(c.log.lines().empty());
}

TEST(DeterminaPlugin, TheSidecarNamesThePluginWithOneLogLine) {
    Choice c;
    for (auto [text, found] : std::vector<std::pair<std::string, std::string>>{
             {"{\"a\": \"Silver Efex\", \"b\": \"Color Efex\"}", "Color Efex"},
             {"SILVER EFEX", "Silver Efex"},
             {"x Analog Efex \xff", "Analog Efex"},
         }) {
        spit(c.sidecar(), text);
        EXPECT_EQ(determina_plugin(c.sidecar()), std::optional<std::string>(found)) << text;
        EXPECT_EQ(c.log.lines().back(), "[INFO] Plugin detected from JSON: " + found);
    }
    EXPECT_EQ(c.windows, 0);
}

TEST(DeterminaPlugin, NoPluginInTheSidecarOrNoSidecarAsksTheUser) {
    OMBRANT_REQUIRE_DISPLAY();
    Choice c;
    c.click = "Viveza";
    spit(c.sidecar(), "{\"plugin\": \"ColorEfex\"}");
    EXPECT_EQ(determina_plugin(c.sidecar()), std::optional<std::string>("Viveza"));
    EXPECT_EQ(c.windows, 1);
    EXPECT_EQ(c.log.lines(),
              std::vector<std::string>{"[INFO] Plugin not found in JSON; asking the user."});

    // No sidecar: straight to the chooser, nothing logged; closing it gives nothing.
    c.click.reset();
    EXPECT_EQ(determina_plugin(c.photos.file("other.json")), std::nullopt);
    EXPECT_EQ(c.windows, 2);
    EXPECT_EQ(c.log.lines().size(), 1u);
    // A folder named like the sidecar is no sidecar.
    create_dirs(c.photos.file("dir.json"));
    c.click = "Analog Efex";
    EXPECT_EQ(determina_plugin(c.photos.file("dir.json")),
              std::optional<std::string>("Analog Efex"));
    EXPECT_EQ(c.log.lines().size(), 1u);
}

} // namespace
} // namespace ombrant
