#include "imaging/tiff_io.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <numeric>
#include <system_error>
#include <thread>
#include <tiffio.h>

#include "platform/files.h"
#include "platform/memory.h"

namespace ombrant {

TiffError::TiffError(std::string text, std::source_location where)
    : Failure("TIFFError", std::move(text), where) {}

namespace {

void _append_message(std::string& to, const char* module, const char* fmt, va_list ap) {
    char buf[1024];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    if (!to.empty()) to += "; ";
    if (module && *module) {
        to += module;
        to += ": ";
    }
    to += buf;
}

int _on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    _append_message(static_cast<TiffStream*>(user)->errors, module, fmt, ap);
    return 1; // handled: the process-wide handler is not called
}

int _on_warning(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    _append_message(static_cast<TiffStream*>(user)->warnings, module, fmt, ap);
    return 1;
}

// libtiff's client I/O over the stream.
tmsize_t _read(thandle_t h, void* buf, tmsize_t size) {
    auto* s = static_cast<TiffStream*>(h);
    std::streamsize got = s->file.sgetn(static_cast<char*>(buf), size);
    return static_cast<tmsize_t>(got);
}

tmsize_t _write(thandle_t h, void* buf, tmsize_t size) {
    auto* s = static_cast<TiffStream*>(h);
    std::streamsize put = s->file.sputn(static_cast<const char*>(buf), size);
    if (put != size) s->io_failed = true;
    return static_cast<tmsize_t>(put);
}

toff_t _seek(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<TiffStream*>(h);
    std::ios_base::seekdir dir = whence == SEEK_CUR   ? std::ios_base::cur
                                 : whence == SEEK_END ? std::ios_base::end
                                                      : std::ios_base::beg;
    auto pos = s->file.pubseekoff(static_cast<std::streamoff>(off), dir,
                                  std::ios_base::in | std::ios_base::out);
    if (pos == std::streampos(-1)) return static_cast<toff_t>(-1);
    return static_cast<toff_t>(static_cast<std::streamoff>(pos));
}

int _close(thandle_t h) {
    auto* s = static_cast<TiffStream*>(h);
    if (s->file.is_open() && !s->file.close()) s->io_failed = true;
    return s->io_failed ? -1 : 0;
}

toff_t _size(thandle_t h) {
    auto* s = static_cast<TiffStream*>(h);
    auto here = s->file.pubseekoff(0, std::ios_base::cur, std::ios_base::in | std::ios_base::out);
    auto end = s->file.pubseekoff(0, std::ios_base::end, std::ios_base::in | std::ios_base::out);
    s->file.pubseekpos(here, std::ios_base::in | std::ios_base::out);
    return static_cast<toff_t>(static_cast<std::streamoff>(end));
}

int _map(thandle_t, void**, toff_t*) {
    return 0;
}
void _unmap(thandle_t, void*, toff_t) {}

void _close_handle(TIFF* t) {
    TIFFClose(t);
}

std::string _reason(const TiffStream& s) {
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
    TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), _on_error, f.stream.get());
    TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), _on_warning, f.stream.get());
    TIFF* t = TIFFClientOpenExt(path.c_str(), mode, f.stream.get(), _read, _write, _seek, _close,
                                _size, _map, _unmap, opts.get());
    if (!t) {
        f.stream->file.close();
        throw TiffError("Cannot open TIFF " + ombrant::quoted(path) + " (" + _reason(*f.stream) +
                        ")");
    }
    f.handle = std::unique_ptr<TIFF, void (*)(TIFF*)>(t, _close_handle);
    return f;
}

void tiff_close(TiffFile& file) {
    if (!file.handle) return;
    file.stream->errors.clear();
    file.handle.reset(); // flushes pending directories, then closes the stream
    if (!file.stream->errors.empty() || file.stream->io_failed)
        throw TiffError("Cannot write TIFF " + ombrant::quoted(file.path) + " (" +
                        _reason(*file.stream) + ")");
}

void tiff_fail(const TiffFile& file, const std::string& what, std::source_location where) {
    throw TiffError(what + " " + ombrant::quoted(file.path) + " (" + _reason(*file.stream) + ")",
                    where);
}

