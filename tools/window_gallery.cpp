// Screenshots of every window of Ombrant in every language, taken from the real window
// functions: each window is captured as soon as it shows and then closed. Error boxes are
// caught as they open; the Windows system's own box is taken with the whole screen.
//   window_gallery OUT_DIR [IMPORT_PROGRAM]
// IMPORT_PROGRAM is ImageMagick's import (default /usr/bin/import); with "-" each shot is
// asked for through a file NAME.request (the window's WxH+X+Y) and awaited as NAME.png,
// for the Windows build under wine, where a helper outside takes it. Needs a display.
#include <cstdio>
#include <string>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>

#include "imaging/exiftool.h"
#include "platform/environment.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/process.h"
#include "settings/settings_store.h"
#include "ui/disclaimer.h"
#include "ui/error_box.h"
#include "ui/messages.h"
#include "ui/plugin_chooser.h"
#include "ui/settings_window.h"
#include "ui/toolkit.h"

#include <wx/utils.h>

using namespace ombrant;

namespace {

std::string out_dir, import_program;
int failures = 0;

void capture_rect(const wxRect& r, const std::string& name) {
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

// Where GTK scales the screen (GDK_SCALE), the window's rectangle is in logical pixels
// and the screen's in device ones.
wxRect device_rect(wxWindow* w) {
    const wxRect r = w->GetScreenRect();
    const double scale = w->GetContentScaleFactor();
    return wxRect(wxPoint(static_cast<int>(r.x * scale), static_cast<int>(r.y * scale)),
                  wxSize(static_cast<int>(r.width * scale), static_cast<int>(r.height * scale)));
}

void capture(wxTopLevelWindow* w, const std::string& name) {
    w->Raise();
    w->Update();
    // The status line's lookup runs beside the window: shoot what it ends with.
    if (wxWindow* status = wxWindow::FindWindowByName(wxT("status"), w)) {
        for (int i = 0; i < 400 && status->GetLabel().StartsWith(wxT("\u2713")) == false &&
                        status->GetLabel().StartsWith(wxT("\u26A0")) == false;
             ++i) {
            wxMilliSleep(10);
            wxTheApp->Yield(true);
        }
    }
    for (int i = 0; i < 20; ++i)
        wxTheApp->Yield(true);
    capture_rect(device_rect(w), name);
}

// The system's message box runs a loop of its own, where only a timer still fires: it
// takes the screen, then presses Return on the box.
struct SystemBoxShot : wxTimer {
    std::string name;
    void Notify() override {
        capture_rect(wxRect(wxPoint(0, 0), wxGetDisplaySize()), name);
        wxUIActionSimulator().Char(WXK_RETURN);
    }
};

// Error boxes show through ShowModal: caught here, shot once shown, then closed.
struct ErrorBoxShots : wxModalDialogHook {
    std::string name;
    SystemBoxShot system_box;
    ErrorBoxShots() { Register(); }
    ~ErrorBoxShots() override { Unregister(); }
    int Enter(wxDialog* dialog) override {
        if (dialog->GetName() == wxT("error_box")) {
            dialog->CallAfter([this, dialog] {
                capture(dialog, name);
                dialog->EndModal(wxID_OK);
            });
        } else if (dynamic_cast<wxMessageDialog*>(dialog)) {
            system_box.name = name;
            system_box.StartOnce(2000);
        }
        return wxID_NONE;
    }
    void Exit(wxDialog*) override {}
};

// The boxes of a folder that cannot be written, of an ExifTool that cannot start or
// failed, and of a plug-in that is no program (the system's text, its inserts filled,
// where the system refuses to start it).
void new_error_boxes(ErrorBoxShots& boxes, const std::string& suffix, const std::string& nik) {
    boxes.name = "error_folder_not_writable" + suffix;
    show_error(t("err_folder_not_writable", "C:\\Photos\\2024"));
    boxes.name = "error_data_folder_not_writable" + suffix;
    show_error(t("err_data_folder_not_writable", "C:\\Users\\Ada\\AppData\\Local\\Ombrant"));
    boxes.name = "error_exiftool_folder" + suffix;
    show_error(t("err_exiftool_folder", "C:\\Programmi \xe5\x86\x99\xe7\x9c\x9f\\Ombrant"));
    ExifToolResult failed_run;
    failed_run.exit_code = 1;
    failed_run.err =
        "Warning: [minor] Unrecognized MakerNotes\n"
        "Error: Not a valid TIFF (looks more like a JPEG) - C:/Photos/2024/IMG_0001.tif\n";
    const ExifToolError failure({"exiftool.exe", "-overwrite_original", "-tagsFromFile",
                                 "C:\\Photos\\2024\\IMG_0001.tif", "--icc_profile:all",
                                 "C:\\Photos\\2024\\IMG_0001.jpg"},
                                failed_run);
    boxes.name = "error_exiftool_failed" + suffix;
    show_error(t("err_jpeg", kind_and_text(failure)));
    // The stand-in Nik folder's executable is an empty file: no program.
    try {
        run_and_wait({path_join(path_join(nik, "bin"), "Nik 7 Color Efex.exe")});
    } catch (const SystemError& e) {
        boxes.name = "error_launch_not_a_program" + suffix;
        show_error(t("err_launch_nik", e.text));
    }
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
        const std::string long_nik = path_join(scratch, "Nik Collection 8");
        create_dirs(path_join(long_nik, "bin"));
        write_file(path_join(path_join(long_nik, "bin"),
                             "Nik 8 Color Efex " + std::string(60, 'x') + " Color Efex.exe"),
                   "");
        set_env("LOCALAPPDATA", path_join(scratch, "data"));
        ensure_toolkit();

        ErrorBoxShots boxes;
        for (const auto& [language, code] : LANGUAGES) {
            const std::string lang(code);
            const std::string suffix = "_" + lang;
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

            // A status too long for its line: shortened in the middle.
            on_window_shown = [&](wxTopLevelWindow* w) {
                capture(w, "settings_long_status" + suffix);
                w->Close();
            };
            Settings.NIK_BASE_PATH = long_nik;
            mostra_config();

            on_window_shown = nullptr;
            boxes.name = "error_box" + suffix;
            show_error(t("err_tiff_locked", "C:\\Photos\\2024\\IMG_0001.tif"));
            boxes.name = "error_box_long" + suffix;
            show_error(t("err_nik_not_found"));
            new_error_boxes(boxes, suffix, nik);
        }
        on_window_shown = nullptr;
        std::filesystem::remove_all(to_fs(scratch));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "window_gallery: %s\n", kind_and_text(e).c_str());
        return 1;
    }
    return failures == 0 ? 0 : 1;
}
