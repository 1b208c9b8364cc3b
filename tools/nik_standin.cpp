// A stand-in for a Nik Collection plug-in, for tests and the demo. Started like the real
// ones, with the TIFF path as its only argument, it does what NIK_STANDIN_MODE asks:
//
//   a comma-separated list of words, by default "inplace":
//     inplace          save the TIFF in place
//     export           write {base}_NIK{ext} beside the TIFF instead
//     both             save in place and write the export file
//     none             save nothing
//     remove           delete the TIFF and save nothing
//     notag            save without the recipe tag
//     nonjson          save a recipe tag whose text is not JSON
//     fail_after_save  save, then exit with status 1
//     backdate         a saved file that was there before gets an earlier modification
//                      time than it had, as a clock set back would leave it
//     cut_short        write only the first half of each save, then exit with status 3,
//                      as a save broken off by a full disk or a crash
//     hold             after saving, keep the saved files open for
//                      NIK_STANDIN_HOLD_SECONDS (default 2; on Windows with no sharing)
//     hold_after_exit  the same, by a process of its own that outlives this one and lets
//                      others read, as an indexer holds a file the plug-in has just saved
//   With NIK_STANDIN_RELEASE naming a file, a hold ends when that file appears (the
//   hold seconds are then only a ceiling), and the holder removes it once it has let go.
//
// A save writes two frames: frame 0 the source with its samples inverted (a visible
// edit), frame 1 the source itself with the recipe in tag 65006. The source is frame 1
// when the input's IFD1 carries a recipe (an earlier edit being reopened), else frame 0.
// Like a real plug-in it keeps the host's descriptive tags (make, artist, XMP, IPTC) and
// the image's profile in what it saves.
// The recipe names the plug-in, taken from this program's file name ("Nik 7 Silver
// Efex.exe" is Silver Efex), and carries the earlier recipe as "previous".
//
// NIK_STANDIN_LOG, when set, names a file that gets a few lines per run appended: the
// arguments received and the recipe found in IFD1.
//
// Exit status: 0 done, 1 fail_after_save, 3 cut_short, 2 any error (with a message on stderr).

#include <tiffio.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "imaging/json.h"
#include "imaging/recipe_tag.h"
#include "platform/append_file.h"
#include "platform/environment.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"
#include "settings/nik_install.h"
#include "tests/support/exclusive_hold.h"
#include "tests/support/file_stamps.h"
#include "tests/support/tiff_writer.h"

namespace ombrant {
namespace {

struct StandinError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---- a TIFF in memory: files are read and written whole through the platform layer,
// so any path the OS takes works, and libtiff never touches the disk itself.

struct MemFile {
    std::string data;
    std::uint64_t pos = 0;
    std::string errors;
};

tmsize_t mem_read(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<MemFile*>(h);
    if (n < 0 || m->pos >= m->data.size()) return 0;
    std::uint64_t count =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(n), m->data.size() - m->pos);
    std::memcpy(buf, m->data.data() + m->pos, count);
    m->pos += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t mem_write(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<MemFile*>(h);
    if (n < 0) return -1;
    std::uint64_t end = m->pos + static_cast<std::uint64_t>(n);
    if (end > m->data.size()) m->data.resize(end);
    std::memcpy(m->data.data() + m->pos, buf, static_cast<size_t>(n));
    m->pos = end;
    return n;
}

toff_t mem_seek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<MemFile*>(h);
    std::uint64_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->data.size() : 0;
    m->pos = base + off;
    return m->pos;
}

int mem_close(thandle_t) {
    return 0;
}
toff_t mem_size(thandle_t h) {
    return static_cast<MemFile*>(h)->data.size();
}
int mem_map(thandle_t, void**, toff_t*) {
    return 0;
}
void mem_unmap(thandle_t, void*, toff_t) {}

int on_tiff_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    char buf[1024];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    auto* m = static_cast<MemFile*>(user);
    if (!m->errors.empty()) m->errors += "; ";
    m->errors += (module ? std::string(module) + ": " : std::string()) + buf;
    return 1;
}
int on_tiff_warning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

