#include "tests/support/tiff_writer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <tiffio.h>

namespace ombrant {
namespace {

[[noreturn]] void failed(const std::string& what, const std::string& libtiff_errors) {
    throw std::runtime_error(what + (libtiff_errors.empty() ? "" : " (" + libtiff_errors + ")"));
}

void set_tags(TIFF* t, const TiffFrameToWrite& f, const std::string& errors) {
    bool ok = (f.subfile_type == 0 || TIFFSetField(t, TIFFTAG_SUBFILETYPE, f.subfile_type)) &&
              TIFFSetField(t, TIFFTAG_IMAGEWIDTH, f.width) &&
              TIFFSetField(t, TIFFTAG_IMAGELENGTH, f.height) &&
              TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, f.samples) &&
              TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, f.bits) &&
              (f.sample_format == 0 || TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, f.sample_format)) &&
              TIFFSetField(t, TIFFTAG_PHOTOMETRIC, f.photometric) &&
              TIFFSetField(t, TIFFTAG_PLANARCONFIG,
                           f.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG) &&
              TIFFSetField(t, TIFFTAG_COMPRESSION, f.compression);
    if (ok && !f.extra_samples.empty())
        ok = TIFFSetField(t, TIFFTAG_EXTRASAMPLES,
                          static_cast<std::uint16_t>(f.extra_samples.size()),
                          f.extra_samples.data());
    if (ok && f.predictor != PREDICTOR_NONE) ok = TIFFSetField(t, TIFFTAG_PREDICTOR, f.predictor);
    if (ok && f.more_tags) ok = f.more_tags(t);
    for (const auto& [tag, text] : f.texts)
        ok = ok && TIFFSetField(t, tag, text.c_str());
    for (const auto& [tag, bytes] : f.counted)
        ok = ok && TIFFSetField(t, tag, static_cast<std::uint32_t>(bytes.size()), bytes.data());
    if (ok && f.tile_size)
        ok = TIFFSetField(t, TIFFTAG_TILEWIDTH, f.tile_size) &&
             TIFFSetField(t, TIFFTAG_TILELENGTH, f.tile_size);
    else if (ok)
        ok = TIFFSetField(t, TIFFTAG_ROWSPERSTRIP,
                          f.rows_per_strip ? f.rows_per_strip : TIFFDefaultStripSize(t, 0));
    if (!ok) failed("cannot set the frame's tags", errors);
}

// The samples of the w x h pixels at (x0, y0), of one plane when planar: a strip's or a
// tile's data, a tile's parts beyond the frame filled from its last row and column.
void unit_bytes(const TiffFrameToWrite& f, std::uint32_t x0, std::uint32_t y0, std::uint32_t w,
                std::uint32_t h, int plane, std::vector<std::uint8_t>& out) {
    const size_t sample_bytes = f.bits / 8;
    const size_t taken = (f.planar ? 1 : f.samples) * sample_bytes;
    out.assign(size_t(w) * h * taken, 0);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t X = std::min(x0 + x, f.width - 1),
                                Y = std::min(y0 + y, f.height - 1);
            const size_t from = ((size_t(Y) * f.width + X) * f.samples + plane) * sample_bytes;
            std::memcpy(&out[(size_t(y) * w + x) * taken], &f.pixels[from], taken);
        }
}

} // namespace

void write_tiff_frame(TIFF* t, const TiffFrameToWrite& f, const std::string& libtiff_errors) {
    if (f.width == 0 || f.height == 0 || f.bits % 8 != 0 ||
        f.pixels.size() != size_t(f.width) * f.height * f.samples * (f.bits / 8))
        failed("the frame's samples do not fill its size", "");
    set_tags(t, f, libtiff_errors);
    const bool codec = TIFFIsCODECConfigured(f.compression);
    std::vector<std::uint8_t> buf;
    auto write_unit = [&](std::uint32_t index) {
        const auto n = static_cast<tmsize_t>(buf.size());
        const tmsize_t put = f.tile_size ? (codec ? TIFFWriteEncodedTile(t, index, buf.data(), n)
                                                  : TIFFWriteRawTile(t, index, buf.data(), n))
                                         : (codec ? TIFFWriteEncodedStrip(t, index, buf.data(), n)
                                                  : TIFFWriteRawStrip(t, index, buf.data(), n));
        if (put < 0) failed("cannot write the frame's data", libtiff_errors);
    };
    std::uint32_t rows = 0;
    TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rows);
    const int planes = f.planar ? f.samples : 1;
    for (int plane = 0; plane < planes; ++plane) {
        const auto p = static_cast<std::uint16_t>(plane);
        if (f.tile_size) {
            for (std::uint32_t y = 0; y < f.height; y += f.tile_size)
                for (std::uint32_t x = 0; x < f.width; x += f.tile_size) {
                    unit_bytes(f, x, y, f.tile_size, f.tile_size, plane, buf);
                    write_unit(TIFFComputeTile(t, x, y, 0, p));
                }
        } else {
            for (std::uint32_t y = 0; y < f.height; y += rows) {
                unit_bytes(f, 0, y, f.width, std::min(rows, f.height - y), plane, buf);
                write_unit(TIFFComputeStrip(t, y, p));
            }
        }
    }
    if (!TIFFWriteDirectory(t)) failed("cannot write the frame's directory", libtiff_errors);
}

} // namespace ombrant
