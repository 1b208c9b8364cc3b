// Driving Ombrant's windows from a test: the windows announce themselves through
// on_window_shown once their event loop runs; message boxes and pickers are caught by a
// modal dialog hook before they show, so a test can read and answer them.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/clntdata.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/dialog.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/image.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/platinfo.h>
#include <wx/radiobut.h>
#include <wx/spinbutt.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include "platform/environment.h"
#include "platform/files.h"
#include "settings/log.h"
#include "settings/settings_store.h"
#include "tests/fixtures/support.h"
#include "ui/toolkit.h"

namespace ombrant::testing {

// Why windows cannot be shown here, or nothing when they can. The Windows build runs
// under wine without a display, where the toolkit starts but no window can appear.
inline std::optional<std::string> no_display_reason() {
    try {
        ensure_toolkit();
    } catch (const ToolkitError& e) {
        return std::string("no display: ") + e.what();
    }
    if (wxPlatformInfo::Get().GetPortId() == wxPORT_MSW && !get_env("DISPLAY"))
        return std::string("no display for the Windows build");
    return std::nullopt;
}

#define OMBRANT_REQUIRE_DISPLAY()                                                                  \
    if (auto why_no_display = ::ombrant::testing::no_display_reason())                             \
    GTEST_SKIP() << *why_no_display

// The handler of each announced window for one test; cleared at the end of it.
struct WindowHook {
    explicit WindowHook(std::function<void(wxTopLevelWindow*)> handler) {
        on_window_shown = std::move(handler);
    }
    ~WindowHook() { on_window_shown = nullptr; }
    WindowHook(const WindowHook&) = delete;
    WindowHook& operator=(const WindowHook&) = delete;
};

// A message box or picker caught before it shows.
struct CaughtDialog {
    std::string kind; // "message", "folder", "file", "other"
    std::string title;
    std::string message;
    long style = 0;
};

// Catches every modal dialog that is not one of Ombrant's announced windows (message
// boxes, pickers); answer() decides what ShowModal returns for it.
struct DialogCatcher : wxModalDialogHook {
    std::vector<CaughtDialog> caught;
    std::function<int(wxDialog*)> answer = [](wxDialog*) { return wxID_OK; };
    std::vector<std::string> pass_names{"settings", "about", "disclaimer"};

    DialogCatcher() { Register(); }
    ~DialogCatcher() override { Unregister(); }

  protected:
    int Enter(wxDialog* dialog) override {
        for (const auto& n : pass_names)
            if (from_wx(dialog->GetName()) == n) return wxID_NONE;
        CaughtDialog c;
        if (from_wx(dialog->GetName()) == "error_box") {
            // The error box of our own, where the toolkit's shows no icon.
            c.kind = "message";
            c.title = from_wx(dialog->GetTitle());
            if (wxWindow* text = wxWindow::FindWindowByName(wxT("message"), dialog)) {
                auto* given = dynamic_cast<wxStringClientData*>(text->GetClientObject());
                c.message = from_wx(given ? given->GetData() : text->GetLabel());
            }
            c.style = wxOK;
            if (wxWindow::FindWindowByName(wxT("error_icon"), dialog)) c.style |= wxICON_ERROR;
            if (wxWindow::FindWindowByName(wxT("cancel"), dialog)) c.style |= wxCANCEL;
        } else if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
            c.kind = "message";
            c.title = from_wx(box->GetTitle());
            c.message = from_wx(box->GetMessage());
            c.style = box->GetMessageDialogStyle();
        } else if (auto* folder = dynamic_cast<wxDirDialog*>(dialog)) {
            c.kind = "folder";
            c.title = from_wx(folder->GetMessage());
        } else if (auto* file = dynamic_cast<wxFileDialog*>(dialog)) {
            c.kind = "file";
            c.title = from_wx(file->GetMessage());
        } else {
            c.kind = "other";
            c.title = from_wx(dialog->GetTitle());
        }
        caught.push_back(c);
        return answer(dialog);
    }
    void Exit(wxDialog*) override {}
};

template <class W = wxWindow> W* find(wxWindow* top, const std::string& name) {
    wxWindow* w = wxWindow::FindWindowByName(to_wx(name), top);
    W* typed = dynamic_cast<W*>(w);
    if (!typed) ADD_FAILURE() << "no widget named " << name;
    return typed;
}

inline std::string label_of(wxWindow* top, const std::string& name) {
    wxWindow* w = find(top, name);
    return w ? from_wx(w->GetLabel()) : std::string();
}

inline void send(wxWindow* w, wxCommandEvent& event) {
    event.SetEventObject(w);
    w->GetEventHandler()->ProcessEvent(event);
}

inline void click(wxWindow* top, const std::string& name) {
    if (wxWindow* w = find(top, name)) {
        wxCommandEvent e(wxEVT_BUTTON, w->GetId());
        send(w, e);
    }
}

