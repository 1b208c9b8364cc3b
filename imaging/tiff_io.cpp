#include "imaging/tiff_io.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <numeric>
#include <tiffio.h>

#include "platform/files.h"
#include "platform/memory.h"

namespace ombrant {

TiffError::TiffError(std::string text, std::source_location where)
    : Failure("TIFFError", std::move(text), where) {}

namespace {

void append_message(std::string& to, const char* module, const char* fmt, va_list ap) {
    char buf[1024];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    if (!to.empty()) to += "; ";
    if (module && *module) {
        to += module;
        to += ": ";
    }
    to += buf;
}

int on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    append_message(static_cast<TiffStream*>(user)->errors, module, fmt, ap);
    return 1; // handled: the process-wide handler is not called
}

int on_warning(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    append_message(static_cast<TiffStream*>(user)->warnings, module, fmt, ap);
    return 1;
}

// libtiff's client I/O over the stream.
tmsize_t stream_read(thandle_t h, void* buf, tmsize_t size) {
    auto* s = static_cast<TiffStream*>(h);
    std::streamsize got = s->file.sgetn(static_cast<char*>(buf), size);
    return static_cast<tmsize_t>(got);
}

tmsize_t stream_write(thandle_t h, void* buf, tmsize_t size) {
    auto* s = static_cast<TiffStream*>(h);
    std::streamsize put = s->file.sputn(static_cast<const char*>(buf), size);
    if (put != size) s->io_failed = true;
    return static_cast<tmsize_t>(put);
}

toff_t stream_seek(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<TiffStream*>(h);
    std::ios_base::seekdir dir = whence == SEEK_CUR   ? std::ios_base::cur
                                 : whence == SEEK_END ? std::ios_base::end
                                                      : std::ios_base::beg;
    auto pos = s->file.pubseekoff(static_cast<std::streamoff>(off), dir,
                                  std::ios_base::in | std::ios_base::out);
    if (pos == std::streampos(-1)) return static_cast<toff_t>(-1);
    return static_cast<toff_t>(static_cast<std::streamoff>(pos));
}

int stream_close(thandle_t h) {
    auto* s = static_cast<TiffStream*>(h);
    if (s->file.is_open() && !s->file.close()) s->io_failed = true;
    return s->io_failed ? -1 : 0;
}

toff_t stream_size(thandle_t h) {
    auto* s = static_cast<TiffStream*>(h);
    auto here = s->file.pubseekoff(0, std::ios_base::cur, std::ios_base::in | std::ios_base::out);
    auto end = s->file.pubseekoff(0, std::ios_base::end, std::ios_base::in | std::ios_base::out);
    s->file.pubseekpos(here, std::ios_base::in | std::ios_base::out);
    return static_cast<toff_t>(static_cast<std::streamoff>(end));
}

int stream_map(thandle_t, void**, toff_t*) {
    return 0;
}
void stream_unmap(thandle_t, void*, toff_t) {}

void close_handle(TIFF* t) {
    TIFFClose(t);
}

std::string libtiff_reason(const TiffStream& s) {
    if (!s.errors.empty()) return s.errors;
    if (s.io_failed) return "the file could not be read or written";
    return "no reason given by libtiff";
}

struct OptionsFree {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

} // namespace

TiffFile tiff_open(const std::string& path, const char* mode) {
    // Messages that reach no handle (there are a few in libtiff) go nowhere, not to stderr.
    static std::once_flag silence;
    std::call_once(silence, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });

    TiffFile f;
    f.path = path;
    f.stream = std::make_unique<TiffStream>();
    bool writing = mode[0] == 'w';
    if (writing) {
        // A new file, never written through whatever entry stood at the name.
        try {
            remove_entry(path);
            f.stream->file = create_new_filebuf(path);
        } catch (const SystemError& e) {
            throw TiffError("Cannot create TIFF " + ombrant::quoted(path) + " (" + e.text + ")");
        }
    } else if (!f.stream->file.open(os_path(path), std::ios_base::in | std::ios_base::binary)) {
        throw TiffError("Cannot open TIFF " + ombrant::quoted(path));
    }

    std::unique_ptr<TIFFOpenOptions, OptionsFree> opts(TIFFOpenOptionsAlloc());
    TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), on_error, f.stream.get());
    TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), on_warning, f.stream.get());
    TIFF* t = TIFFClientOpenExt(path.c_str(), mode, f.stream.get(), stream_read, stream_write,
                                stream_seek, stream_close, stream_size, stream_map, stream_unmap,
                                opts.get());
    if (!t) {
        f.stream->file.close();
        throw TiffError("Cannot open TIFF " + ombrant::quoted(path) + " (" +
                        libtiff_reason(*f.stream) + ")");
    }
    f.handle = std::unique_ptr<TIFF, void (*)(TIFF*)>(t, close_handle);
    return f;
}

