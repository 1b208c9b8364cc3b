// The one TIFF writer of the tests and the helper programs: a frame's samples in, its
// directory out, through a libtiff handle the caller opened (a file, or memory). Files
// that no writer would make are assembled byte by byte in tests/fixtures/raw_tiff.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct tiff; // libtiff's TIFF

namespace ombrant {

struct TiffFrameToWrite {
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 8, samples = 1;
    std::uint16_t sample_format = 1; // SAMPLEFORMAT_UINT; 0 leaves the tag out (the same)
    std::uint16_t photometric = 1;   // PHOTOMETRIC_MINISBLACK
    std::vector<std::uint16_t> extra_samples{};
    // Any code; one libtiff lacks has the samples stored as they are under it.
    std::uint16_t compression = 1;
    std::uint16_t predictor = 1;      // none
    bool planar = false;              // each channel in strips or tiles of its own
    std::uint32_t tile_size = 0;      // square tiles of that size (edges padded with the last
                                      // row and column); 0 for strips
    std::uint32_t rows_per_strip = 0; // 0: libtiff's default for the frame
    std::uint32_t subfile_type = 0;
    std::vector<std::pair<std::uint32_t, std::string>> texts{};   // ASCII tags (the recipe)
    std::vector<std::pair<std::uint32_t, std::string>> counted{}; // byte blobs: ICC, XMP, IPTC
    // Tags only some frames carry (a colour map, YCbCr's), set after the compression;
    // false when one cannot be set.
    std::function<bool(tiff*)> more_tags{};
    std::vector<std::uint8_t> pixels{}; // chunky rows of width * samples, native byte order
};

// Writes f as the next directory of t. Throws std::runtime_error naming the step that
// failed, followed by libtiff_errors in brackets: the text that t's error handler has
// gathered by then.
void write_tiff_frame(tiff* t, const TiffFrameToWrite& f, const std::string& libtiff_errors);

} // namespace ombrant
