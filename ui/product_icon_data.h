// The product's icon as PNG data, one per size, built into the GTK build from the icon
// that app/windows/make-icon draws (the Windows build carries it as a resource instead).
#pragma once

#include <cstddef>
#include <span>

namespace ombrant {

struct ProductIconPng {
    const unsigned char* data;
    std::size_t size;
};

extern const std::span<const ProductIconPng> PRODUCT_ICON_PNGS;

} // namespace ombrant