void tiff_close(TiffFile& file) {
    if (!file.handle) return;
    file.stream->errors.clear();
    file.handle.reset(); // flushes pending directories, then closes the stream
    if (!file.stream->errors.empty() || file.stream->io_failed)
        throw TiffError("Cannot write TIFF " + ombrant::quoted(file.path) + " (" +
                        libtiff_reason(*file.stream) + ")");
}

void tiff_fail(const TiffFile& file, const std::string& what, std::source_location where) {
    throw TiffError(
        what + " " + ombrant::quoted(file.path) + " (" + libtiff_reason(*file.stream) + ")", where);
}

namespace {

// No codec libtiff decodes turns one stored byte into anywhere near this many, so a
// frame declaring more than that per byte of its file is refused rather than allocated.
constexpr std::uint64_t MAX_EXPANSION = 65536;

std::uint64_t product_or_max(std::uint64_t a, std::uint64_t b) {
    return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b;
}

std::uint64_t file_size_of(const TiffFile& file) {
    try {
        return file_status(file.path).size;
    } catch (const SystemError&) {
        return UINT64_MAX; // unknown: only the memory bound applies
    }
}

// Checked before a buffer for file's frame 0 is allocated: a declared size that its
// data cannot decode to, or that needs a good part of the machine's memory, is a
// clean failure instead of an out-of-memory end.
void check_buffer_size(const TiffFile& file, std::uint64_t bytes,
                       std::source_location where = std::source_location::current()) {
    std::uint64_t limit = product_or_max(file_size_of(file), MAX_EXPANSION);
    if (auto memory = physical_memory_bytes()) limit = std::min(limit, *memory / 4);
    if (bytes > limit)
        throw TiffError("Frame 0 of " + ombrant::quoted(file.path) + " declares " +
                            std::to_string(bytes) +
                            " bytes of image data in one piece, more than the file or this "
                            "machine's memory can hold",
                        where);
}

} // namespace

FrameInfo read_frame_info(const TiffFile& file) {
    TIFF* t = file.get();
    FrameInfo i;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &i.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &i.height);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &i.samples_per_pixel);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &i.bits_per_sample);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &i.sample_format);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &i.compression);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &i.planar_config);
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &i.photometric))
        i.photometric = i.samples_per_pixel >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    std::uint16_t n_extra = 0;
    std::uint16_t* extra = nullptr;
    if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &n_extra, &extra) && extra)
        i.extra_samples.assign(extra, extra + n_extra);
    i.tiled = TIFFIsTiled(t);
    if (i.tiled) {
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &i.tile_width);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &i.tile_length);
    } else {
        TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &i.rows_per_strip);
        i.rows_per_strip = std::min(std::max<std::uint32_t>(i.rows_per_strip, 1), i.height);
    }
    return i;
}

std::string read_icc_profile(const TiffFile& file) {
    std::uint32_t n = 0;
    void* data = nullptr;
    if (!TIFFGetField(file.get(), TIFFTAG_ICCPROFILE, &n, &data) || !data || n == 0) return {};
    return std::string(static_cast<const char*>(data), n);
}

int count_frames(const TiffFile& file) {
    return TIFFNumberOfDirectories(file.get());
}

// ---------------------------------------------------------------------------------------
// The two-frame rewrite.

