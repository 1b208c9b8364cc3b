#include "imaging/jpeg_conversion.h"

#include <algorithm>
#include <condition_variable>
#include <csetjmp>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
// lcms2.h uses the register keyword, which C++17 dropped, unless told not to.
#define CMS_NO_REGISTER_KEYWORD 1
#include <lcms2.h>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include <jerror.h>

#include "imaging/exiftool.h"
#include "imaging/jpeg_bands.h"
#include "imaging/tiff_io.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "settings/file_ops.h"
#include "settings/log.h"
#include "settings/settings_store.h"

namespace ombrant {

JpegError::JpegError(std::string text, std::source_location where)
    : Failure("JPEGError", std::move(text), where) {}
ColorProfileError::ColorProfileError(std::string text, std::source_location where)
    : Failure("ColorProfileError", std::move(text), where) {}

unsigned jpeg_conversion_threads = 0;

namespace {

constexpr std::uint32_t BAND_ROWS = 64;
// Every band but the last is a whole number of rows of 4:2:0 MCUs, as joining needs.
constexpr std::uint32_t MCU_ROWS = 16;

// ---------------------------------------------------------------------------------------
// LittleCMS: one context per conversion, whose error handler keeps the messages.

struct LcmsMessages {
    std::mutex lock;
    std::string text;
};

void _lcms_error(cmsContext ctx, cmsUInt32Number, const char* text) {
    auto* m = static_cast<LcmsMessages*>(cmsGetContextUserData(ctx));
    if (!m) return;
    std::lock_guard<std::mutex> g(m->lock);
    if (!m->text.empty()) m->text += "; ";
    m->text += text;
}

struct ContextFree {
    void operator()(void* c) const { cmsDeleteContext(static_cast<cmsContext>(c)); }
};
struct ProfileClose {
    void operator()(void* p) const { cmsCloseProfile(static_cast<cmsHPROFILE>(p)); }
};
struct TransformFree {
    void operator()(void* t) const { cmsDeleteTransform(static_cast<cmsHTRANSFORM>(t)); }
};
using ContextPtr = std::unique_ptr<void, ContextFree>;
using ProfilePtr = std::unique_ptr<void, ProfileClose>;
using TransformPtr = std::unique_ptr<void, TransformFree>;

struct ColourPlan {
    LcmsMessages messages;
    ContextPtr context;
    TransformPtr transform; // empty: no colour management
    std::string embed;      // the profile written into the JPEG, if any
};

std::string _lcms_reason(LcmsMessages& m) {
    std::lock_guard<std::mutex> g(m.lock);
    return m.text.empty() ? "no reason given by LittleCMS" : m.text;
}

void _plan_srgb(ColourPlan& plan, const std::string& icc, PixelModel model) {
    plan.context.reset(cmsCreateContext(nullptr, &plan.messages));
    if (!plan.context) throw ColorProfileError("Cannot start LittleCMS");
    cmsContext ctx = static_cast<cmsContext>(plan.context.get());
    cmsSetLogErrorHandlerTHR(ctx, _lcms_error);
    ProfilePtr in(
        cmsOpenProfileFromMemTHR(ctx, icc.data(), static_cast<cmsUInt32Number>(icc.size())));
    if (!in)
        throw ColorProfileError("Cannot read the TIFF's ICC profile (" +
                                _lcms_reason(plan.messages) + ")");
    ProfilePtr srgb(cmsCreate_sRGBProfileTHR(ctx));
    if (!srgb)
        throw ColorProfileError("Cannot create the sRGB profile (" + _lcms_reason(plan.messages) +
                                ")");
    cmsUInt32Number in_format = model == PixelModel::grey   ? TYPE_GRAY_8
                                : model == PixelModel::cmyk ? TYPE_CMYK_8
                                                            : TYPE_RGB_8;
    plan.transform.reset(cmsCreateTransformTHR(ctx, in.get(), in_format, srgb.get(), TYPE_RGB_8,
                                               INTENT_PERCEPTUAL, 0));
    if (!plan.transform)
        throw ColorProfileError("Cannot convert the TIFF's colours to sRGB with its ICC profile (" +
                                _lcms_reason(plan.messages) + ")");
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(srgb.get(), nullptr, &size) || size == 0)
        throw ColorProfileError("Cannot serialise the sRGB profile (" +
                                _lcms_reason(plan.messages) + ")");
    plan.embed.resize(size);
    if (!cmsSaveProfileToMem(srgb.get(), plan.embed.data(), &size))
        throw ColorProfileError("Cannot serialise the sRGB profile (" +
                                _lcms_reason(plan.messages) + ")");
    plan.embed.resize(size);
}

// The data colour space of an ICC profile, from its header.
bool _is_rgb_profile(const std::string& icc) {
    return icc.size() >= 20 && icc.compare(16, 4, "RGB ") == 0;
}

// Pixels of the frame's own model as RGB, without colour management.
void _to_rgb(PixelModel model, const std::uint8_t* in, std::uint8_t* out, size_t pixels) {
    switch (model) {
    case PixelModel::rgb:
        std::copy(in, in + pixels * 3, out);
        break;
    case PixelModel::grey:
        for (size_t i = 0; i < pixels; ++i)
            out[i * 3] = out[i * 3 + 1] = out[i * 3 + 2] = in[i];
        break;
    case PixelModel::cmyk:
        for (size_t i = 0; i < pixels; ++i) {
            unsigned k = 255u - in[i * 4 + 3];
            for (int c = 0; c < 3; ++c)
                out[i * 3 + c] =
                    static_cast<std::uint8_t>(((255u - in[i * 4 + c]) * k + 127u) / 255u);
        }
        break;
    }
}

// ---------------------------------------------------------------------------------------
// libjpeg: errors jump back to _jpeg_guarded, the one function that calls setjmp.

struct JpegErrorMgr {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void _jpeg_error_exit(j_common_ptr c) {
    auto* e = reinterpret_cast<JpegErrorMgr*>(c->err);
    (*c->err->format_message)(c, e->message);
    std::longjmp(e->jump, 1);
}
void _jpeg_output_message(j_common_ptr) {} // warnings are not printed

// Each band's JPEG is made in memory.
struct MemoryDest {
    jpeg_destination_mgr pub;
    std::string* out;
    JOCTET buffer[1 << 16];
};

void _dest_init(j_compress_ptr c) {
    auto* d = reinterpret_cast<MemoryDest*>(c->dest);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = sizeof d->buffer;
}
boolean _dest_empty(j_compress_ptr c) {
    auto* d = reinterpret_cast<MemoryDest*>(c->dest);
    d->out->append(reinterpret_cast<const char*>(d->buffer), sizeof d->buffer);
    _dest_init(c);
    return TRUE;
}
void _dest_term(j_compress_ptr c) {
    auto* d = reinterpret_cast<MemoryDest*>(c->dest);
    d->out->append(reinterpret_cast<const char*>(d->buffer),
                   sizeof d->buffer - d->pub.free_in_buffer);
}

// What the libjpeg steps below work on; plain data only. One per worker, which encodes
// each of its bands as a JPEG of its own.
struct JpegJob {
    jpeg_compress_struct cinfo;
    JpegErrorMgr err;
    MemoryDest dest;
    std::uint32_t width;
    int quality;
    const JOCTET* icc; // written into the first band's JPEG only
    unsigned icc_size;
    JSAMPROW* rows;
    JDIMENSION row_count;
    bool created;
};

void _step_create(JpegJob* j) {
    jpeg_create_compress(&j->cinfo);
    j->created = true;
    j->dest.pub.init_destination = _dest_init;
    j->dest.pub.empty_output_buffer = _dest_empty;
    j->dest.pub.term_destination = _dest_term;
    j->cinfo.dest = &j->dest.pub;
}
void _step_band(JpegJob* j) {
    j->cinfo.image_width = j->width;
    j->cinfo.image_height = j->row_count;
    j->cinfo.input_components = 3;
    j->cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&j->cinfo);
    jpeg_set_quality(&j->cinfo, j->quality, TRUE);
    jpeg_start_compress(&j->cinfo, TRUE);
    if (j->icc_size) jpeg_write_icc_profile(&j->cinfo, j->icc, j->icc_size);
    JDIMENSION done = 0;
    while (done < j->row_count)
        done += jpeg_write_scanlines(&j->cinfo, j->rows + done, j->row_count - done);
    jpeg_finish_compress(&j->cinfo);
}

// Runs one step; false when libjpeg reported an error (its text in j->err.message). It
// owns no C++ objects, so the jump skips no destructor.
bool _jpeg_guarded(JpegJob* j, void (*step)(JpegJob*)) {
    if (setjmp(j->err.jump)) return false;
    step(j);
    return true;
}

struct JpegJobFree {
    void operator()(JpegJob* j) const {
        if (j->created) jpeg_destroy_compress(&j->cinfo);
        delete j;
    }
};

// A band encoder for frames of width pixels.
std::unique_ptr<JpegJob, JpegJobFree> _band_encoder(std::uint32_t width, int quality) {
    std::unique_ptr<JpegJob, JpegJobFree> job(new JpegJob{});
    job->cinfo.err = jpeg_std_error(&job->err.pub);
    job->err.pub.error_exit = _jpeg_error_exit;
    job->err.pub.output_message = _jpeg_output_message;
    job->width = width;
    job->quality = quality;
    if (!_jpeg_guarded(job.get(), _step_create))
        throw JpegError(std::string("Cannot write the JPEG (") + job->err.message + ")");
    return job;
}

// ---------------------------------------------------------------------------------------
// The pipeline: workers decode, colour and encode bands in any order; this thread joins
// them in order from a ring of slots and writes the JPEG as it grows.

struct Slot {
    JpegBand jpeg;
    std::uint32_t band = 0;
    bool ready = false;
};

struct Pipeline {
    std::mutex lock;
    std::condition_variable changed;
    const ColourPlan* plan = nullptr; // set once it is made, while the first bands are read
    std::vector<Slot> slots;
    std::uint32_t bands = 0, next_band = 0, joined = 0;
    bool stop = false;
    std::exception_ptr failure;
};

void _worker(Pipeline& p, Frame8Reader* given, const std::string& path, int quality) {
    try {
        std::unique_ptr<Frame8Reader> own;
        Frame8Reader* r = given;
        if (!r) {
            own = std::make_unique<Frame8Reader>(open_frame8(path, BAND_ROWS, MCU_ROWS));
            r = own.get();
        }
        const Frame8Layout& l = r->layout;
        std::vector<std::uint8_t> samples(static_cast<size_t>(l.band_rows) * l.width * l.channels);
        std::vector<std::uint8_t> rgb(static_cast<size_t>(l.band_rows) * l.width * 3);
        std::vector<JSAMPROW> rows(l.band_rows);
        for (std::uint32_t y = 0; y < l.band_rows; ++y)
            rows[y] = rgb.data() + static_cast<size_t>(y) * l.width * 3;
        auto job = _band_encoder(l.width, quality);
        job->rows = rows.data();
        std::string encoded;
        job->dest.out = &encoded;
        JpegBandReader reader;
        const ColourPlan* plan = nullptr;
        for (;;) {
            std::uint32_t b;
            {
                std::unique_lock<std::mutex> g(p.lock);
                p.changed.wait(g, [&] {
                    return p.stop || p.next_band >= p.bands ||
                           p.next_band < p.joined + p.slots.size();
                });
                if (p.stop || p.next_band >= p.bands) return;
                b = p.next_band++;
            }
            std::uint32_t count = read_band8(*r, b, samples.data());
            if (!plan) {
                std::unique_lock<std::mutex> g(p.lock);
                p.changed.wait(g, [&] { return p.stop || p.plan; });
                if (p.stop) return;
                plan = p.plan;
            }
            size_t pixels = static_cast<size_t>(count) * l.width;
            if (plan->transform)
                cmsDoTransform(plan->transform.get(), samples.data(), rgb.data(),
                               static_cast<cmsUInt32Number>(pixels));
            else
                _to_rgb(l.model, samples.data(), rgb.data(), pixels);
            encoded.clear();
            job->row_count = count;
            job->icc = b == 0 ? reinterpret_cast<const JOCTET*>(plan->embed.data()) : nullptr;
            job->icc_size = b == 0 ? static_cast<unsigned>(plan->embed.size()) : 0;
            if (!_jpeg_guarded(job.get(), _step_band))
                throw JpegError(std::string("Cannot write the JPEG (") + job->err.message + ")");
            JpegBand band = read_jpeg_band(encoded, reader);
            Slot& s = p.slots[b % p.slots.size()]; // free: band b - slots was joined
            std::lock_guard<std::mutex> g(p.lock);
            s.jpeg = std::move(band);
            s.band = b;
            s.ready = true;
            p.changed.notify_all();
        }
    } catch (...) {
        std::lock_guard<std::mutex> g(p.lock);
        if (!p.failure) p.failure = std::current_exception();
        p.stop = true;
        p.changed.notify_all();
    }
}

struct Workers {
    Pipeline& p;
    std::vector<std::thread> threads;
    ~Workers() {
        {
            std::lock_guard<std::mutex> g(p.lock);
            p.stop = true;
            p.changed.notify_all();
        }
        for (auto& t : threads)
            t.join();
    }
};

// The bytes of the JPEG from done on, written to out, which is the file at path.
void _write(std::filebuf& out, const std::string& path, const std::string& bytes, size_t& done) {
    const auto n = static_cast<std::streamsize>(bytes.size() - done);
    if (out.sputn(bytes.data() + done, n) != n)
        throw JpegError("Cannot write the JPEG " + ombrant::quoted(path));
    done = bytes.size();
}

// make_plan, when given, completes plan while the workers read their first bands.
void _encode(Frame8Reader& first, const std::string& file_tiff, ColourPlan& plan,
             const std::function<void(ColourPlan&)>& make_plan, int quality, std::filebuf& out,
             const std::string& out_path, std::string& written) {
    const Frame8Layout layout = first.layout;
    Pipeline p;
    p.bands = layout.bands();
    // One worker per core this process may use: this thread mostly waits.
    unsigned n = jpeg_conversion_threads ? jpeg_conversion_threads : usable_cores();
    n = std::clamp(n, 1u, 16u);
    n = std::min<unsigned>(n, p.bands);
    p.slots.resize(2 * n);
    JpegJoin join;
    join.height = layout.height;
    size_t done = 0;
    {
        Workers workers{p, {}};
        for (unsigned i = 0; i < n; ++i)
            workers.threads.emplace_back(_worker, std::ref(p), i == 0 ? &first : nullptr,
                                         std::cref(file_tiff), quality);
        if (make_plan) make_plan(plan);
        {
            std::lock_guard<std::mutex> g(p.lock);
            p.plan = &plan;
            p.changed.notify_all();
        }
        for (std::uint32_t b = 0; b < p.bands; ++b) {
            Slot& s = p.slots[b % p.slots.size()];
            {
                std::unique_lock<std::mutex> g(p.lock);
                p.changed.wait(g, [&] { return p.failure || (s.ready && s.band == b); });
                if (p.failure) std::rethrow_exception(p.failure);
            }
            join_jpeg_band(join, s.jpeg);
            s.jpeg = {};
            {
                std::lock_guard<std::mutex> g(p.lock);
                s.ready = false;
                ++p.joined;
                p.changed.notify_all();
            }
            _write(out, out_path, join.out, done);
        }
    }
    finish_jpeg_join(join);
    _write(out, out_path, join.out, done);
    written = std::move(join.out);
}

// A run of bytes of a JPEG.
struct Span {
    size_t at, size;
};

// The part of a JPEG that makes its image, as the runs of its bytes that hold it: every
// segment up to the scan but the metadata ones (APPn and comments; an ICC profile counts
// as image), each with one 0xFF before its marker, then the scan up to and with the
// end-of-image marker; whatever follows that is left out. Returns why the file does not
// read that far, or nullptr. Runs, not a copy: the file may be tens of megabytes.
const char* _image_part(std::string_view jpeg, std::vector<Span>& part) {
    const auto* b = reinterpret_cast<const unsigned char*>(jpeg.data());
    const size_t n = jpeg.size();
    part.clear();
    if (n < 2 || b[0] != 0xFF || b[1] != 0xD8) return "no start-of-image marker";
    part.push_back({0, 2});
    size_t i = 2;
    for (;;) {
        if (i >= n) return "cut short before the image data";
        if (b[i] != 0xFF) return "no marker where one belongs";
        while (i < n && b[i] == 0xFF) // fill bytes
            ++i;
        if (i >= n) return "cut short before the image data";
        const unsigned char marker = b[i++];
        if (marker == 0xD9) return "no image data";
        if (n - i < 2) return "cut short before the image data";
        const size_t length = static_cast<size_t>(b[i]) << 8 | b[i + 1];
        if (length < 2 || length > n - i) return "cut short before the image data";
        static const char ICC[] = "ICC_PROFILE";
        const bool icc = marker == 0xE2 && length >= 2 + sizeof ICC &&
                         std::memcmp(b + i + 2, ICC, sizeof ICC) == 0;
        const bool metadata = (marker >= 0xE0 && marker <= 0xEF && !icc) || marker == 0xFE;
        if (!metadata) part.push_back({i - 2, 2 + length}); // a fill byte or the marker's
        i += length;
        if (marker == 0xDA) break; // start of scan
    }
    // The entropy-coded data: a 0xFF in it is followed by a stuffed 0, a restart marker,
    // more fill, or the end of the image.
    const size_t scan = i;
    for (;;) {
        const void* ff = std::memchr(b + i, 0xFF, n - i);
        if (!ff) return "cut short in the image data";
        i = static_cast<size_t>(static_cast<const unsigned char*>(ff) - b) + 1;
        if (i >= n) return "cut short in the image data";
        const unsigned char next = b[i];
        if (next == 0xD9) break;
        if (next != 0x00 && next != 0xFF && (next < 0xD0 || next > 0xD7))
            return "a marker inside the image data";
    }
    part.push_back({scan, i + 1 - scan});
    return nullptr;
}

// Whether the runs of a and those of b hold the same bytes, end to end.
bool _same_bytes(std::string_view a, const std::vector<Span>& as, std::string_view b,
                 const std::vector<Span>& bs) {
    size_t ai = 0, bi = 0, ao = 0, bo = 0; // the run in each, and how far into it
    for (;;) {
        while (ai < as.size() && ao == as[ai].size) {
            ++ai;
            ao = 0;
        }
        while (bi < bs.size() && bo == bs[bi].size) {
            ++bi;
            bo = 0;
        }
        if (ai == as.size() || bi == bs.size()) return ai == as.size() && bi == bs.size();
        const size_t k = std::min(as[ai].size - ao, bs[bi].size - bo);
        if (std::memcmp(a.data() + as[ai].at + ao, b.data() + bs[bi].at + bo, k) != 0) return false;
        ao += k;
        bo += k;
    }
}

} // namespace

