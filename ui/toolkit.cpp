#include "ui/toolkit.h"

#include <wx/app.h>
#include <wx/init.h>
#include <wx/toplevel.h>

#include "platform/desktop.h"
#include "ui/window_icon.h"

namespace ombrant {

std::function<void(wxTopLevelWindow*)> on_window_shown;

namespace {
bool started = false;
}

void ensure_toolkit() {
    if (started) return;
    if (!desktop_available())
        throw ToolkitError("The windowing system is not available (no display?)");
    static int argc = 1;
    static wxChar name[] = wxT("ombrant");
    static wxChar* argv[] = {name, nullptr};
    // No application object is declared with wxIMPLEMENT_APP: the toolkit starts on
    // demand, so a plain one is made here.
    if (!wxTheApp) wxApp::SetInstance(new wxApp());
    if (!wxEntryStart(argc, argv))
        throw ToolkitError("The windowing system is not available (no display?)");
    if (wxTheApp) wxTheApp->CallOnInit();
    started = true;
}

void shutdown_toolkit() {
    if (!started) return;
    started = false;
    wxEntryCleanup();
}

wxString to_wx(std::string_view utf8) {
    return wxString::FromUTF8(utf8.data(), utf8.size());
}

std::string from_wx(const wxString& s) {
    wxScopedCharBuffer buf = s.utf8_str();
    return std::string(buf.data(), buf.length());
}

void announce_window(wxTopLevelWindow* window) {
    give_product_icon(*window);
    if (!on_window_shown) return;
    window->CallAfter([window] {
        if (on_window_shown) on_window_shown(window);
    });
}

} // namespace ombrant