namespace {

// Compressions whose encoded strips are described by the tags copied below alone.
bool plainly_copyable(std::uint16_t c) {
    switch (c) {
    case COMPRESSION_NONE:
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_ZSTD:
    case COMPRESSION_LZMA:
        return true;
    default:
        return false;
    }
}

// JPEG-compressed frames go with their tables, in the layouts that a reader decodes from
// those tags alone: 8-bit grey, RGB or YCbCr, the samples of a pixel together.
bool carried_jpeg(const FrameInfo& i) {
    return i.compression == COMPRESSION_JPEG && i.bits_per_sample == 8 &&
           i.sample_format == SAMPLEFORMAT_UINT &&
           (i.planar_config == PLANARCONFIG_CONTIG || i.samples_per_pixel == 1) &&
           (i.photometric == PHOTOMETRIC_MINISBLACK || i.photometric == PHOTOMETRIC_RGB ||
            i.photometric == PHOTOMETRIC_YCBCR);
}

std::string compression_name(std::uint16_t c) {
    const TIFFCodec* codec = TIFFFindCODEC(c);
    std::string name = codec && codec->name ? codec->name : "unknown";
    return name + " (" + std::to_string(c) + ")";
}

void check_carried(const TiffFile& in, const FrameInfo& i) {
    if (plainly_copyable(i.compression) || carried_jpeg(i)) return;
    std::string what = "compression " + compression_name(i.compression);
    if (i.compression == COMPRESSION_JPEG)
        what += " with photometric " + std::to_string(i.photometric) + ", " +
                std::to_string(i.samples_per_pixel) + " samples of " +
                std::to_string(i.bits_per_sample) + " bits";
    throw TiffCompressionError("Cannot rewrite TIFF " + ombrant::quoted(in.path) +
                               ": frame 0 uses " + what + ", which is not supported here");
}

// Besides the geometry and encoding: what a reader needs to give the samples their
// meaning (a palette's colours, the layout and scaling of YCbCr samples, the tables of
// JPEG-compressed ones).
struct EncodingTags {
    FrameInfo info;
    std::optional<std::uint16_t> predictor, fill_order, ink_set;
    std::vector<std::uint16_t> colour_map; // red, then green, then blue entries
    std::optional<std::array<std::uint16_t, 2>> ycbcr_subsampling;
    std::optional<std::uint16_t> ycbcr_positioning;
    std::optional<std::array<float, 3>> ycbcr_coefficients;
    std::optional<std::array<float, 6>> reference_black_white;
    std::string jpeg_tables;
};

void read_colour_map(const TiffFile& in, EncodingTags& e) {
    const FrameInfo& i = e.info;
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    // libtiff opens a palette frame only with its map, of 2^bits entries per colour.
    if (i.bits_per_sample > 16 || !TIFFGetField(in.get(), TIFFTAG_COLORMAP, &red, &green, &blue) ||
        !red || !green || !blue)
        throw TiffError("Cannot rewrite TIFF " + ombrant::quoted(in.path) +
                        ": frame 0 is a palette image without a usable colour map");
    const size_t n = size_t(1) << i.bits_per_sample;
    for (const std::uint16_t* map : {red, green, blue})
        e.colour_map.insert(e.colour_map.end(), map, map + n);
}

void read_ycbcr_tags(TIFF* t, EncodingTags& e) {
    std::uint16_t h = 0, v = 0, positioning = 0;
    if (TIFFGetFieldDefaulted(t, TIFFTAG_YCBCRSUBSAMPLING, &h, &v))
        e.ycbcr_subsampling = std::array<std::uint16_t, 2>{h, v};
    if (TIFFGetFieldDefaulted(t, TIFFTAG_YCBCRPOSITIONING, &positioning))
        e.ycbcr_positioning = positioning;
    float* f = nullptr;
    if (TIFFGetField(t, TIFFTAG_YCBCRCOEFFICIENTS, &f) && f)
        e.ycbcr_coefficients = std::array<float, 3>{f[0], f[1], f[2]};
}

EncodingTags read_encoding_tags(const TiffFile& in) {
    TIFF* t = in.get();
    EncodingTags e{read_frame_info(in), {}, {}, {}, {}, {}, {}, {}, {}, {}};
    const FrameInfo& i = e.info;
    std::uint16_t v16 = 0;
    if (i.compression != COMPRESSION_NONE && TIFFGetField(t, TIFFTAG_PREDICTOR, &v16) && v16 != 1)
        e.predictor = v16;
    if (TIFFGetField(t, TIFFTAG_FILLORDER, &v16) && v16 != FILLORDER_MSB2LSB) e.fill_order = v16;
    if (i.photometric == PHOTOMETRIC_SEPARATED && TIFFGetField(t, TIFFTAG_INKSET, &v16))
        e.ink_set = v16;
    if (i.photometric == PHOTOMETRIC_PALETTE) read_colour_map(in, e);
    if (i.photometric == PHOTOMETRIC_YCBCR) read_ycbcr_tags(t, e);
    float* rbw = nullptr;
    if (TIFFGetField(t, TIFFTAG_REFERENCEBLACKWHITE, &rbw) && rbw) {
        std::array<float, 6> r{};
        std::copy(rbw, rbw + 6, r.begin());
        e.reference_black_white = r;
    }
    std::uint32_t n = 0;
    void* tables = nullptr;
    if (i.compression == COMPRESSION_JPEG && TIFFGetField(t, TIFFTAG_JPEGTABLES, &n, &tables) &&
        tables && n > 0)
        e.jpeg_tables.assign(static_cast<const char*>(tables), n);
    return e;
}

bool set_ycbcr_tags(TIFF* t, const EncodingTags& e) {
    bool ok = true;
    if (e.ycbcr_subsampling)
        ok = TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, (*e.ycbcr_subsampling)[0],
                          (*e.ycbcr_subsampling)[1]);
    if (ok && e.ycbcr_positioning)
        ok = TIFFSetField(t, TIFFTAG_YCBCRPOSITIONING, *e.ycbcr_positioning);
    if (ok && e.ycbcr_coefficients)
        ok = TIFFSetField(t, TIFFTAG_YCBCRCOEFFICIENTS, e.ycbcr_coefficients->data());
    return ok;
}

