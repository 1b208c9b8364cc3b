// libtiff behind a few functions: opening with the library's messages captured per
// handle (libtiff never prints), the description of frame 0, its pixels at 8 bits per
// sample band by band, and the two-frame rewrite that copies frame 0's encoded data.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/failure.h"

struct tiff; // libtiff's TIFF

namespace ombrant {

// Kind "TIFFError": the file cannot be opened, read, decoded or written as a TIFF.
// The text names the file and carries libtiff's own reason when it gave one.
struct TiffError : Failure {
    TiffError(std::string text, std::source_location where = std::source_location::current());
};

// A TIFFError for a frame whose compression the two-frame rewrite cannot carry: the
// host can export the image again with one it can.
struct TiffCompressionError : TiffError {
    using TiffError::TiffError;
};

// What one libtiff handle works through: the file itself (opened with the OS form of
// the path, so any Unicode name works) and the place its errors and warnings go.
struct TiffStream {
    std::filebuf file;
    bool io_failed = false;
    std::string errors;   // every error, "; "-separated
    std::string warnings; // every warning, "; "-separated
};

// An open TIFF: the libtiff handle and, owned with it and outliving it, its stream.
struct TiffFile {
    std::string path;
    std::unique_ptr<TiffStream> stream;
    std::unique_ptr<tiff, void (*)(tiff*)> handle{nullptr, nullptr};
    tiff* get() const { return handle.get(); }
};

// Opens path with mode "r", or "w", "wl" or "wb" (a classic TIFF in the machine's,
// little-endian or big-endian byte order). Throws TiffError with libtiff's reason when
// it cannot.
TiffFile tiff_open(const std::string& path, const char* mode);
// Closes the handle, flushing a file being written; throws TiffError when the close
// reports an error.
void tiff_close(TiffFile& file);
// The failure for a step that failed on file: "{what} '{path}' ({libtiff's reason})".
[[noreturn]] void tiff_fail(const TiffFile& file, const std::string& what,
                            std::source_location where = std::source_location::current());

// What describes frame 0's samples and their encoding.
struct FrameInfo {
    std::uint32_t width = 0, height = 0;
    std::uint16_t samples_per_pixel = 1, bits_per_sample = 1, sample_format = 1;
    std::uint16_t photometric = 0, compression = 1, planar_config = 1;
    std::vector<std::uint16_t> extra_samples;
    bool tiled = false;
    std::uint32_t rows_per_strip = 0;              // strips
    std::uint32_t tile_width = 0, tile_length = 0; // tiles
};

// Reads the description of the current directory of file.
FrameInfo read_frame_info(const TiffFile& file);
// The ICC profile of the current directory; empty when it has none (an empty tag too).
std::string read_icc_profile(const TiffFile& file);
// Number of main image directories.
int count_frames(const TiffFile& file);

// Writes a classic TIFF at out_path with exactly two frames, each holding frame 0 of
// in_path: its encoded strips or tiles copied unchanged, with only the tags that
// describe the samples and their encoding (JPEG's tables among them). Fails before
// creating out_path when frame 0 cannot be copied that way: TiffCompressionError for a
// compression it cannot carry, TiffError for a frame whose strips or tiles are not all
// there, whole, each in a place of its own within the file.
void write_frame0_twice(const std::string& in_path, const std::string& out_path);

// Frame 0 at 8 bits per sample, band by band. Each reader holds its own handle, so
// several can work on one file from several threads.
enum class PixelModel { grey, rgb, cmyk };
struct Frame8Layout {
    std::uint32_t width = 0, height = 0;
    PixelModel model = PixelModel::rgb;
    int channels = 3;            // colour channels written per pixel: 1, 3 or 4
    std::uint32_t band_rows = 0; // rows per band (a whole number of strips or tile rows)
    std::uint32_t bands() const { return band_rows ? (height + band_rows - 1) / band_rows : 0; }
};

// How the samples of one strip or tile go into a band's 8-bit pixels, fixed when the
// frame is opened: which converter, and what it takes from where.
struct RowLayout {
    int step = 1;        // samples from one pixel to the next in a decoded row
    int take = 1;        // samples taken per pixel: all the colour channels, or one plane's
    int channels = 3;    // channels written per pixel
    int planes = 1;      // planes decoded apart (1 unless the samples are stored planar)
    bool invert = false; // white-is-zero grey
    std::vector<std::uint8_t> palette; // RGB triplets, for a palette frame
};
// Converts cols pixels of a decoded row into dst, channel first and on.
using RowConverter = void (*)(const RowLayout& layout, const std::uint8_t* src, std::uint8_t* dst,
                              std::uint32_t cols, int first);

// A reader of frame 0 at 8 bits per sample.
struct EightBitFrameReader {
    TiffFile file;
    FrameInfo info;
    Frame8Layout layout;
    RowLayout row;
    RowConverter convert_row = nullptr;
    std::vector<std::uint8_t> scratch; // decoded samples of one strip or tile
};

// Opens path at frame 0 for 8-bit reading; band_rows_hint is the wanted band height,
// rounded up to whole strips or tile rows and to a multiple of band_rows_multiple (a
// band as high as the whole frame is the one exception). Throws TiffError for a frame it
// cannot read.
EightBitFrameReader open_frame8(const std::string& path, std::uint32_t band_rows_hint,
                                std::uint32_t band_rows_multiple = 1);
// Decodes band b into out: rows of layout.width pixels of layout.channels bytes
// (alpha and other extra samples dropped, 16- and 32-bit samples rounded to 8 bits,
// white-is-zero grey inverted). out holds at least band_rows * width * channels bytes.
// Returns the number of rows written.
std::uint32_t read_band8(EightBitFrameReader& reader, std::uint32_t band, std::uint8_t* out);

// 16-bit sample to 8 bits, rounded to nearest.
inline std::uint8_t reduce16(std::uint16_t v) {
    return static_cast<std::uint8_t>((static_cast<std::uint32_t>(v) * 255u + 32767u) / 65535u);
}
// 32-bit sample to 8 bits, rounded to nearest.
inline std::uint8_t reduce32(std::uint32_t v) {
    return static_cast<std::uint8_t>((static_cast<std::uint64_t>(v) * 255u + 2147483647u) /
                                     4294967295u);
}
// Floating-point sample, whose full scale is 0.0 to 1.0, to 8 bits, rounded to nearest;
// values beyond the scale are clipped to it, NaN counts as 0.
inline std::uint8_t reduce_float(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 255;
    return static_cast<std::uint8_t>(v * 255.0f + 0.5f);
}

} // namespace ombrant
