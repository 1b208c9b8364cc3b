// Screenshots of every window of Ombrant in English and Italian, taken from the real
// window functions: each window is captured as soon as it shows and then closed.
//   window_gallery OUT_DIR [IMPORT_PROGRAM]
// IMPORT_PROGRAM is ImageMagick's import (default /usr/bin/import); with "-" each shot is
// asked for through a file NAME.request (the window's WxH+X+Y) and awaited as NAME.png,
// for the Windows build under wine, where a helper outside takes it. Needs a display.
#include <cstdio>
#include <string>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/toplevel.h>

#include "platform/environment.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/process.h"
#include "settings/settings_store.h"
#include "ui/disclaimer.h"
#include "ui/plugin_chooser.h"
#include "ui/settings_window.h"
#include "ui/toolkit.h"

#include <wx/utils.h>

using namespace ombrant;

namespace {

std::string out_dir, import_program;
int failures = 0;

void capture(wxTopLevelWindow* w, const std::string& name) {
    w->Raise();
    w->Update();
    for (int i = 0; i < 20; ++i)
        wxTheApp->Yield(true);
    const wxRect r = w->GetScreenRect();
    if (import_program == "-") {
        // No ImageMagick reachable from here (the Windows build under wine): ask for the
        // shot through a request file that a helper outside takes, and wait for the PNG.
        const std::string file = path_join(out_dir, name + ".png");
        const std::string request = path_join(out_dir, name + ".request");
        write_file(request, std::to_string(r.width) + "x" + std::to_string(r.height) + "+" +
                                std::to_string(r.x) + "+" + std::to_string(r.y) + "\n");
        for (int i = 0; i < 600 && !is_file(file); ++i) {
            wxMilliSleep(50);
            wxTheApp->Yield(true);
        }
        if (!is_file(file)) {
            std::fprintf(stderr, "window_gallery: no shot came for %s\n", file.c_str());
            ++failures;
        } else {
            std::printf("%s\n", file.c_str());
        }
        return;
    }
    const std::string file = path_join(out_dir, name + ".png");
    const std::string crop = std::to_string(r.width) + "x" + std::to_string(r.height) + "+" +
                             std::to_string(r.x) + "+" + std::to_string(r.y);
    int code = run_and_wait({import_program, "-window", "root", "-crop", crop, "+repage", file});
    if (code != 0) {
        std::fprintf(stderr, "window_gallery: import failed for %s\n", file.c_str());
        ++failures;
    } else {
        std::printf("%s\n", file.c_str());
    }
}

void click(wxWindow* top, const char* name) {
    wxWindow* b = wxWindow::FindWindowByName(wxString::FromUTF8(name), top);
    if (!b) return;
    wxCommandEvent e(wxEVT_BUTTON, b->GetId());
    e.SetEventObject(b);
    b->GetEventHandler()->ProcessEvent(e);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: window_gallery OUT_DIR [IMPORT_PROGRAM]\n");
        return 2;
    }
    out_dir = argv[1];
    import_program = argc > 2 ? argv[2] : "/usr/bin/import";
    try {
        create_dirs(out_dir);
        // A stand-in Nik Collection with Color Efex, so the status line shows a find;
        // the data folder is a scratch one, and nothing is saved.
        const std::string scratch = path_join(out_dir, ".gallery");
        const std::string nik = path_join(scratch, "Nik Collection 7");
        create_dirs(path_join(nik, "bin"));
        write_file(path_join(path_join(nik, "bin"), "Nik 7 Color Efex.exe"), "");
        set_env("LOCALAPPDATA", path_join(scratch, "data"));
        ensure_toolkit();

        for (const char* lang : {"en", "it"}) {
            const std::string suffix = std::string("_") + lang;
            Settings = SettingsRecord{};
            Settings.LANG = lang;
            Settings.DISCLAIMER_ACCEPTED = true;
            Settings.NIK_BASE_PATH = nik;

            on_window_shown = [&](wxTopLevelWindow* w) {
                capture(w, "disclaimer" + suffix);
                w->Close();
            };
            mostra_disclaimer();

            on_window_shown = [&](wxTopLevelWindow* w) {
                capture(w, "plugin_chooser" + suffix);
                w->Close();
            };
            scegli_plugin_dialog();

            on_window_shown = [&](wxTopLevelWindow* w) {
                if (w->GetName() == wxT("about")) {
                    capture(w, "about" + suffix);
                    w->Close();
                    return;
                }
                capture(w, "settings" + suffix);
                click(w, "about");
                w->Close();
            };
            mostra_config();
        }
        on_window_shown = nullptr;
        std::filesystem::remove_all(to_fs(scratch));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "window_gallery: %s\n", kind_and_text(e).c_str());
        return 1;
    }
    return failures == 0 ? 0 : 1;
}
