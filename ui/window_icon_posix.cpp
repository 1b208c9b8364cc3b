#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/iconbndl.h>
#include <wx/image.h>
#include <wx/imagpng.h>
#include <wx/log.h>
#include <wx/toplevel.h>

#include "ui/product_icon_data.h"
#include "ui/window_icon.h"

namespace ombrant {

namespace {

const wxIconBundle& product_icons() {
    static const wxIconBundle icons = [] {
        wxIconBundle bundle;
        // A size that cannot be read is left out, never reported in a box of the toolkit's.
        wxLogNull quiet;
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
        for (const ProductIconPng& png : PRODUCT_ICON_PNGS) {
            const wxBitmap picture = wxBitmap::NewFromPNGData(png.data, png.size);
            if (!picture.IsOk()) continue;
            wxIcon icon;
            icon.CopyFromBitmap(picture);
            bundle.AddIcon(icon);
        }
        return bundle;
    }();
    return icons;
}

} // namespace

void give_product_icon(wxTopLevelWindow& window) {
    if (!product_icons().IsEmpty()) window.SetIcons(product_icons());
}

} // namespace ombrant