void set_encoding_tags(TiffFile& out, const EncodingTags& e) {
    TIFF* t = out.get();
    const FrameInfo& i = e.info;
    bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, i.width) &&
              TIFFSetField(t, TIFFTAG_IMAGELENGTH, i.height) &&
              TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, i.samples_per_pixel) &&
              TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, i.bits_per_sample) &&
              TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, i.sample_format) &&
              TIFFSetField(t, TIFFTAG_PHOTOMETRIC, i.photometric) &&
              TIFFSetField(t, TIFFTAG_COMPRESSION, i.compression) &&
              TIFFSetField(t, TIFFTAG_PLANARCONFIG, i.planar_config);
    if (ok && !i.extra_samples.empty())
        ok = TIFFSetField(t, TIFFTAG_EXTRASAMPLES,
                          static_cast<std::uint16_t>(i.extra_samples.size()),
                          i.extra_samples.data());
    if (ok && i.tiled)
        ok = TIFFSetField(t, TIFFTAG_TILEWIDTH, i.tile_width) &&
             TIFFSetField(t, TIFFTAG_TILELENGTH, i.tile_length);
    else if (ok)
        ok = TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, i.rows_per_strip);
    if (ok && e.predictor) ok = TIFFSetField(t, TIFFTAG_PREDICTOR, *e.predictor);
    if (ok && e.fill_order) ok = TIFFSetField(t, TIFFTAG_FILLORDER, *e.fill_order);
    if (ok && e.ink_set) ok = TIFFSetField(t, TIFFTAG_INKSET, *e.ink_set);
    if (ok && !e.colour_map.empty()) {
        const size_t n = e.colour_map.size() / 3;
        ok = TIFFSetField(t, TIFFTAG_COLORMAP, e.colour_map.data(), e.colour_map.data() + n,
                          e.colour_map.data() + 2 * n);
    }
    ok = ok && set_ycbcr_tags(t, e);
    if (ok && e.reference_black_white)
        ok = TIFFSetField(t, TIFFTAG_REFERENCEBLACKWHITE, e.reference_black_white->data());
    if (ok && !e.jpeg_tables.empty())
        ok = TIFFSetField(t, TIFFTAG_JPEGTABLES, static_cast<std::uint32_t>(e.jpeg_tables.size()),
                          e.jpeg_tables.data());
    if (!ok) tiff_fail(out, "Cannot describe the frames of");
}

// The failure for frame 0 of in that cannot be copied whole: what is wrong, then
// libtiff's own reason where it gave one. Its warnings are left out: every host TIFF
// draws some (the tags libtiff does not know), which say nothing of the frame.
[[noreturn]] void refuse(const TiffFile& in, const std::string& what,
                         std::source_location where = std::source_location::current()) {
    std::string text = "Cannot rewrite TIFF " + ombrant::quoted(in.path) + ": " + what;
    if (!in.stream->errors.empty()) text += " (" + in.stream->errors + ")";
    throw TiffError(text, where);
}

std::uint64_t divide_up(std::uint64_t a, std::uint64_t b) {
    return (a + b - 1) / b;
}

// Frame 0's strips or tiles, as libtiff numbers them: one row of them after another,
// each plane's after the one before.
struct Pieces {
    bool tiled = false;
    std::uint32_t count = 0;
    std::uint64_t per_plane = 0;      // strips or tiles in one plane
    std::vector<std::uint64_t> sizes; // stored bytes of each
    std::uint64_t largest = 0;
    std::string name() const { return tiled ? "tile" : "strip"; }
};

// Refuses a frame whose strips or tiles do not hold all its rows.
Pieces count_pieces(const TiffFile& in, const FrameInfo& i) {
    TIFF* t = in.get();
    Pieces p;
    p.tiled = i.tiled;
    p.count = i.tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    if (i.width == 0 || i.height == 0) tiff_fail(in, "Frame 0 has no pixels in");
    if (i.tiled && (i.tile_width == 0 || i.tile_length == 0))
        refuse(in, "frame 0 has tiles without a size");
    p.per_plane = i.tiled ? divide_up(i.width, i.tile_width) * divide_up(i.height, i.tile_length)
                          : divide_up(i.height, i.rows_per_strip);
    const std::uint64_t planes = i.planar_config == PLANARCONFIG_SEPARATE ? i.samples_per_pixel : 1;
    if (p.count != p.per_plane * planes)
        refuse(in, "frame 0 has " + std::to_string(p.count) + " " + p.name() + "s where its " +
                       std::to_string(i.height) + " rows need " +
                       std::to_string(p.per_plane * planes));
    return p;
}

