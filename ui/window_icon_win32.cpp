#include <windows.h>

#include <wx/iconbndl.h>
#include <wx/log.h>
#include <wx/toplevel.h>

#include "ui/window_icon.h"

namespace ombrant {

namespace {

// The icon group of the program file's resources, as ombrant.rc names it.
constexpr wchar_t ICON_RESOURCE[] = L"OMBRANT";

const wxIconBundle& product_icons() {
    static const wxIconBundle icons = [] {
        HINSTANCE module = GetModuleHandleW(nullptr);
        if (!FindResourceW(module, ICON_RESOURCE, RT_GROUP_ICON)) return wxIconBundle();
        wxLogNull quiet; // a group whose sizes cannot all be read keeps the others
        return wxIconBundle(wxString(ICON_RESOURCE), module);
    }();
    return icons;
}

} // namespace

void give_product_icon(wxTopLevelWindow& window) {
    if (!product_icons().IsEmpty()) window.SetIcons(product_icons());
}

} // namespace ombrant
