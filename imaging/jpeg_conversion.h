// Frame 0 of a TIFF as a JPEG: 8 bits per sample, optionally converted to sRGB through
// the frame's ICC profile, then the TIFF's metadata copied over by ExifTool.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/failure.h"

namespace ombrant {

// Kind "JPEGError": the encoder failed.
struct JpegError : Failure {
    JpegError(std::string text, std::source_location where = std::source_location::current());
};
// Kind "ColorProfileError": the frame's profile cannot be read or no transform to sRGB
// can be built from it.
struct ColorProfileError : Failure {
    ColorProfileError(std::string text,
                      std::source_location where = std::source_location::current());
};

// Writes frame 0 of file_tiff to file_jpeg (replacing it once the new JPEG is complete)
// at Settings.JPEG_QUALITY, in sRGB when Settings.CONVERT_TO_SRGB is on and the frame
// has a profile; then copies the TIFF's metadata but its ICC profile into the JPEG.
// recipe, when not empty, travels in the JPEG too (imaging/recipe_in_jpeg.h), unless it is
// larger than a JPEG carries. The JPEG is whole under its name on return, but not flushed
// to the disk: the caller does that once, before it deletes what the JPEG replaces.
void converti_tiff_jpeg(const std::string& file_tiff, const std::string& file_jpeg,
                        const std::string& exiftool, std::string_view recipe = {});

// Reads the JPEG back whole; fails with JpegError unless it holds the image of written
// (the JPEG as the encoder made it) byte for byte: the same tables, frame, ICC profile
// and scan, whatever metadata was added, changed or dropped around them; and, when recipe
// is not empty, that recipe whole in its segments.
void verify_jpeg_image(const std::string& file_jpeg, const std::string& written,
                       std::string_view recipe = {});

} // namespace ombrant
