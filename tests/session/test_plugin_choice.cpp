// Which plug-in a run uses: the configured one, the sidecar's, or the chooser's.
#include <gtest/gtest.h>

#include <wx/button.h>

#include "platform/files.h"
#include "session/plugin_choice.h"
#include "settings/settings_store.h"
#include "tests/fixtures/log_capture.h"
#include "tests/fixtures/support.h"
#include "tests/ui/window_driver.h"
#include "ui/plugin_chooser.h"

namespace ombrant {
namespace {

using testing::LogCapture;
using testing::TempDir;

// Holds what each test needs around a global: the settings are copied aside, reset for the test
// and put back at the end. The hook's lambda keeps a pointer to this object, so it must stay where
// it was built.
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
        // The cast gives null both when no window has that label and when the one found is not a
        // button, so one check covers both.
        ASSERT_NE(dynamic_cast<wxButton*>(b), nullptr) << *click;
        wxCommandEvent e(wxEVT_BUTTON, b->GetId());
        testing::send(b, e);
    }};
    // The member saved has already copied the global by the time this body runs. The default
    // record must leave asking on, because the tests below that expect the sidecar to be read do
    // not set it.
    Choice() { Settings = SettingsRecord{}; }
    ~Choice() { Settings = saved; }
    std::string sidecar() const { return photos.file("photo.json"); }
};

TEST(DeterminaPlugin, AskingOffTakesTheSettingWithoutReadingOrShowing) {
    Choice c;
    Settings.ASK_PLUGIN = false;
    Settings.NIK_PLUGIN = "Silver Efex";
    write_file(c.sidecar(), "{\"plugin\": \"Viveza\"}");
    EXPECT_EQ(determina_plugin(c.sidecar(), scegli_plugin_dialog),
              std::optional<std::string>("Silver Efex"));
    Settings.NIK_PLUGIN.clear();
    EXPECT_EQ(determina_plugin(c.sidecar(), scegli_plugin_dialog),
              std::optional<std::string>("Color Efex"));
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
        write_file(c.sidecar(), text);
        EXPECT_EQ(determina_plugin(c.sidecar(), scegli_plugin_dialog),
                  std::optional<std::string>(found))
            << text;
        EXPECT_EQ(c.log.lines().back(), "[INFO] Plugin detected from JSON: " + found);
    }
    EXPECT_EQ(c.windows, 0);
}

TEST(DeterminaPlugin, TheChooserHandedInIsAskedOnlyWhenNeededAndItsAnswerKept) {
    Choice c;
    int asked = 0;
    std::optional<std::string> answer = "Analog Efex";
    const PluginChooser choose = [&] {
        ++asked;
        return answer;
    };
    write_file(c.sidecar(), "{\"plugin\": \"Viveza\"}");
    EXPECT_EQ(determina_plugin(c.sidecar(), choose), std::optional<std::string>("Viveza"));
    EXPECT_EQ(asked, 0);
    write_file(c.sidecar(), "{}");
    EXPECT_EQ(determina_plugin(c.sidecar(), choose), std::optional<std::string>("Analog Efex"));
    answer.reset();
    EXPECT_EQ(determina_plugin(c.photos.file("none.json"), choose), std::nullopt);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(c.windows, 0);
}

TEST(DeterminaPlugin, NoPluginInTheSidecarOrNoSidecarAsksTheUser) {
    OMBRANT_REQUIRE_DISPLAY();
    Choice c;
    c.click = "Viveza";
    write_file(c.sidecar(), "{\"plugin\": \"ColorEfex\"}");
    EXPECT_EQ(determina_plugin(c.sidecar(), scegli_plugin_dialog),
              std::optional<std::string>("Viveza"));
    EXPECT_EQ(c.windows, 1);
    EXPECT_EQ(c.log.lines(),
              std::vector<std::string>{"[INFO] Plugin not found in JSON; asking the user."});

    // No sidecar: straight to the chooser, nothing logged; closing it gives nothing.
    c.click.reset();
    EXPECT_EQ(determina_plugin(c.photos.file("other.json"), scegli_plugin_dialog), std::nullopt);
    EXPECT_EQ(c.windows, 2);
    EXPECT_EQ(c.log.lines().size(), 1u);
    // A folder named like the sidecar is no sidecar.
    create_dirs(c.photos.file("dir.json"));
    c.click = "Analog Efex";
    EXPECT_EQ(determina_plugin(c.photos.file("dir.json"), scegli_plugin_dialog),
              std::optional<std::string>("Analog Efex"));
    EXPECT_EQ(c.log.lines().size(), 1u);
}

// ---- detection from the sidecar's text

struct DetectCase {
    const char* label;
    std::string bytes;
    std::optional<std::string> expected;
};

TEST(RilevaPluginDaJson, Table) {
    // When several names occur, a fixed order decides and not their position: Color goes before
    // Silver, and Silver before Viveza. In the dropped-byte case Viveza stands first in the text,
    // so it would be returned if the two halves of Silver Efex were not joined.
    const DetectCase cases[] = {
        {"plain value", R"({"plugin": "Viveza"})", "Viveza"},
        {"Silver before Color in the text, Color wins by order",
         R"({"a": "Silver Efex", "b": "Color Efex"})", "Color Efex"},
        {"Color before Silver in the text", R"({"a": "Color Efex", "b": "Silver Efex"})",
         "Color Efex"},
        {"capitals", R"({"tool": "SILVER EFEX"})", "Silver Efex"},
        {"in a key, not parsed as JSON", R"({"analog efex settings": 1})", "Analog Efex"},
        {"not JSON at all", "made with Analog Efex, then Viveza", "Analog Efex"},
        {"no blank in the name", R"({"plugin": "ColorEfex"})", std::nullopt},
        {"names nothing", R"({"plugin": "Dfine"})", std::nullopt},
        {"only invalid UTF-8", std::string("\xff\xfe\xc3\x28\x80", 5), std::nullopt},
        // A replacement character would keep the halves apart; dropping joins them.
        {"invalid bytes dropped, not replaced", std::string("Viveza? Silver\xc3 Efex"),
         "Silver Efex"},
        {"split by a broken sequence", std::string("Vive\xe2\x82za"), "Viveza"},
        {"non-ASCII around it", "«Viveza» – réglage", "Viveza"},
        {"empty file", "", std::nullopt},
    };
    TempDir dir;
    for (const DetectCase& c : cases) {
        std::string path = dir.file("x.json");
        write_file(path, c.bytes);
        // The same file is rewritten for each case, so the label is what identifies a failing row.
        EXPECT_EQ(rileva_plugin_da_json(path), c.expected) << c.label;
    }
}

TEST(RilevaPluginDaJson, UnreadableGivesNothing) {
    TempDir dir;
    EXPECT_EQ(rileva_plugin_da_json(dir.file("missing.json")), std::nullopt);
    // A folder exists but cannot be read as a file, and that must give an empty result too, not an
    // exception.
    create_dirs(dir.file("folder.json"));
    EXPECT_EQ(rileva_plugin_da_json(dir.file("folder.json")), std::nullopt);
}

} // namespace
} // namespace ombrant