inline void tick(wxWindow* top, const std::string& name, bool on) {
    if (auto* w = find<wxCheckBox>(top, name)) {
        w->SetValue(on);
        wxCommandEvent e(wxEVT_CHECKBOX, w->GetId());
        e.SetInt(on);
        send(w, e);
    }
}

inline void choose_radio(wxWindow* top, const std::string& name) {
    if (auto* w = find<wxRadioButton>(top, name)) {
        w->SetValue(true);
        wxCommandEvent e(wxEVT_RADIOBUTTON, w->GetId());
        e.SetInt(1);
        send(w, e);
    }
}

inline void pick(wxWindow* top, const std::string& name, const std::string& entry) {
    if (auto* w = find<wxChoice>(top, name)) {
        const int index = w->FindString(to_wx(entry));
        ASSERT_NE(index, wxNOT_FOUND) << entry;
        w->SetSelection(index);
        wxCommandEvent e(wxEVT_CHOICE, w->GetId());
        e.SetInt(index);
        e.SetString(to_wx(entry));
        send(w, e);
    }
}

// Replaces the entry's text as typing would, with its change notification.
inline void type_text(wxWindow* top, const std::string& name, const std::string& text) {
    if (auto* w = find<wxTextCtrl>(top, name)) {
        w->ChangeValue(to_wx(text));
        wxCommandEvent e(wxEVT_TEXT, w->GetId());
        e.SetString(to_wx(text));
        send(w, e);
    }
}

inline std::string text_of(wxWindow* top, const std::string& name) {
    auto* w = find<wxTextCtrl>(top, name);
    return w ? from_wx(w->GetValue()) : std::string();
}

// Lets the event loop run until done() holds; false when it never does.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// What the screen shows of a widget: only what no other window covers.
inline wxImage shot_of(wxWindow* w) {
    const wxRect r = w->GetScreenRect();
    wxBitmap bitmap(r.width, r.height);
    {
        wxScreenDC screen;
        wxMemoryDC memory(bitmap);
        memory.Blit(0, 0, r.width, r.height, &screen, r.x, r.y);
    }
    return bitmap.ConvertToImage();
}

// Lets the window draw what it was just given.
inline void let_it_draw(wxWindow* w) {
    w->Refresh();
    w->Update();
    for (int i = 0; i < 10; ++i)
        wxTheApp->Yield(true);
}

// Key presses for real, through the system's input queue (XTest on X, SendInput on
// Windows), so that the toolkit's own handling of a focused widget takes part. Every key
// is followed by a harmless sentinel; press() returns once the sentinel has reached the
// window, so every earlier key has been handled in full by then, or once a key has
// closed the window.
struct RealKeys {
    static constexpr int SENTINEL = WXK_F2;
    wxTopLevelWindow* window;
    std::shared_ptr<std::vector<int>> seen = std::make_shared<std::vector<int>>();

    explicit RealKeys(wxTopLevelWindow* w) : window(w) {
        // Bound after the window's own handlers, so it runs before them.
        w->Bind(wxEVT_CHAR_HOOK, [seen = seen](wxKeyEvent& e) {
            seen->push_back(e.GetKeyCode());
            e.Skip();
        });
    }

    bool press(const std::vector<int>& keys) {
        window->Raise();
        wxUIActionSimulator sim;
        // With no window manager the keyboard follows the pointer.
        const wxRect r = window->GetScreenRect();
        sim.MouseMove(r.x + r.width / 2, r.y + 4);
        wxTheApp->Yield(true);
        const auto sentinels = [&] { return std::count(seen->begin(), seen->end(), SENTINEL); };
        const auto before = sentinels();
        for (int key : keys)
            sim.Char(key);
        sim.Char(SENTINEL);
        // A key that closed the window leaves the sentinel nowhere to go. A dialog ended
        // from inside its own loop stays modal until the handler returns (wxMSW), but is
        // hidden at once.
        auto* dialog = dynamic_cast<wxDialog*>(window);
        const auto open = [&] { return window->IsShown() && (!dialog || dialog->IsModal()); };
        return wait_until([&] { return sentinels() > before || !open(); });
    }
};

// Where the settings window's tests start: a data folder of the test's own, a Nik
// Collection folder with Color Efex installed, and the settings as the window finds them
// after an accepted disclaimer. The settings and the log are put back at the end.
struct SettingsWindowPlace : ::testing::Test {
    TempDir local, nik;
    EnvGuard local_env{"LOCALAPPDATA", local.path};

    void SetUp() override {
        Settings = SettingsRecord{};
        Settings.DISCLAIMER_ACCEPTED = true;
        create_dirs(path_join(nik.path, "bin"));
        write_file(path_join(path_join(nik.path, "bin"), "Nik 7 Color Efex.exe"), "");
        setup_logging(false);
    }
    void TearDown() override {
        setup_logging(false);
        Settings = SettingsRecord{};
    }
};

} // namespace ombrant::testing