using TiffPtr = std::unique_ptr<TIFF, void (*)(TIFF*)>;

TiffPtr open_mem(MemFile& m, const char* mode) {
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> opts(TIFFOpenOptionsAlloc(),
                                                                      TIFFOpenOptionsFree);
    TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), on_tiff_error, &m);
    TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), on_tiff_warning, &m);
    TIFF* t = TIFFClientOpenExt("nik_standin", mode, &m, mem_read, mem_write, mem_seek, mem_close,
                                mem_size, mem_map, mem_unmap, opts.get());
    if (!t) throw StandinError("not a TIFF libtiff can open (" + m.errors + ")");
    return TiffPtr(t, TIFFClose);
}

// ---- one frame's samples, interleaved, at their own bit depth

struct Frame {
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 8, samples = 1, sample_format = SAMPLEFORMAT_UINT, photometric = 0;
    std::vector<std::uint16_t> extra;
    std::string icc;
    std::vector<std::uint8_t> pixels; // rows of width * samples samples, native byte order
    size_t row_bytes() const { return size_t(width) * samples * (bits / 8); }
};

[[noreturn]] void tiff_failed(const MemFile& m, const std::string& what) {
    throw StandinError(what + (m.errors.empty() ? "" : " (" + m.errors + ")"));
}

// Reads one plane (all samples when contiguous) into dst, rows of plane_row bytes.
void read_plane(TIFF* t, const MemFile& m, const Frame& f, std::uint16_t plane, size_t pixel_bytes,
                std::vector<std::uint8_t>& dst) {
    const size_t plane_row = size_t(f.width) * pixel_bytes;
    dst.assign(plane_row * f.height, 0);
    if (TIFFIsTiled(t)) {
        std::uint32_t tw = 0, th = 0;
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &th);
        if (tw == 0 || th == 0) throw StandinError("tiles without a size");
        const size_t tile_row = size_t(tw) * pixel_bytes;
        if (static_cast<tmsize_t>(tile_row * th) != TIFFTileSize(t))
            throw StandinError("unsupported tile layout");
        std::vector<std::uint8_t> tile(tile_row * th);
        for (std::uint32_t y = 0; y < f.height; y += th)
            for (std::uint32_t x = 0; x < f.width; x += tw) {
                if (TIFFReadTile(t, tile.data(), x, y, 0, plane) < 0)
                    tiff_failed(m, "cannot decode a tile");
                const size_t cols = std::min<std::uint32_t>(tw, f.width - x);
                for (std::uint32_t r = 0; r < th && y + r < f.height; ++r)
                    std::memcpy(&dst[(y + r) * plane_row + x * pixel_bytes], &tile[r * tile_row],
                                cols * pixel_bytes);
            }
    } else {
        std::uint32_t rps = 0;
        TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rps);
        if (rps == 0 || rps > f.height) rps = f.height;
        if (static_cast<tmsize_t>(plane_row) != TIFFScanlineSize(t))
            throw StandinError("unsupported strip layout");
        for (std::uint32_t y = 0; y < f.height; y += rps) {
            const std::uint32_t rows = std::min(rps, f.height - y);
            if (TIFFReadEncodedStrip(t, TIFFComputeStrip(t, y, plane), &dst[y * plane_row],
                                     static_cast<tmsize_t>(rows * plane_row)) < 0)
                tiff_failed(m, "cannot decode a strip");
        }
    }
}

