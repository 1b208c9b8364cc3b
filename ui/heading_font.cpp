#include "ui/heading_font.h"

#include <wx/fontenum.h>

namespace ombrant {

wxFont heading_font(int points) {
    const wxString face =
        wxFontEnumerator::IsValidFacename(wxT("Segoe UI")) ? wxString(wxT("Segoe UI")) : wxString();
    return wxFont(wxFontInfo(points).Bold().FaceName(face));
}

} // namespace ombrant