// Reads where each strip or tile lies, refusing a piece that is empty, that does not lie
// within the file or that overlaps another: copied, those would make a rewrite larger
// than the file, without bound.
void locate_pieces(const TiffFile& in, Pieces& p) {
    TIFF* t = in.get();
    const std::uint64_t file_size = file_size_of(in);
    // Each piece holds bytes of its own: there cannot be more of them than bytes.
    if (p.count > file_size) refuse(in, "frame 0 has more " + p.name() + "s than its file bytes");
    check_buffer_size(in, product_or_max(p.count, 2 * sizeof(std::uint64_t)));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> extents(p.count); // offset, size
    p.sizes.resize(p.count);
    for (std::uint32_t s = 0; s < p.count; ++s) {
        int size_err = 0, offset_err = 0;
        const std::uint64_t size = TIFFGetStrileByteCountWithErr(t, s, &size_err);
        const std::uint64_t offset = TIFFGetStrileOffsetWithErr(t, s, &offset_err);
        if (size_err || offset_err || size == 0)
            refuse(in, "frame 0 has a missing or empty " + p.name());
        if (offset > file_size || size > file_size - offset)
            refuse(in, "frame 0 has a " + p.name() + " that does not lie within the file");
        extents[s] = {offset, size};
        p.sizes[s] = size;
        p.largest = std::max(p.largest, size);
    }
    std::sort(extents.begin(), extents.end());
    for (size_t k = 1; k < extents.size(); ++k)
        if (extents[k - 1].first + extents[k - 1].second > extents[k].first)
            refuse(in, "frame 0 has " + p.name() + "s that overlap");
}

// The bytes piece s holds decoded: a whole tile, or the rows of its strip.
std::uint64_t decoded_size(TIFF* t, const FrameInfo& i, const Pieces& p, std::uint32_t s) {
    if (i.tiled) return TIFFTileSize64(t);
    const std::uint64_t first_row = s % p.per_plane * i.rows_per_strip;
    const std::uint64_t rows = std::min<std::uint64_t>(i.rows_per_strip, i.height - first_row);
    return TIFFVStripSize64(t, static_cast<std::uint32_t>(rows));
}

// Decodes piece s, which must give all its bytes: libtiff's reason when it cannot.
void check_decodes_whole(const TiffFile& in, const FrameInfo& i, const Pieces& p, std::uint32_t s) {
    TIFF* t = in.get();
    const std::uint64_t want = decoded_size(t, i, p, s);
    if (want == 0) refuse(in, "the size of frame 0's " + p.name() + "s is beyond reach");
    check_buffer_size(in, want);
    std::vector<std::uint8_t> scratch(static_cast<size_t>(want));
    const auto n = static_cast<tmsize_t>(want);
    const tmsize_t got = i.tiled ? TIFFReadEncodedTile(t, s, scratch.data(), n)
                                 : TIFFReadEncodedStrip(t, s, scratch.data(), n);
    if (got < 0) tiff_fail(in, "Cannot decode frame 0 of");
    if (got != n)
        refuse(in, p.name() + " " + std::to_string(s) + " of frame 0 holds " + std::to_string(got) +
                       " of its " + std::to_string(want) + " bytes");
}

// Refuses uncompressed pieces that store fewer bytes than their rows hold (libtiff reads
// past such a piece's end, into whatever follows it).
void check_stored_whole(const TiffFile& in, const FrameInfo& i, const Pieces& p) {
    if (i.compression != COMPRESSION_NONE) return;
    for (std::uint32_t s = 0; s < p.count; ++s)
        if (const std::uint64_t want = decoded_size(in.get(), i, p, s); p.sizes[s] < want)
            refuse(in, p.name() + " " + std::to_string(s) + " of frame 0 holds " +
                           std::to_string(p.sizes[s]) + " of its " + std::to_string(want) +
                           " bytes");
}

// Everything that could stop the copy, checked before the output exists. Of the pieces,
// the first and the last are decoded, which proves that libtiff can decode the frame at
// all (decoding every one would cost the rewrite several times over).
Pieces check_frame(const TiffFile& in, const FrameInfo& info) {
    check_carried(in, info);
    Pieces p = count_pieces(in, info);
    locate_pieces(in, p);
    check_stored_whole(in, info, p);
    check_decodes_whole(in, info, p, 0);
    if (p.count > 1) check_decodes_whole(in, info, p, p.count - 1);
    return p;
}