Frame read_frame(TIFF* t, const MemFile& m) {
    Frame f;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &f.width) ||
        !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &f.height) || f.width == 0 || f.height == 0)
        throw StandinError("frame without a size");
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &f.bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &f.samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &f.sample_format);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &f.photometric))
        throw StandinError("frame without a photometric interpretation");
    if (f.bits != 8 && f.bits != 16)
        throw StandinError("unsupported bits per sample: " + std::to_string(f.bits));
    if (f.sample_format != SAMPLEFORMAT_UINT && f.sample_format != SAMPLEFORMAT_INT)
        throw StandinError("unsupported sample format: " + std::to_string(f.sample_format));
    if (f.photometric != PHOTOMETRIC_MINISWHITE && f.photometric != PHOTOMETRIC_MINISBLACK &&
        f.photometric != PHOTOMETRIC_RGB && f.photometric != PHOTOMETRIC_SEPARATED)
        throw StandinError("unsupported photometric interpretation: " +
                           std::to_string(f.photometric));
    if (f.samples == 0 || f.samples > 16) throw StandinError("unsupported samples per pixel");
    std::uint16_t n_extra = 0;
    std::uint16_t* extra = nullptr;
    if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &n_extra, &extra) && n_extra <= f.samples)
        f.extra.assign(extra, extra + n_extra);
    std::uint32_t icc_len = 0;
    void* icc = nullptr;
    if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &icc_len, &icc) && icc)
        f.icc.assign(static_cast<const char*>(icc), icc_len);

    // A test tool: refuse anything large rather than risk an exhausted machine.
    const std::uint64_t total = std::uint64_t(f.width) * f.height * f.samples * (f.bits / 8);
    if (total > (std::uint64_t(1) << 31)) throw StandinError("frame too large");

    const size_t sample_bytes = f.bits / 8;
    f.pixels.resize(f.row_bytes() * f.height);
    if (planar == PLANARCONFIG_CONTIG) {
        std::vector<std::uint8_t> plane;
        read_plane(t, m, f, 0, sample_bytes * f.samples, plane);
        f.pixels = std::move(plane);
    } else {
        std::vector<std::uint8_t> plane;
        for (std::uint16_t s = 0; s < f.samples; ++s) {
            read_plane(t, m, f, s, sample_bytes, plane);
            for (size_t px = 0; px < size_t(f.width) * f.height; ++px)
                std::memcpy(&f.pixels[(px * f.samples + s) * sample_bytes],
                            &plane[px * sample_bytes], sample_bytes);
        }
    }
    return f;
}

// Inverts every colour sample; alpha and other extra samples stay.
Frame inverted(const Frame& src) {
    Frame out = src;
    const size_t colour = src.samples - std::min<size_t>(src.extra.size(), src.samples);
    const size_t pixels = size_t(src.width) * src.height;
    for (size_t px = 0; px < pixels; ++px)
        for (size_t s = 0; s < colour; ++s) {
            size_t i = px * src.samples + s;
            if (src.bits == 8) {
                out.pixels[i] = static_cast<std::uint8_t>(~src.pixels[i]);
            } else {
                std::uint16_t v;
                std::memcpy(&v, &src.pixels[i * 2], 2);
                v = static_cast<std::uint16_t>(~v);
                std::memcpy(&out.pixels[i * 2], &v, 2);
            }
        }
    return out;
}

// The host's descriptive tags of IFD0, which a plug-in keeps in the image it saves (the
// EXIF sub-directory is left out: a test tool need not rebuild it).
struct HostTags {
    std::vector<std::pair<std::uint32_t, std::string>> texts;
    std::string xmp, iptc;
};

constexpr ttag_t HOST_TEXT_TAGS[] = {
    TIFFTAG_MAKE,    TIFFTAG_MODEL, TIFFTAG_ARTIST, TIFFTAG_COPYRIGHT, TIFFTAG_IMAGEDESCRIPTION,
    TIFFTAG_DATETIME};

HostTags read_host_tags(TIFF* t) {
    HostTags h;
    for (ttag_t tag : HOST_TEXT_TAGS) {
        char* text = nullptr;
        if (TIFFGetField(t, tag, &text) && text) h.texts.emplace_back(tag, text);
    }
    std::uint32_t n = 0;
    void* data = nullptr;
    if (TIFFGetField(t, TIFFTAG_XMLPACKET, &n, &data) && data)
        h.xmp.assign(static_cast<const char*>(data), n);
    // libtiff hands IPTC out as bytes, with the count in bytes (whatever the stored type).
    n = 0;
    data = nullptr;
    if (TIFFGetField(t, TIFFTAG_RICHTIFFIPTC, &n, &data) && data)
        h.iptc.assign(static_cast<const char*>(data), n);
    return h;
}

