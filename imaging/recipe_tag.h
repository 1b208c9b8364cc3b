// The recipe tag: TIFF tag 65006, where a Nik Collection plug-in keeps its recipe as JSON
// text. Reading it from a TIFF, and making libtiff know it for code that writes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ombrant {

inline constexpr std::uint32_t CUSTOM_TAG_ID = 65006; // 0xFDEE
inline constexpr std::string_view CUSTOM_TAG_NAME = "DxONonDestructive";

// The tag text of the first main image directory (IFD0, IFD1, ... in file order; not the
// EXIF, GPS or sub-image directories) that carries the recipe tag, or nothing when none
// does. A byte or undefined value is decoded as UTF-8, strictly, and so is a string value
// (without its terminating NUL); numbers are given in their text form.
// Throws TiffError when the file cannot be read as a TIFF (libtiff's reason in the text),
// UnicodeDecodeError for a value that is not UTF-8. The file is closed on every path.
std::optional<std::string> leggi_tag_da_tiff(const std::string& file_tiff);

// Makes libtiff know tag 65006 as a string of any length in every TIFF opened from now
// on, so TIFFSetField(tif, CUSTOM_TAG_ID, text) writes it and TIFFGetField(tif,
// CUSTOM_TAG_ID, &char_ptr) reads it. Safe to call more than once.
void register_recipe_tag();

} // namespace ombrant