// Copies frame 0's pieces, as they are stored, into the frame being written to out.
void copy_pieces(const TiffFile& in, TiffFile& out, const Pieces& p,
                 std::vector<std::uint8_t>& buffer, WriteBehind& behind, std::uint64_t& out_bytes) {
    TIFF* ti = in.get();
    TIFF* to = out.get();
    for (std::uint32_t s = 0; s < p.count; ++s) {
        const auto n = static_cast<tmsize_t>(p.sizes[s]);
        const tmsize_t got = p.tiled ? TIFFReadRawTile(ti, s, buffer.data(), n)
                                     : TIFFReadRawStrip(ti, s, buffer.data(), n);
        if (got != n) tiff_fail(in, "Cannot read frame 0 of");
        const tmsize_t put = p.tiled ? TIFFWriteRawTile(to, s, buffer.data(), n)
                                     : TIFFWriteRawStrip(to, s, buffer.data(), n);
        if (put != n) tiff_fail(out, "Cannot write TIFF");
        out_bytes += p.sizes[s];
        behind.wrote(out_bytes);
    }
}

} // namespace

void write_frame0_twice(const std::string& in_path, const std::string& out_path) {
    TiffFile in = tiff_open(in_path, "r");
    const EncodingTags tags = read_encoding_tags(in);
    const Pieces pieces = check_frame(in, tags.info);
    check_buffer_size(in, pieces.largest);
    std::vector<std::uint8_t> buffer(static_cast<size_t>(pieces.largest));
    // The encoded samples are in the source's byte order, so the output declares that one.
    TiffFile out = tiff_open(out_path, TIFFIsBigEndian(in.get()) ? "wb" : "wl");
    // The rename over the TIFF then finds the rewrite mostly on the disk already.
    WriteBehind behind(out_path);
    std::uint64_t out_bytes = 8; // the header, then the pieces; the directories are small
    for (int frame = 0; frame < 2; ++frame) {
        set_encoding_tags(out, tags);
        copy_pieces(in, out, pieces, buffer, behind, out_bytes);
        if (!TIFFWriteDirectory(out.get())) tiff_fail(out, "Cannot write TIFF");
    }
    tiff_close(out);
}

// ---------------------------------------------------------------------------------------
// Frame 0 at 8 bits.