void write_frame(TIFF* t, const MemFile& m, const Frame& f,
                 const std::optional<std::string>& recipe, const HostTags* host = nullptr) {
    const bool deflate = TIFFIsCODECConfigured(COMPRESSION_ADOBE_DEFLATE);
    TiffFrameToWrite w{.width = f.width,
                       .height = f.height,
                       .bits = f.bits,
                       .samples = f.samples,
                       .sample_format = f.sample_format,
                       .photometric = f.photometric,
                       .extra_samples = f.extra,
                       .compression = deflate ? std::uint16_t{COMPRESSION_ADOBE_DEFLATE}
                                              : std::uint16_t{COMPRESSION_NONE},
                       .predictor = deflate ? std::uint16_t{PREDICTOR_HORIZONTAL}
                                            : std::uint16_t{PREDICTOR_NONE},
                       .pixels = f.pixels};
    if (!f.icc.empty()) w.counted.emplace_back(TIFFTAG_ICCPROFILE, f.icc);
    if (recipe) w.texts.emplace_back(CUSTOM_TAG_ID, *recipe);
    if (host) {
        w.texts.insert(w.texts.end(), host->texts.begin(), host->texts.end());
        if (!host->xmp.empty()) w.counted.emplace_back(TIFFTAG_XMLPACKET, host->xmp);
        if (!host->iptc.empty()) w.counted.emplace_back(TIFFTAG_RICHTIFFIPTC, host->iptc);
    }
    write_tiff_frame(t, w, m.errors);
}

// ---- the recipe

std::string json_string(std::string_view text) {
    JsonValue v;
    v.type = JsonValue::Type::string;
    v.text = text;
    return dump_json(v);
}

std::string make_recipe(const std::string& plugin, const std::optional<std::string>& previous) {
    std::string r =
        "{\"plugin\": " + json_string(plugin) + ", \"version\": 1, \"edit\": \"invert\"";
    if (previous) r += ", \"previous\": " + json_string(*previous);
    return r + "}";
}

// "Nik 7 Silver Efex.exe" names Silver Efex; a name holding none of the four is its own.
std::string plugin_of_program(const std::string& program) {
    std::string name = path_name(program);
    const std::string lower = utf8_lower(name);
    if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".exe") == 0)
        name.resize(name.size() - 4);
    const std::string stem = utf8_lower(name);
    for (std::string_view p : PLUGINS) {
        const std::string lp = utf8_lower(p);
        if (stem.size() >= lp.size() && stem.compare(stem.size() - lp.size(), lp.size(), lp) == 0)
            return std::string(p);
    }
    return name;
}

// ---- the file names beside the TIFF

// {dir}{base}_NIK{ext}: the extension begins at the last dot of the file name, leading
// dots excepted; the folder part is kept exactly as received.
std::string export_path(const std::string& tiff) {
    const std::string name = path_name(tiff);
    const std::string prefix = tiff.substr(0, tiff.size() - name.size());
    const size_t lead = name.find_first_not_of('.');
    size_t dot = name.rfind('.');
    if (lead == std::string::npos || dot == std::string::npos || dot < lead) dot = name.size();
    return prefix + name.substr(0, dot) + "_NIK" + name.substr(dot);
}

// ---- one run

struct Mode {
    bool in_place = false, export_file = false, remove = false;
    bool no_tag = false, non_json = false, fail_after_save = false, hold = false;
    bool hold_after_exit = false, backdate = false, cut_short = false;
};