void verifica_jpeg(const std::string& file_jpeg, const std::string& written) {
    const std::string what = "The JPEG " + ombrant::quoted(file_jpeg);
    std::vector<Span> ours, theirs;
    if (const char* reason = _image_part(written, ours))
        throw JpegError("The JPEG as written does not read (" + std::string(reason) + ")");
    const std::string bytes = read_file(file_jpeg);
    if (bytes.empty()) throw JpegError(what + " is empty");
    if (const char* reason = _image_part(bytes, theirs))
        throw JpegError(what + " does not read (" + std::string(reason) + ")");
    if (!_same_bytes(written, ours, bytes, theirs))
        throw JpegError(what + " is damaged (its image is not the one written)");
}

void converti_tiff_jpeg(const std::string& file_tiff, const std::string& file_jpeg,
                        const std::string& exiftool, const std::function<void()>& image_written) {
    logger.info("JPEG conversion (quality=%s, sRGB=%s): %s", Settings.JPEG_QUALITY,
                Settings.CONVERT_TO_SRGB, file_jpeg);
    const int quality = static_cast<int>(std::clamp<long long>(Settings.JPEG_QUALITY, 1, 100));
    std::string written; // the JPEG as the encoder wrote it
    {
        Frame8Reader first = open_frame8(file_tiff, BAND_ROWS, MCU_ROWS);
        const std::string icc = read_icc_profile(first.file);
        ColourPlan plan;
        std::function<void(ColourPlan&)> make_plan; // the colour transform takes a while
        if (Settings.CONVERT_TO_SRGB && !icc.empty()) {
            make_plan = [&icc, model = first.layout.model](ColourPlan& p) {
                _plan_srgb(p, icc, model);
            };
        } else {
            if (Settings.CONVERT_TO_SRGB)
                logger.warning(
                    "sRGB requested but the TIFF has no ICC profile: saving without conversion.");
            // The JPEG holds RGB: the grey or CMYK profile of a frame converted to RGB
            // would describe it wrongly.
            if (!icc.empty() && (first.layout.model == PixelModel::rgb || _is_rgb_profile(icc)))
                plan.embed = icc;
            else if (!icc.empty())
                logger.warning("The TIFF's ICC profile does not describe RGB pixels: saving "
                               "without a profile.");
        }

        // Written beside the JPEG and renamed over it once complete, so a failure never
        // leaves a cut-short JPEG under the final name.
        replace_file_via(
            file_jpeg,
            [&](const std::string& partial) {
                std::filebuf out;
                try {
                    out = create_new_filebuf(partial);
                } catch (const SystemError& e) {
                    throw JpegError("Cannot create the JPEG " + ombrant::quoted(partial) + " (" +
                                    e.text + ")");
                }
                _encode(first, file_tiff, plan, make_plan, quality, out, partial, written);
                if (!out.close())
                    throw JpegError("Cannot write the JPEG " + ombrant::quoted(partial));
            },
            {}, rename_on_lock("JPEG replace"));
    } // the TIFF is closed here, before ExifTool reads it
    if (image_written) image_written();
    run_exiftool_on(file_jpeg, exiftool_copy_to_jpeg_cmd(exiftool, file_tiff, file_jpeg));
    // ExifTool rewrites the JPEG in place: a copy that went wrong without saying so must
    // not pass for a result, since the TIFF is deleted next.
    verifica_jpeg(file_jpeg, written);
}

} // namespace ombrant
