#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include <wx/dialog.h>
#include <wx/platinfo.h>

#include "settings/settings_store.h"
#include "tests/fixtures/support.h"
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

} // namespace