Mode parse_mode(const std::string& text) {
    Mode m;
    bool target = false;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string word = trim(
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        start = comma == std::string::npos ? text.size() + 1 : comma + 1;
        if (word.empty()) continue;
        if (word == "inplace")
            m.in_place = target = true;
        else if (word == "export")
            m.export_file = target = true;
        else if (word == "both")
            m.in_place = m.export_file = target = true;
        else if (word == "none")
            target = true;
        else if (word == "remove")
            m.remove = target = true;
        else if (word == "notag")
            m.no_tag = true;
        else if (word == "nonjson")
            m.non_json = true;
        else if (word == "fail_after_save")
            m.fail_after_save = true;
        else if (word == "hold")
            m.hold = true;
        else if (word == "hold_after_exit")
            m.hold_after_exit = true;
        else if (word == "backdate")
            m.backdate = true;
        else if (word == "cut_short")
            m.cut_short = true;
        else
            throw StandinError("unknown NIK_STANDIN_MODE word: " + word);
    }
    if (!target) m.in_place = true;
    return m;
}

struct Input {
    std::vector<Frame> frames; // frame 0, and frame 1 when there is one
    std::optional<std::string> ifd1_recipe;
    HostTags host;
};

Input read_input(const std::string& path) {
    MemFile m;
    m.data = read_file(path);
    TiffPtr t = open_mem(m, "r");
    Input in;
    in.frames.push_back(read_frame(t.get(), m));
    in.host = read_host_tags(t.get());
    if (TIFFReadDirectory(t.get())) {
        char* text = nullptr;
        if (TIFFGetField(t.get(), CUSTOM_TAG_ID, &text) && text) in.ifd1_recipe = std::string(text);
        // Frame 1 is the source only when it is an earlier edit's; then it must be whole.
        if (in.ifd1_recipe) in.frames.push_back(read_frame(t.get(), m));
        // The image's profile lives with frame 0; a reopened source keeps it.
        if (in.frames.size() == 2 && in.frames[1].icc.empty()) in.frames[1].icc = in.frames[0].icc;
    }
    return in;
}

// Writes path, making sure its modification time moves even when the clock's tick is
// coarser than the time since the last write; well back when asked (10^12 units: over
// a quarter of an hour on POSIX, a day on Windows).
void save(const std::string& path, const std::string& bytes, bool backdate) {
    std::optional<std::int64_t> before;
    if (is_file(path)) before = file_status(path).mtime;
    write_file(path, bytes);
    if (before && backdate)
        set_mtime(path, *before - 1000000000000);
    else if (before && file_status(path).mtime == *before)
        set_mtime(path, *before + 1);
}

double hold_seconds() {
    auto v = get_env("NIK_STANDIN_HOLD_SECONDS");
    if (!v) return 2;
    try {
        return std::max(0.0, std::stod(*v));
    } catch (const std::exception&) {
        throw StandinError("NIK_STANDIN_HOLD_SECONDS is not a number: " + *v);
    }
}

