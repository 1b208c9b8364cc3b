#include "ui/error_box.h"

#include <wx/frame.h>
#include <wx/msgdlg.h>

#include "ui/toolkit.h"

namespace ombrant {

namespace {

void error_box(wxWindow* owner, const std::string& msg) {
    wxMessageDialog box(owner, to_wx(msg), wxT("Ombrant"), wxOK | wxICON_ERROR);
    box.ShowModal();
}

} // namespace

void show_error(const std::string& msg) {
    ensure_toolkit();
    // Never shown: it only owns the box, so the box has a parent and nothing else is seen.
    auto* owner = new wxFrame(nullptr, wxID_ANY, wxT("Ombrant"));
    error_box(owner, msg);
    owner->Destroy();
}

void show_error_over_open_window(const std::string& msg) {
    ensure_toolkit();
    // Without a parent the toolkit takes the active window, here the settings window.
    error_box(nullptr, msg);
}

} // namespace ombrant
