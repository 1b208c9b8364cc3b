#include <windows.h>

#include <memory>
#include <type_traits>
#include <vector>

#include "platform/win32_util.h"
#include "tests/support/window_icons.h"

namespace ombrant {

namespace {

struct BitmapCloser {
    void operator()(HBITMAP b) const {
        if (b) DeleteObject(b);
    }
};
using OwnedBitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, BitmapCloser>;

struct IconCloser {
    void operator()(HICON i) const {
        if (i) DestroyIcon(i);
    }
};
using OwnedIcon = std::unique_ptr<std::remove_pointer_t<HICON>, IconCloser>;

struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> colour, mask;
};

// The bitmap's pixels as 32-bit top-down rows.
std::vector<std::uint32_t> pixels_of(HBITMAP bitmap, int width, int height) {
    std::vector<std::uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    const int rows = GetDIBits(screen, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info,
                               DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    if (rows != height) pixels.clear();
    return pixels;
}

std::optional<Picture> picture_of(HICON icon) {
    ICONINFO parts{};
    if (!icon || !GetIconInfo(icon, &parts)) return std::nullopt;
    OwnedBitmap colour(parts.hbmColor), mask(parts.hbmMask);
    BITMAP shape{};
    if (!colour || !GetObjectW(colour.get(), sizeof(shape), &shape)) return std::nullopt;
    Picture p;
    p.width = shape.bmWidth;
    p.height = shape.bmHeight;
    p.colour = pixels_of(colour.get(), p.width, p.height);
    if (mask) p.mask = pixels_of(mask.get(), p.width, p.height);
    return p;
}

} // namespace

bool window_icons_supported() {
    return true;
}

std::optional<WindowIconCheck> check_window_icon(std::uintptr_t window, bool big,
                                                 const std::string& resource) {
    auto* icon = reinterpret_cast<HICON>(
        SendMessageW(reinterpret_cast<HWND>(window), WM_GETICON, big ? ICON_BIG : ICON_SMALL, 0));
    WindowIconCheck check;
    const std::optional<Picture> shown = picture_of(icon);
    if (!shown) return check;
    check.present = true;
    check.width = shown->width;
    check.height = shown->height;
    OwnedIcon drawn(
        static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), widen(resource).c_str(),
                                      IMAGE_ICON, shown->width, shown->height, LR_DEFAULTCOLOR)));
    const std::optional<Picture> ours = picture_of(drawn.get());
    check.same_as_resource = ours && ours->width == shown->width && ours->height == shown->height &&
                             !ours->colour.empty() && ours->colour == shown->colour &&
                             ours->mask == shown->mask;
    return check;
}

} // namespace ombrant
