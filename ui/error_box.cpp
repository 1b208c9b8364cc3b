#include "ui/error_box.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/clntdata.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/platinfo.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textwrapper.h>

#include "platform/desktop.h"
#include "ui/messages.h"
#include "ui/text_room.h"
#include "ui/toolkit.h"
#include "ui/window_icon.h"

namespace ombrant {

namespace {

// The number of lines the toolkit's own wrapping rule makes of text at a width.
struct LineCount : wxTextWrapper {
    int lines = 1;

  protected:
    void OnOutputLine(const wxString&) override {}
    void OnNewLine() override { ++lines; }
};

int wrapped_lines(wxWindow* window, const wxString& text, int width) {
    LineCount count;
    count.Wrap(window, text, width);
    return count.lines;
}

// The narrowest width that wraps text into no more lines than the widest allowed: the
// lines of a wrapped paragraph come out even, with no word left alone on the last one.
int even_wrap_width(wxWindow* window, const wxString& text, int widest) {
    const int lines = wrapped_lines(window, text, widest);
    int low = 1, high = widest;
    while (low < high) {
        const int mid = low + (high - low) / 2;
        if (wrapped_lines(window, text, mid) <= lines) {
            high = mid;
        } else {
            low = mid + 1;
        }
    }
    return high;
}

// A box of our own where the toolkit's message box shows no icon (GTK 3 dropped it):
// the toolkit's error art beside the text, one OK button that Return and Escape press.
void own_error_box(bool own_window, const std::string& msg) {
    wxDialog box(nullptr, wxID_ANY, wxT("Ombrant"), wxDefaultPosition, wxDefaultSize,
                 wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | (own_window ? wxDIALOG_NO_PARENT : 0),
                 wxT("error_box"));
    auto* icon = new wxStaticBitmap(&box, wxID_ANY,
                                    wxArtProvider::GetBitmapBundle(wxART_ERROR, wxART_MESSAGE_BOX),
                                    wxDefaultPosition, wxDefaultSize, 0, wxT("error_icon"));
    auto* text = new wxStaticText(&box, wxID_ANY, to_wx(msg), wxDefaultPosition, wxDefaultSize, 0,
                                  wxT("message"));
    // Long lines wrap at blanks; the text as given stays readable from outside.
    text->SetClientObject(new wxStringClientData(to_wx(msg)));
    text->Wrap(even_wrap_width(text, to_wx(msg), box.GetCharWidth() * 72));
    make_room_for_label(text);
    auto* ok = new wxButton(&box, wxID_OK, to_wx(t("ok")), wxDefaultPosition, wxDefaultSize, 0,
                            wxDefaultValidator, wxT("ok"));
    ok->SetDefault();

    auto* body = new wxBoxSizer(wxHORIZONTAL);
    body->Add(icon, 0, wxALIGN_TOP | wxRIGHT, box.FromDIP(16));
    body->Add(text, 1, wxALIGN_CENTER_VERTICAL);
    auto* frame = new wxBoxSizer(wxVERTICAL);
    frame->Add(body, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, box.FromDIP(20));
    frame->Add(ok, 0, wxALIGN_RIGHT | wxALL, box.FromDIP(16));
    box.SetSizerAndFit(frame);
    give_product_icon(box);
    if (own_window) {
        box.CentreOnScreen();
    } else {
        box.CentreOnParent();
    }
    ok->SetFocus();
    box.ShowModal();
}

// own_window: a top-level box of its own, with no owner; otherwise the toolkit takes the
// active window for its owner, here the settings window.
void error_box(bool own_window, const std::string& msg) {
    if (wxPlatformInfo::Get().GetPortId() != wxPORT_MSW) {
        own_error_box(own_window, msg);
        return;
    }
    wxMessageDialog box(nullptr, to_wx(msg), wxT("Ombrant"),
                        wxOK | wxICON_ERROR | (own_window ? wxDIALOG_NO_PARENT : 0));
    if (own_window) box.SetWindowStyle(box.GetWindowStyle() | wxDIALOG_NO_PARENT);
    box.ShowModal();
}

} // namespace

void show_error(const std::string& msg) {
    ensure_toolkit();
    // Shown after the plug-in has closed, when the host is in front and no window of
    // ours is open: the box must come to the front, and be found in the taskbar.
    DialogForegroundHook front;
    error_box(true, msg);
}

void show_error_over_open_window(const std::string& msg) {
    ensure_toolkit();
    error_box(false, msg);
}

} // namespace ombrant