namespace {

const std::array<std::uint8_t, 65536>& lut16() {
    static const std::array<std::uint8_t, 65536> lut = [] {
        std::array<std::uint8_t, 65536> l{};
        for (std::uint32_t v = 0; v < 65536; ++v)
            l[v] = reduce16(static_cast<std::uint16_t>(v));
        return l;
    }();
    return lut;
}

std::string describe(const FrameInfo& i) {
    return "photometric " + std::to_string(i.photometric) + ", " +
           std::to_string(i.samples_per_pixel) + " samples of " +
           std::to_string(i.bits_per_sample) + " bits, sample format " +
           std::to_string(i.sample_format);
}

// Per sample type: its reduction to 8 bits.
struct Same {
    std::uint8_t operator()(std::uint8_t v) const { return v; }
};
struct By16 {
    const std::array<std::uint8_t, 65536>& lut = lut16();
    std::uint8_t operator()(std::uint16_t v) const { return lut[v]; }
};
struct By32 {
    std::uint8_t operator()(std::uint32_t v) const { return reduce32(v); }
};
struct ByFloat {
    std::uint8_t operator()(float v) const { return reduce_float(v); }
};

// The row converters, one per layout.
template <class Sample, class Reduce>
void pick_samples(const RowLayout& l, const std::uint8_t* bytes, std::uint8_t* dst,
                  std::uint32_t cols, int first) {
    const Reduce reduce;
    const auto* src = reinterpret_cast<const Sample*>(bytes);
    for (std::uint32_t x = 0; x < cols; ++x, src += l.step)
        for (int c = 0; c < l.take; ++c)
            dst[x * l.channels + first + c] = reduce(src[c]);
}
// Every sample of the row, in order: the common case, in one run.
void copy_run8(const RowLayout& l, const std::uint8_t* src, std::uint8_t* dst, std::uint32_t cols,
               int) {
    std::memcpy(dst, src, static_cast<size_t>(cols) * l.channels);
}
void reduce_run16(const RowLayout& l, const std::uint8_t* bytes, std::uint8_t* dst,
                  std::uint32_t cols, int) {
    const auto& lut = lut16();
    const auto* src = reinterpret_cast<const std::uint16_t*>(bytes);
    for (size_t k = 0; k < static_cast<size_t>(cols) * l.channels; ++k)
        dst[k] = lut[src[k]];
}
void look_up_palette(const RowLayout& l, const std::uint8_t* src, std::uint8_t* dst,
                     std::uint32_t cols, int) {
    for (std::uint32_t x = 0; x < cols; ++x, dst += 3)
        std::memcpy(dst, &l.palette[size_t{src[static_cast<size_t>(x) * l.step]} * 3], 3);
}

RowConverter row_converter(const FrameInfo& i, const RowLayout& l) {
    const bool run = l.step == l.channels && l.take == l.channels;
    if (!l.palette.empty()) return look_up_palette;
    if (i.bits_per_sample == 8) return run ? copy_run8 : pick_samples<std::uint8_t, Same>;
    if (i.bits_per_sample == 16) return run ? reduce_run16 : pick_samples<std::uint16_t, By16>;
    if (i.sample_format == SAMPLEFORMAT_IEEEFP) return pick_samples<float, ByFloat>;
    return pick_samples<std::uint32_t, By32>;
}

[[noreturn]] void refuse_frame(const EightBitFrameReader& r) {
    throw TiffError("Cannot convert frame 0 of " + ombrant::quoted(r.file.path) + ": " +
                    describe(r.info) + " is not supported");
}

// Unsigned integers of 8, 16 or 32 bits, and 32-bit floating point.
bool readable_samples(const FrameInfo& i) {
    const bool integer =
        i.sample_format == SAMPLEFORMAT_UINT &&
        (i.bits_per_sample == 8 || i.bits_per_sample == 16 || i.bits_per_sample == 32);
    return integer || (i.sample_format == SAMPLEFORMAT_IEEEFP && i.bits_per_sample == 32);
}

void read_palette(EightBitFrameReader& r) {
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (r.info.bits_per_sample != 8 ||
        !TIFFGetField(r.file.get(), TIFFTAG_COLORMAP, &red, &green, &blue))
        refuse_frame(r);
    auto& palette = r.row.palette;
    palette.resize(size_t{256} * 3);
    for (size_t k = 0; k < 256; ++k) {
        palette[k * 3] = reduce16(red[k]);
        palette[k * 3 + 1] = reduce16(green[k]);
        palette[k * 3 + 2] = reduce16(blue[k]);
    }
}

// The pixel model from the photometric interpretation, and what it needs read.
void choose_model(EightBitFrameReader& r) {
    const FrameInfo& i = r.info;
    Frame8Layout& l = r.layout;
    l.model = PixelModel::rgb;
    l.channels = 3;
    switch (i.photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
        l.model = PixelModel::grey;
        l.channels = 1;
        break;
    case PHOTOMETRIC_RGB:
        break;
    case PHOTOMETRIC_SEPARATED: {
        std::uint16_t ink = INKSET_CMYK;
        TIFFGetFieldDefaulted(r.file.get(), TIFFTAG_INKSET, &ink);
        if (ink != INKSET_CMYK) refuse_frame(r);
        l.model = PixelModel::cmyk;
        l.channels = 4;
        break;
    }
    case PHOTOMETRIC_PALETTE:
        read_palette(r);
        break;
    case PHOTOMETRIC_YCBCR:
        // JPEG-compressed YCbCr: the codec hands out RGB.
        if (i.compression != COMPRESSION_JPEG || i.bits_per_sample != 8 ||
            !TIFFSetField(r.file.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
            refuse_frame(r);
        break;
    default:
        refuse_frame(r);
    }
}

// What the row converter takes from where; a palette is already in r.row.
void lay_out_rows(EightBitFrameReader& r) {
    const FrameInfo& i = r.info;
    RowLayout& row = r.row;
    const bool palette = !row.palette.empty();
    const bool contig = i.planar_config == PLANARCONFIG_CONTIG || i.samples_per_pixel == 1;
    // Samples per pixel as decoded: the JPEG codec in RGB mode hands out three.
    const int spp = i.photometric == PHOTOMETRIC_YCBCR ? 3 : i.samples_per_pixel;
    row.channels = r.layout.channels;
    row.step = contig ? spp : 1;
    row.take = contig ? (palette ? 1 : row.channels) : 1;
    row.planes = contig || palette ? 1 : row.channels;
    row.invert = i.photometric == PHOTOMETRIC_MINISWHITE;
}

// Whole strips or tile rows, and the multiple asked for, unless one band takes it all.
std::uint32_t band_rows(std::uint32_t unit, std::uint32_t height, std::uint32_t hint,
                        std::uint32_t multiple) {
    const std::uint64_t step = std::lcm<std::uint64_t>(unit, std::max<std::uint32_t>(multiple, 1));
    const std::uint64_t wanted = std::max<std::uint32_t>(hint, 1);
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>((wanted + step - 1) / step * step,
                                (static_cast<std::uint64_t>(height) + unit - 1) / unit * unit));
}

// Decodes the strip or tile at (x0, y0) of plane into r.scratch.
void decode_unit(EightBitFrameReader& r, std::uint32_t x0, std::uint32_t y0, int plane) {
    TIFF* t = r.file.get();
    const auto p = static_cast<std::uint16_t>(plane);
    const auto size = static_cast<tmsize_t>(r.scratch.size());
    const tmsize_t got =
        r.info.tiled
            ? TIFFReadEncodedTile(t, TIFFComputeTile(t, x0, y0, 0, p), r.scratch.data(), size)
            : TIFFReadEncodedStrip(t, TIFFComputeStrip(t, y0, p), r.scratch.data(), size);
    if (got < 0) tiff_fail(r.file, "Cannot decode frame 0 of");
}

} // namespace

EightBitFrameReader open_frame8(const std::string& path, std::uint32_t band_rows_hint,
                                std::uint32_t band_rows_multiple) {
    EightBitFrameReader r;
    r.file = tiff_open(path, "r");
    TIFF* t = r.file.get();
    if (TIFFIsTiled(t) ? TIFFNumberOfTiles(t) == 0 : TIFFNumberOfStrips(t) == 0)
        tiff_fail(r.file, "Frame 0 has no image data in");
    r.info = read_frame_info(r.file);
    const FrameInfo& i = r.info;
    Frame8Layout& l = r.layout;
    l.width = i.width;
    l.height = i.height;
    if (i.width == 0 || i.height == 0) tiff_fail(r.file, "Frame 0 has no pixels in");
    if (!readable_samples(i)) refuse_frame(r);
    choose_model(r);
    const int needed = r.row.palette.empty() ? l.channels : 1;
    if (i.samples_per_pixel < needed) refuse_frame(r);
    const std::uint32_t unit = i.tiled ? i.tile_length : i.rows_per_strip;
    if (unit == 0) refuse_frame(r);
    l.band_rows = band_rows(unit, i.height, band_rows_hint, band_rows_multiple);
    lay_out_rows(r);
    r.convert_row = row_converter(i, r.row);
    const tmsize_t size = i.tiled ? TIFFTileSize(t) : TIFFStripSize(t);
    if (size <= 0) tiff_fail(r.file, "Cannot read frame 0 of");
    check_buffer_size(r.file, static_cast<std::uint64_t>(size));
    // The caller's band buffer too, which holds band_rows rows of the 8-bit pixels.
    check_buffer_size(r.file, product_or_max(product_or_max(l.band_rows, l.width),
                                             static_cast<std::uint64_t>(l.channels)));
    r.scratch.resize(static_cast<size_t>(size));
    return r;
}

std::uint32_t read_band8(EightBitFrameReader& r, std::uint32_t band, std::uint8_t* out) {
    const FrameInfo& i = r.info;
    const Frame8Layout& l = r.layout;
    const RowLayout& row = r.row;
    const std::uint32_t unit = i.tiled ? i.tile_length : i.rows_per_strip;
    const std::uint32_t unit_w = i.tiled ? i.tile_width : i.width;
    const std::uint32_t y_begin = band * l.band_rows;
    const std::uint32_t y_end = std::min(y_begin + l.band_rows, l.height);
    const size_t row_samples = static_cast<size_t>(unit_w) * row.step;
    const size_t sample_bytes = i.bits_per_sample / 8u;
    for (std::uint32_t y0 = y_begin; y0 < y_end; y0 += unit) {
        const std::uint32_t rows = std::min(unit, l.height - y0);
        for (int p = 0; p < row.planes; ++p) {
            const int first = row.planes > 1 ? p : 0; // channel the samples belong to
            for (std::uint32_t x0 = 0; x0 < l.width; x0 += unit_w) {
                decode_unit(r, x0, y0, p);
                const std::uint32_t cols = std::min(unit_w, l.width - x0);
                for (std::uint32_t y = 0; y < rows; ++y) {
                    std::uint8_t* dst =
                        out + (static_cast<size_t>(y0 - y_begin + y) * l.width + x0) * l.channels;
                    r.convert_row(row, r.scratch.data() + y * row_samples * sample_bytes, dst, cols,
                                  first);
                    if (row.invert)
                        for (std::uint32_t x = 0; x < cols; ++x)
                            dst[x] = static_cast<std::uint8_t>(255 - dst[x]);
                }
            }
        }
    }
    return y_end - y_begin;
}

} // namespace ombrant