namespace {

// No codec libtiff decodes turns one stored byte into anywhere near this many, so a
// frame declaring more than that per byte of its file is refused rather than allocated.
constexpr std::uint64_t MAX_EXPANSION = 65536;

std::uint64_t _times(std::uint64_t a, std::uint64_t b) {
    return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b;
}

std::uint64_t _file_size(const TiffFile& file) {
    try {
        return file_status(file.path).size;
    } catch (const SystemError&) {
        return UINT64_MAX; // unknown: only the memory bound applies
    }
}

// Checked before a buffer for file's frame 0 is allocated: a declared size that its
// data cannot decode to, or that needs a good part of the machine's memory, is a
// clean failure instead of an out-of-memory end.
void _check_buffer_size(const TiffFile& file, std::uint64_t bytes,
                        std::source_location where = std::source_location::current()) {
    std::uint64_t limit = _times(_file_size(file), MAX_EXPANSION);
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
bool _copyable_compression(std::uint16_t c) {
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

std::string _compression_name(std::uint16_t c) {
    const TIFFCodec* codec = TIFFFindCODEC(c);
    std::string name = codec && codec->name ? codec->name : "unknown";
    return name + " (" + std::to_string(c) + ")";
}

// Besides the geometry and encoding: what a reader needs to give the samples their
// meaning (a palette's colours, the layout and scaling of YCbCr samples).
struct EncodingTags {
    FrameInfo info;
    std::optional<std::uint16_t> predictor, fill_order, ink_set;
    std::vector<std::uint16_t> colour_map; // red, then green, then blue entries
    std::optional<std::array<std::uint16_t, 2>> ycbcr_subsampling;
    std::optional<std::uint16_t> ycbcr_positioning;
    std::optional<std::array<float, 3>> ycbcr_coefficients;
    std::optional<std::array<float, 6>> reference_black_white;
};

EncodingTags _read_encoding_tags(const TiffFile& in) {
    TIFF* t = in.get();
    EncodingTags e{read_frame_info(in), {}, {}, {}, {}, {}, {}, {}, {}};
    const FrameInfo& i = e.info;
    std::uint16_t v16 = 0;
    if (i.compression != COMPRESSION_NONE && TIFFGetField(t, TIFFTAG_PREDICTOR, &v16) && v16 != 1)
        e.predictor = v16;
    if (TIFFGetField(t, TIFFTAG_FILLORDER, &v16) && v16 != FILLORDER_MSB2LSB) e.fill_order = v16;
    if (i.photometric == PHOTOMETRIC_SEPARATED && TIFFGetField(t, TIFFTAG_INKSET, &v16))
        e.ink_set = v16;
    if (i.photometric == PHOTOMETRIC_PALETTE) {
        std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        // libtiff opens a palette frame only with its map, of 2^bits entries per colour.
        if (i.bits_per_sample > 16 || !TIFFGetField(t, TIFFTAG_COLORMAP, &red, &green, &blue) ||
            !red || !green || !blue)
            throw TiffError("Cannot rewrite TIFF " + ombrant::quoted(in.path) +
                            ": frame 0 is a palette image without a usable colour map");
        const size_t n = size_t(1) << i.bits_per_sample;
        for (const std::uint16_t* map : {red, green, blue})
            e.colour_map.insert(e.colour_map.end(), map, map + n);
    }
    if (i.photometric == PHOTOMETRIC_YCBCR) {
        std::uint16_t h = 0, v = 0;
        if (TIFFGetFieldDefaulted(t, TIFFTAG_YCBCRSUBSAMPLING, &h, &v))
            e.ycbcr_subsampling = std::array<std::uint16_t, 2>{h, v};
        if (TIFFGetFieldDefaulted(t, TIFFTAG_YCBCRPOSITIONING, &v16)) e.ycbcr_positioning = v16;
        float* f = nullptr;
        if (TIFFGetField(t, TIFFTAG_YCBCRCOEFFICIENTS, &f) && f)
            e.ycbcr_coefficients = std::array<float, 3>{f[0], f[1], f[2]};
    }
    float* rbw = nullptr;
    if (TIFFGetField(t, TIFFTAG_REFERENCEBLACKWHITE, &rbw) && rbw) {
        std::array<float, 6> r{};
        std::copy(rbw, rbw + 6, r.begin());
        e.reference_black_white = r;
    }
    return e;
}

void _set_encoding_tags(TiffFile& out, const EncodingTags& e) {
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
    if (ok && e.ycbcr_subsampling)
        ok = TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, (*e.ycbcr_subsampling)[0],
                          (*e.ycbcr_subsampling)[1]);
    if (ok && e.ycbcr_positioning)
        ok = TIFFSetField(t, TIFFTAG_YCBCRPOSITIONING, *e.ycbcr_positioning);
    if (ok && e.ycbcr_coefficients)
        ok = TIFFSetField(t, TIFFTAG_YCBCRCOEFFICIENTS, e.ycbcr_coefficients->data());
    if (ok && e.reference_black_white)
        ok = TIFFSetField(t, TIFFTAG_REFERENCEBLACKWHITE, e.reference_black_white->data());
    if (!ok) tiff_fail(out, "Cannot describe the frames of");
}

// Tells a thread that waits on changed for stop to end, and waits for it.
void _stop_and_join(std::thread& t, std::mutex& lock, std::condition_variable& changed,
                    bool& stop) {
    if (!t.joinable()) return;
    {
        std::lock_guard<std::mutex> l(lock);
        stop = true;
        changed.notify_all();
    }
    t.join();
}

// Sends a file that this thread writes out to the disk from a thread of its own, a step
// at a time, so that the rename which then puts it over an older file finds little left
// to write out. Where that cannot be done, nothing is.
struct OutputWriteBehind {
    static constexpr std::uint64_t STEP = 16 << 20;
    WriteBehind file;
    std::mutex lock;
    std::condition_variable more;
    std::uint64_t written = 0; // set by the writing thread alone, which may read it unlocked
    bool done = false;
    std::thread thread;

    explicit OutputWriteBehind(const std::string& path) : file(path) {
        if (!file.active()) return;
        try {
            thread = std::thread([this] { run(); });
        } catch (const std::system_error&) {
        }
    }
    ~OutputWriteBehind() { _stop_and_join(thread, lock, more, done); }
    // The file now holds at least bytes.
    void wrote(std::uint64_t bytes) {
        if (!thread.joinable() || bytes < written + STEP) return;
        std::lock_guard<std::mutex> l(lock);
        written = bytes;
        more.notify_all();
    }
    void run() {
        std::uint64_t sent = 0;
        for (;;) {
            std::uint64_t upto;
            {
                std::unique_lock<std::mutex> l(lock);
                more.wait(l, [&] { return done || written > sent; });
                if (done) return;
                upto = written;
            }
            file.start(sent, upto - sent);
            sent = upto;
        }
    }
};

} // namespace

void write_frame0_twice(const std::string& in_path, const std::string& out_path) {
    TiffFile in = tiff_open(in_path, "r");
    TIFF* ti = in.get();
    // Everything that could stop the copy is checked before the output exists.
    const EncodingTags tags = _read_encoding_tags(in);
    const FrameInfo& info = tags.info;
    if (info.width == 0 || info.height == 0) tiff_fail(in, "Frame 0 has no pixels in");

    std::uint32_t count = info.tiled ? TIFFNumberOfTiles(ti) : TIFFNumberOfStrips(ti);
    _check_buffer_size(in, _times(count, sizeof(std::uint64_t)));
    std::vector<std::uint64_t> sizes(count);
    std::uint64_t largest = 0;
    const std::uint64_t file_size = _file_size(in);
    for (std::uint32_t s = 0; s < count; ++s) {
        int err = 0;
        sizes[s] = TIFFGetStrileByteCountWithErr(ti, s, &err);
        if (err || sizes[s] == 0) tiff_fail(in, "Frame 0 has a missing or empty strip in");
        // A stored strip larger than the whole file is a lie, not something to allocate.
        if (sizes[s] > file_size) tiff_fail(in, "Frame 0 has a strip larger than the file in");
        largest = std::max(largest, sizes[s]);
    }
    // One strip decoded proves that libtiff can decode this frame at all, and gives its
    // reason when it cannot.
    {
        tmsize_t unit = info.tiled ? TIFFTileSize(ti) : TIFFStripSize(ti);
        if (unit <= 0) tiff_fail(in, "Cannot read frame 0 of");
        _check_buffer_size(in, static_cast<std::uint64_t>(unit));
        std::vector<std::uint8_t> probe(static_cast<size_t>(unit));
        tmsize_t got = info.tiled ? TIFFReadEncodedTile(ti, 0, probe.data(), unit)
                                  : TIFFReadEncodedStrip(ti, 0, probe.data(), unit);
        if (got < 0) tiff_fail(in, "Cannot decode frame 0 of");
    }
    if (!_copyable_compression(info.compression))
        throw TiffError("Cannot rewrite TIFF " + ombrant::quoted(in_path) +
                        ": frame 0 uses compression " + _compression_name(info.compression) +
                        ", which is not supported here");
    // The strips are read on a thread of their own while this one writes them, through
    // two slots of whole strips (strips smaller than a slot share one).
    constexpr std::uint64_t SLOT_BYTES = 256 * 1024;
    struct Slot {
        std::vector<std::uint8_t> bytes;
        std::uint32_t first = 0, count = 0;
    };
    Slot slots[2];
    for (Slot& slot : slots) // here, so that the reading thread never allocates
        slot.bytes.reserve(static_cast<size_t>(std::max(largest, SLOT_BYTES)));
    std::uint32_t next_strip = 0, pass = 0; // the next strip to read, in frame 0 or 1
    // Reads the next slot; true when it is the last of the second pass.
    auto fill = [&](Slot& slot) {
        if (next_strip == count) { // the second pass
            next_strip = 0;
            ++pass;
        }
        slot.first = next_strip;
        slot.count = 0;
        slot.bytes.clear();
        do {
            const std::uint32_t s = next_strip++;
            const size_t at = slot.bytes.size();
            slot.bytes.resize(at + static_cast<size_t>(sizes[s]));
            tmsize_t n = static_cast<tmsize_t>(sizes[s]);
            tmsize_t got = info.tiled ? TIFFReadRawTile(ti, s, slot.bytes.data() + at, n)
                                      : TIFFReadRawStrip(ti, s, slot.bytes.data() + at, n);
            if (got != n) tiff_fail(in, "Cannot read frame 0 of");
            ++slot.count;
        } while (next_strip < count && slot.bytes.size() + sizes[next_strip] <= SLOT_BYTES);
        return pass == 1 && next_strip == count;
    };
    std::mutex lock;
    std::condition_variable changed;
    std::uint32_t filled = 0, written = 0;
    bool stop = false;
    std::exception_ptr failure;
    auto reader = [&] {
        try {
            for (std::uint32_t g = 0;; ++g) {
                {
                    std::unique_lock<std::mutex> l(lock);
                    changed.wait(l, [&] { return stop || g < written + 2; });
                    if (stop) return;
                }
                const bool last = fill(slots[g % 2]);
                std::lock_guard<std::mutex> l(lock);
                ++filled;
                changed.notify_all();
                if (last) return;
            }
        } catch (...) {
            std::lock_guard<std::mutex> l(lock);
            failure = std::current_exception();
            changed.notify_all();
        }
    };
    const bool big_endian = TIFFIsBigEndian(ti); // read before the reading thread has ti
    std::thread reading;
    try {
        reading = std::thread(reader);
    } catch (const std::system_error&) { // then this thread reads each slot before writing it
    }
    struct Join {
        std::thread& t;
        std::mutex& lock;
        std::condition_variable& changed;
        bool& stop;
        ~Join() { _stop_and_join(t, lock, changed, stop); }
    } join{reading, lock, changed, stop};

    auto wait_for = [&](std::uint32_t g) {
        if (!reading.joinable()) {
            fill(slots[g % 2]);
            return;
        }
        std::unique_lock<std::mutex> l(lock);
        changed.wait(l, [&] { return failure || g < filled; });
        if (failure) std::rethrow_exception(failure);
    };
    // The first strips are read before the output exists.
    wait_for(0);
    // The encoded samples are in the source's byte order, so the output declares that one.
    TiffFile out = tiff_open(out_path, big_endian ? "wb" : "wl");
    TIFF* to = out.get();
    OutputWriteBehind behind(out_path);
    std::uint64_t out_bytes = 8; // the header and the strips, not the directories
    for (std::uint32_t g = 0, frames = 0; frames < 2; ++g) {
        if (g > 0) wait_for(g);
        Slot& slot = slots[g % 2];
        if (slot.first == 0) _set_encoding_tags(out, tags); // a frame begins
        size_t at = 0;
        for (std::uint32_t s = slot.first; s < slot.first + slot.count; ++s) {
            tmsize_t n = static_cast<tmsize_t>(sizes[s]);
            tmsize_t put = info.tiled ? TIFFWriteRawTile(to, s, slot.bytes.data() + at, n)
                                      : TIFFWriteRawStrip(to, s, slot.bytes.data() + at, n);
            if (put != n) tiff_fail(out, "Cannot write TIFF");
            at += static_cast<size_t>(n);
        }
        out_bytes += at;
        behind.wrote(out_bytes);
        // Read before the slot goes back to the reading thread.
        const bool frame_ends = slot.first + slot.count == count;
        {
            std::lock_guard<std::mutex> l(lock);
            ++written;
            changed.notify_all();
        }
        if (frame_ends) {
            if (!TIFFWriteDirectory(to)) tiff_fail(out, "Cannot write TIFF");
            ++frames;
        }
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
    _check_buffer_size(r.file, static_cast<std::uint64_t>(size));
    // The caller's band buffer too, which holds band_rows rows of the 8-bit pixels.
    _check_buffer_size(
        r.file, _times(_times(l.band_rows, l.width), static_cast<std::uint64_t>(l.channels)));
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