// Removes a signal file the other side may still have open for a moment (on Windows a
// deletion then meets a sharing violation): tried again until it goes.
void remove_signal_file(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        try {
            remove_file(path);
            return;
        } catch (const SystemError&) {
            if (std::chrono::steady_clock::now() >= deadline) throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Keeps the files open (on Windows without sharing) for the given time, or until the
// release file appears; the marker file, when named, is made once they are all held.
// The holder of hold_after_exit lets others read, as an indexer does: only renames and
// deletions meet the lock.
void hold_files(const std::vector<std::string>& files, double seconds,
                const std::string& marker = "") {
    const std::string release = get_env("NIK_STANDIN_RELEASE").value_or("");
    {
        std::vector<std::unique_ptr<ExclusiveHold>> holds;
        for (const std::string& p : files)
            holds.push_back(std::make_unique<ExclusiveHold>(p, !marker.empty()));
        if (!marker.empty()) write_file(marker, "");
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        if (release.empty()) std::this_thread::sleep_until(end);
        while (!release.empty() && !is_file(release) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!release.empty() && is_file(release)) remove_signal_file(release);
}

void append_log(const std::string& lines) {
    auto log_path = get_env("NIK_STANDIN_LOG");
    if (!log_path || log_path->empty()) return;
    std::ofstream out(to_fs(*log_path), std::ios::binary | std::ios::app);
    out << lines;
    if (!out.flush()) throw StandinError("cannot append to the log " + *log_path);
}

int run(const std::vector<std::string>& args) {
    if (args.size() != 2)
        throw StandinError("expected exactly one argument, got " + std::to_string(args.size() - 1));
    const std::string& tiff = args[1];
    const std::string plugin = plugin_of_program(args[0]);
    const Mode mode = parse_mode(get_env("NIK_STANDIN_MODE").value_or(""));

    std::string log = "run plugin=" + ombrant::quoted(plugin) +
                      " mode=" + ombrant::quoted(get_env("NIK_STANDIN_MODE").value_or("")) + "\n";
    log += "argc=" + std::to_string(args.size()) + "\n";
    for (size_t i = 0; i < args.size(); ++i)
        log += "argv[" + std::to_string(i) + "]=" + ombrant::quoted(args[i]) + "\n";

    Input in;
    try {
        in = read_input(tiff);
    } catch (...) {
        append_log(log + "input=unreadable\n");
        throw;
    }
    const Frame& source = in.frames.back();
    log += "recipe=" + (in.ifd1_recipe ? ombrant::quoted(*in.ifd1_recipe) : std::string("none")) +
           "\n";
    log += "source=frame" + std::to_string(in.frames.size() - 1) + " " +
           std::to_string(source.width) + "x" + std::to_string(source.height) + "\n";

    std::vector<std::string> saved;
    if (mode.remove) {
        remove_file(tiff);
        log += "removed=" + ombrant::quoted(tiff) + "\n";
    } else if (mode.in_place || mode.export_file) {
        std::optional<std::string> recipe;
        if (mode.non_json)
            recipe = plugin + " recipe (not JSON)\nstrength: 50";
        else if (!mode.no_tag)
            recipe = make_recipe(plugin, in.ifd1_recipe);
        MemFile out;
        {
            TiffPtr t = open_mem(out, "w");
            write_frame(t.get(), out, inverted(source), std::nullopt, &in.host);
            write_frame(t.get(), out, source, recipe);
        }
        if (!out.errors.empty()) throw StandinError("cannot write the TIFF (" + out.errors + ")");
        if (mode.export_file) saved.push_back(export_path(tiff));
        if (mode.in_place) saved.push_back(tiff);
        for (const std::string& p : saved) {
            save(p, mode.cut_short ? out.data.substr(0, out.data.size() / 2) : out.data,
                 mode.backdate);
            log += "saved=" + ombrant::quoted(p) + "\n";
        }
    }
    append_log(log);

    if (mode.hold && !saved.empty()) hold_files(saved, hold_seconds());
    if (mode.hold_after_exit && !saved.empty()) {
        // The holder tells it has the files by creating the marker; only then may the
        // plug-in end, or Ombrant could get to the files first.
        std::string marker = make_temp_file("nik-standin-hold-", ".marker");
        remove_file(marker);
        std::vector<std::string> holder = {args[0], "--hold", std::to_string(hold_seconds()),
                                           marker};
        holder.insert(holder.end(), saved.begin(), saved.end());
        start_detached(holder);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!is_file(marker) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!is_file(marker)) throw StandinError("the holder did not start");
        remove_signal_file(marker);
    }
    if (mode.cut_short) return 3;
    return mode.fail_after_save ? 1 : 0;
}

// The holder started by hold_after_exit: --hold SECONDS MARKER FILE...
int run_holder(const std::vector<std::string>& args) {
    if (args.size() < 5) throw StandinError("--hold SECONDS MARKER FILE...");
    std::vector<std::string> files(args.begin() + 4, args.end());
    hold_files(files, std::stod(args[2]), args[3]);
    return 0;
}

} // namespace
} // namespace ombrant

int main(int argc, char** argv) {
    try {
        ombrant::register_recipe_tag();
        std::vector<std::string> args = ombrant::program_arguments(argc, argv);
        if (args.size() > 1 && args[1] == "--hold") return ombrant::run_holder(args);
        return ombrant::run(args);
    } catch (const std::exception& e) {
        std::cerr << "nik_standin: " << e.what() << "\n";
        return 2;
    }
}
