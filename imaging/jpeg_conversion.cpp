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
#include <optional>
#include <stop_token>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include <jerror.h>

#include "imaging/exiftool.h"
#include "imaging/jpeg_bands.h"
#include "imaging/jpeg_conversion_detail.h"
#include "imaging/recipe_in_jpeg.h"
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

namespace detail {
unsigned jpeg_conversion_threads = 0;
bool jpeg_worker_start_fails = false;
} // namespace detail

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

void keep_lcms_error(cmsContext ctx, cmsUInt32Number, const char* text) {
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

// What every band is made with: the colour transform, and what the first band's header
// carries besides the image.
struct BandPlan {
    LcmsMessages messages;
    ContextPtr context;
    TransformPtr transform; // empty: no colour management
    std::string embed;      // the profile written into the JPEG, if any
    // The recipe's APP15 segments, which the first band's header carries as the profile.
    std::vector<std::string> recipe_segments;
};

std::string lcms_reason(LcmsMessages& m) {
    std::lock_guard<std::mutex> g(m.lock);
    return m.text.empty() ? "no reason given by LittleCMS" : m.text;
}

std::string serialised_profile(cmsHPROFILE profile, LcmsMessages& messages) {
    cmsUInt32Number size = 0;
    std::string bytes;
    if (cmsSaveProfileToMem(profile, nullptr, &size) && size != 0) {
        bytes.resize(size);
        if (cmsSaveProfileToMem(profile, bytes.data(), &size)) {
            bytes.resize(size);
            return bytes;
        }
    }
    throw ColorProfileError("Cannot serialise the sRGB profile (" + lcms_reason(messages) + ")");
}

void plan_srgb(BandPlan& plan, const std::string& icc, PixelModel model) {
    plan.context.reset(cmsCreateContext(nullptr, &plan.messages));
    if (!plan.context) throw ColorProfileError("Cannot start LittleCMS");
    cmsContext ctx = static_cast<cmsContext>(plan.context.get());
    cmsSetLogErrorHandlerTHR(ctx, keep_lcms_error);
    ProfilePtr in(
        cmsOpenProfileFromMemTHR(ctx, icc.data(), static_cast<cmsUInt32Number>(icc.size())));
    if (!in)
        throw ColorProfileError("Cannot read the TIFF's ICC profile (" +
                                lcms_reason(plan.messages) + ")");
    ProfilePtr srgb(cmsCreate_sRGBProfileTHR(ctx));
    if (!srgb)
        throw ColorProfileError("Cannot create the sRGB profile (" + lcms_reason(plan.messages) +
                                ")");
    cmsUInt32Number in_format = model == PixelModel::grey   ? TYPE_GRAY_8
                                : model == PixelModel::cmyk ? TYPE_CMYK_8
                                                            : TYPE_RGB_8;
    plan.transform.reset(cmsCreateTransformTHR(ctx, in.get(), in_format, srgb.get(), TYPE_RGB_8,
                                               INTENT_PERCEPTUAL, 0));
    if (!plan.transform)
        throw ColorProfileError("Cannot convert the TIFF's colours to sRGB with its ICC profile (" +
                                lcms_reason(plan.messages) + ")");
    plan.embed = serialised_profile(srgb.get(), plan.messages);
}

// The data colour space of an ICC profile, from its header.
bool is_rgb_profile(const std::string& icc) {
    return icc.size() >= 20 && icc.compare(16, 4, "RGB ") == 0;
}

// Pixels of the frame's own model as RGB, without colour management.
void to_rgb(PixelModel model, const std::uint8_t* in, std::uint8_t* out, size_t pixels) {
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
// libjpeg: errors jump back to run_guarded, the one function that calls setjmp.

struct JpegErrorMgr {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jump_on_error(j_common_ptr c) {
    auto* e = reinterpret_cast<JpegErrorMgr*>(c->err);
    (*c->err->format_message)(c, e->message);
    std::longjmp(e->jump, 1);
}
void drop_message(j_common_ptr) {} // warnings are not printed

// Each band's JPEG is made in memory.
struct MemoryDest {
    jpeg_destination_mgr pub;
    std::string* out;
    JOCTET buffer[1 << 16];
};

void dest_init(j_compress_ptr c) {
    auto* d = reinterpret_cast<MemoryDest*>(c->dest);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = sizeof d->buffer;
}
boolean dest_empty(j_compress_ptr c) {
    auto* d = reinterpret_cast<MemoryDest*>(c->dest);
    d->out->append(reinterpret_cast<const char*>(d->buffer), sizeof d->buffer);
    dest_init(c);
    return TRUE;
}
void dest_term(j_compress_ptr c) {
    auto* d = reinterpret_cast<MemoryDest*>(c->dest);
    d->out->append(reinterpret_cast<const char*>(d->buffer),
                   sizeof d->buffer - d->pub.free_in_buffer);
}

// libjpeg's compressor with what it encodes a band from; plain data only, as libjpeg's
// jumps may skip it. Each worker has one and encodes each of its bands as a JPEG.
struct BandEncoder {
    jpeg_compress_struct cinfo;
    JpegErrorMgr err;
    MemoryDest dest;
    std::uint32_t width;
    int quality;
    const JOCTET* icc; // written into the first band's JPEG only, as the recipe's segments
    unsigned icc_size;
    const std::string* segments;
    size_t segment_count;
    JSAMPROW* rows;
    JDIMENSION row_count;
    bool created;
};

void create_compressor(BandEncoder* e) {
    jpeg_create_compress(&e->cinfo);
    e->created = true;
    e->dest.pub.init_destination = dest_init;
    e->dest.pub.empty_output_buffer = dest_empty;
    e->dest.pub.term_destination = dest_term;
    e->cinfo.dest = &e->dest.pub;
}
void compress_band(BandEncoder* e) {
    e->cinfo.image_width = e->width;
    e->cinfo.image_height = e->row_count;
    e->cinfo.input_components = 3;
    e->cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&e->cinfo);
    jpeg_set_quality(&e->cinfo, e->quality, TRUE);
    jpeg_start_compress(&e->cinfo, TRUE);
    if (e->icc_size) jpeg_write_icc_profile(&e->cinfo, e->icc, e->icc_size);
    for (size_t i = 0; i < e->segment_count; ++i)
        jpeg_write_marker(&e->cinfo, JPEG_APP0 + 15,
                          reinterpret_cast<const JOCTET*>(e->segments[i].data()),
                          static_cast<unsigned>(e->segments[i].size()));
    JDIMENSION done = 0;
    while (done < e->row_count)
        done += jpeg_write_scanlines(&e->cinfo, e->rows + done, e->row_count - done);
    jpeg_finish_compress(&e->cinfo);
}

// Runs one step; false when libjpeg reported an error (its text in e->err.message). It
// owns no C++ objects, so the jump skips no destructor.
bool run_guarded(BandEncoder* e, void (*step)(BandEncoder*)) {
    if (setjmp(e->err.jump)) return false;
    step(e);
    return true;
}

struct BandEncoderFree {
    void operator()(BandEncoder* e) const {
        if (e->created) jpeg_destroy_compress(&e->cinfo);
        delete e;
    }
};
using BandEncoderPtr = std::unique_ptr<BandEncoder, BandEncoderFree>;

BandEncoderPtr make_band_encoder(std::uint32_t width, int quality) {
    BandEncoderPtr e(new BandEncoder{});
    e->cinfo.err = jpeg_std_error(&e->err.pub);
    e->err.pub.error_exit = jump_on_error;
    e->err.pub.output_message = drop_message;
    e->width = width;
    e->quality = quality;
    if (!run_guarded(e.get(), create_compressor))
        throw JpegError(std::string("Cannot write the JPEG (") + e->err.message + ")");
    return e;
}

// ---------------------------------------------------------------------------------------
// One band from the TIFF to a band of the JPEG: read, put into RGB, encode, and read
// back as the joining needs it.

class BandMaker {
  public:
    BandMaker(EightBitFrameReader& reader, int quality)
        : reader_(reader), encoder_(make_band_encoder(reader.layout.width, quality)) {
        const Frame8Layout& l = reader.layout;
        samples_.resize(static_cast<size_t>(l.band_rows) * l.width * l.channels);
        rgb_.resize(static_cast<size_t>(l.band_rows) * l.width * 3);
        rows_.resize(l.band_rows);
        for (std::uint32_t y = 0; y < l.band_rows; ++y)
            rows_[y] = rgb_.data() + static_cast<size_t>(y) * l.width * 3;
        encoder_->rows = rows_.data();
        encoder_->dest.out = &encoded_;
    }

    // The samples of band b, read ahead of the colour plan, which may still be in the making.
    std::uint32_t read(std::uint32_t b) { return read_band8(reader_, b, samples_.data()); }

    // The band read last, the band b, through plan.
    JpegBand encode(std::uint32_t b, std::uint32_t count, const BandPlan& plan) {
        const size_t pixels = static_cast<size_t>(count) * reader_.layout.width;
        if (plan.transform)
            cmsDoTransform(plan.transform.get(), samples_.data(), rgb_.data(),
                           static_cast<cmsUInt32Number>(pixels));
        else
            to_rgb(reader_.layout.model, samples_.data(), rgb_.data(), pixels);
        encoded_.clear();
        encoder_->row_count = count;
        encoder_->icc = b == 0 ? reinterpret_cast<const JOCTET*>(plan.embed.data()) : nullptr;
        encoder_->icc_size = b == 0 ? static_cast<unsigned>(plan.embed.size()) : 0;
        encoder_->segments = plan.recipe_segments.data();
        encoder_->segment_count = b == 0 ? plan.recipe_segments.size() : 0;
        if (!run_guarded(encoder_.get(), compress_band))
            throw JpegError(std::string("Cannot write the JPEG (") + encoder_->err.message + ")");
        return read_jpeg_band(encoded_, band_reader_);
    }

  private:
    EightBitFrameReader& reader_;
    BandEncoderPtr encoder_;
    std::vector<std::uint8_t> samples_, rgb_;
    std::vector<JSAMPROW> rows_;
    std::string encoded_;
    JpegBandReader band_reader_;
};

// ---------------------------------------------------------------------------------------
// Workers make bands in any order, a few ahead of the join at most; the joining thread
// takes them in order. A worker's wait ends on a stop request through wake(), which the
// one who stops the workers calls: no stop callback, whose end the MinGW runtime can wait
// for without end.

class BandQueue {
  public:
    BandQueue(std::uint32_t bands, size_t ahead) : bands_(bands), slots_(ahead) {}

    // The next band to make; none once every band is taken or on stop.
    std::optional<std::uint32_t> next(std::stop_token stop) {
        std::unique_lock<std::mutex> g(lock_);
        changed_.wait(g, [&] {
            return stop.stop_requested() || next_ >= bands_ || next_ < joined_ + slots_.size();
        });
        if (stop.stop_requested() || next_ >= bands_ || failure_) return std::nullopt;
        return next_++;
    }
    // The colour plan, once it is made; null on stop.
    const BandPlan* plan(std::stop_token stop) {
        std::unique_lock<std::mutex> g(lock_);
        changed_.wait(g, [&] { return stop.stop_requested() || plan_ != nullptr; });
        return stop.stop_requested() ? nullptr : plan_;
    }
    // Has every waiting worker look at its stop token again.
    void wake() {
        update([] {});
    }
    void set_plan(const BandPlan& plan) {
        update([&] { plan_ = &plan; });
    }
    void put(std::uint32_t b, JpegBand band) {
        update([&] { slots_[b % slots_.size()] = {std::move(band), true}; });
    }
    void fail(std::exception_ptr e) {
        update([&] {
            if (!failure_) failure_ = std::move(e);
        });
    }
    // Band b, the next one to join, once it is made; a worker's failure is thrown here.
    JpegBand take(std::uint32_t b) {
        std::unique_lock<std::mutex> g(lock_);
        auto& slot = slots_[b % slots_.size()];
        changed_.wait(g, [&] { return failure_ || slot.ready; });
        if (failure_) std::rethrow_exception(failure_);
        JpegBand band = std::move(slot.band);
        slot = {};
        ++joined_;
        changed_.notify_all();
        return band;
    }

  private:
    template <class F> void update(F change) {
        std::lock_guard<std::mutex> g(lock_);
        change();
        changed_.notify_all();
    }
    std::mutex lock_;
    std::condition_variable changed_;
    const std::uint32_t bands_;
    std::uint32_t next_ = 0, joined_ = 0;
    struct Slot {
        JpegBand band;
        bool ready = false;
    };
    std::vector<Slot> slots_; // band b in b % size, while it waits to be joined
    const BandPlan* plan_ = nullptr;
    std::exception_ptr failure_;
};

// A worker: given the reader of the first worker, else opening one of its own.
void make_bands(std::stop_token stop, BandQueue& queue, EightBitFrameReader* given,
                const std::string& path, int quality) {
    try {
        std::optional<EightBitFrameReader> own;
        if (!given) given = &own.emplace(open_frame8(path, BAND_ROWS, MCU_ROWS));
        BandMaker maker(*given, quality);
        const BandPlan* plan = nullptr;
        for (;;) {
            const std::optional<std::uint32_t> next = queue.next(stop);
            if (!next) return;
            const std::uint32_t b = *next;
            const std::uint32_t count = maker.read(b);
            if (!plan) plan = queue.plan(stop);
            if (!plan) return; // stopped before the plan was made
            queue.put(b, maker.encode(b, count, *plan));
        }
    } catch (...) {
        queue.fail(std::current_exception());
    }
}

// Worker threads, stopped all at once and waited for when it goes.
struct Workers {
    BandQueue& queue;
    std::vector<std::jthread> threads;
    ~Workers() {
        for (auto& t : threads)
            t.request_stop();
        queue.wake();
    }
};

// Starts up to n workers; fewer, or none, where the system has no thread to give.
void start_workers(Workers& w, unsigned n, BandQueue& queue, EightBitFrameReader& first,
                   const std::string& path, int quality) {
    try {
        for (unsigned i = 0; i < n; ++i) {
            if (detail::jpeg_worker_start_fails)
                throw std::system_error(
                    std::make_error_code(std::errc::resource_unavailable_try_again));
            w.threads.emplace_back(make_bands, std::ref(queue), i == 0 ? &first : nullptr,
                                   std::cref(path), quality);
        }
    } catch (const std::system_error&) {
        // the workers started do it all
    }
}

// The JPEG as it grows, written to a file as each band joins it.
struct JpegOutput {
    std::filebuf& file;
    const std::string& path;
    JpegJoin join;
    size_t written = 0;

    void add(const JpegBand& band) {
        join_jpeg_band(join, band);
        write_new_bytes();
    }
    void write_new_bytes() {
        const std::string& bytes = join.out.bytes();
        const auto n = static_cast<std::streamsize>(bytes.size() - written);
        if (file.sputn(bytes.data() + written, n) != n)
            throw JpegError("Cannot write the JPEG " + ombrant::quoted(path));
        written = bytes.size();
    }
};

unsigned worker_count(std::uint32_t bands) {
    // One worker per core this process may use: the joining thread mostly waits.
    unsigned n = detail::jpeg_conversion_threads ? detail::jpeg_conversion_threads : usable_cores();
    return std::min<unsigned>(std::clamp(n, 1u, 16u), bands);
}

// Every band on this thread, where no worker could be started.
void make_bands_here(EightBitFrameReader& first, const BandPlan& plan, int quality,
                     JpegOutput& out) {
    BandMaker maker(first, quality);
    for (std::uint32_t b = 0; b < first.layout.bands(); ++b)
        out.add(maker.encode(b, maker.read(b), plan));
}

// Encodes frame 0 into out; make_plan, when given, completes plan while the workers read
// their first bands.
void encode(EightBitFrameReader& first, const std::string& file_tiff, BandPlan& plan,
            const std::function<void(BandPlan&)>& make_plan, int quality, JpegOutput& out) {
    const std::uint32_t bands = first.layout.bands();
    const unsigned n = worker_count(bands);
    out.join.height = first.layout.height;
    BandQueue queue(bands, size_t{2} * n);
    Workers workers{queue, {}};
    start_workers(workers, n, queue, first, file_tiff, quality);
    if (make_plan) make_plan(plan);
    if (workers.threads.empty()) {
        make_bands_here(first, plan, quality, out);
    } else {
        queue.set_plan(plan);
        for (std::uint32_t b = 0; b < bands; ++b)
            out.add(queue.take(b));
    }
    finish_jpeg_join(out.join);
    out.write_new_bytes();
}

// A run of bytes of a JPEG.
struct Span {
    size_t at, size;
};

// Adds to part the segments of the JPEG up to and with its scan's header but the
// metadata ones (APPn and comments; an ICC profile counts as image), each with one 0xFF
// before its marker. Returns where the scan's data begin, or 0 with why in reason.
size_t image_segments(const unsigned char* b, size_t n, std::vector<Span>& part,
                      const char*& reason) {
    static const char ICC[] = "ICC_PROFILE";
    auto fail = [&](const char* why) {
        reason = why;
        return size_t{0};
    };
    for (size_t i = 2;;) {
        if (i >= n) return fail("cut short before the image data");
        if (b[i] != 0xFF) return fail("no marker where one belongs");
        while (i < n && b[i] == 0xFF) // fill bytes
            ++i;
        if (i >= n) return fail("cut short before the image data");
        const unsigned char marker = b[i++];
        if (marker == 0xD9) return fail("no image data");
        const size_t length = n - i < 2 ? 0 : static_cast<size_t>(b[i]) << 8 | b[i + 1];
        if (length < 2 || length > n - i) return fail("cut short before the image data");
        const bool icc = marker == 0xE2 && length >= 2 + sizeof ICC &&
                         std::memcmp(b + i + 2, ICC, sizeof ICC) == 0;
        const bool metadata = (marker >= 0xE0 && marker <= 0xEF && !icc) || marker == 0xFE;
        if (!metadata) part.push_back({i - 2, 2 + length}); // a fill byte or the marker's
        i += length;
        if (marker == 0xDA) return i; // start of scan
    }
}

// Where the entropy-coded data from b[i] on end, just past the end-of-image marker: a
// 0xFF in them is followed by a stuffed 0, a restart marker, more fill, or the end of
// the image. 0 with why in reason when they do not end.
size_t scan_end(const unsigned char* b, size_t n, size_t i, const char*& reason) {
    auto fail = [&](const char* why) {
        reason = why;
        return size_t{0};
    };
    for (;;) {
        const void* ff = std::memchr(b + i, 0xFF, n - i);
        if (!ff) return fail("cut short in the image data");
        i = static_cast<size_t>(static_cast<const unsigned char*>(ff) - b) + 1;
        if (i >= n) return fail("cut short in the image data");
        const unsigned char next = b[i];
        if (next == 0xD9) return i + 1;
        if (next != 0x00 && next != 0xFF && (next < 0xD0 || next > 0xD7))
            return fail("a marker inside the image data");
    }
}

// The part of a JPEG that makes its image, as the runs of its bytes that hold it: its
// image segments, then the scan up to and with the end-of-image marker; whatever follows
// that is left out. Returns why the file does not read that far, or nullptr. Runs, not a
// copy: the file may be tens of megabytes.
const char* image_part(std::string_view jpeg, std::vector<Span>& part) {
    const auto* b = reinterpret_cast<const unsigned char*>(jpeg.data());
    const size_t n = jpeg.size();
    part.clear();
    if (n < 2 || b[0] != 0xFF || b[1] != 0xD8) return "no start-of-image marker";
    part.push_back({0, 2});
    const char* reason = nullptr;
    const size_t scan = image_segments(b, n, part, reason);
    if (!scan) return reason;
    const size_t end = scan_end(b, n, scan, reason);
    if (!end) return reason;
    part.push_back({scan, end - scan});
    return nullptr;
}

// Whether the runs of a and those of b hold the same bytes, end to end.
bool same_bytes(std::string_view a, const std::vector<Span>& as, std::string_view b,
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

// Decides what the frame's colours go through and the profile the JPEG carries; returns
// the making of the sRGB transform, which takes a while, for the caller to run when it
// suits, or nothing when plan is complete.
std::function<void(BandPlan&)> plan_colours(BandPlan& plan, const std::string& icc,
                                            PixelModel model) {
    if (Settings.CONVERT_TO_SRGB && !icc.empty())
        return [&icc, model](BandPlan& p) { plan_srgb(p, icc, model); };
    if (Settings.CONVERT_TO_SRGB)
        logger.warning(
            "sRGB requested but the TIFF has no ICC profile: saving without conversion.");
    // The JPEG holds RGB: the grey or CMYK profile of a frame converted to RGB would
    // describe it wrongly.
    if (!icc.empty() && (model == PixelModel::rgb || is_rgb_profile(icc)))
        plan.embed = icc;
    else if (!icc.empty())
        logger.warning(
            "The TIFF's ICC profile does not describe RGB pixels: saving without a profile.");
    return {};
}

// Writes frame 0 of file_tiff as the JPEG at file_jpeg; returns its bytes.
std::string write_jpeg_image(const std::string& file_tiff, const std::string& file_jpeg,
                             int quality, std::string_view recipe) {
    std::string written;
    EightBitFrameReader first = open_frame8(file_tiff, BAND_ROWS, MCU_ROWS);
    const std::string icc = read_icc_profile(first.file);
    BandPlan plan;
    if (!recipe.empty()) plan.recipe_segments = recipe_segment_payloads(recipe);
    const auto make_plan = plan_colours(plan, icc, first.layout.model);
    // Written beside the JPEG and renamed over it once complete, so a failure never
    // leaves a cut-short JPEG under the final name.
    replace_file_via(
        file_jpeg,
        [&](const std::string& partial) {
            std::filebuf file;
            try {
                file = create_new_filebuf(partial);
            } catch (const SystemError& e) {
                throw JpegError("Cannot create the JPEG " + ombrant::quoted(partial) + " (" +
                                e.text + ")");
            }
            JpegOutput out{file, partial, {}};
            encode(first, file_tiff, plan, make_plan, quality, out);
            if (!file.close()) throw JpegError("Cannot write the JPEG " + ombrant::quoted(partial));
            written = std::move(out.join.out.bytes());
        },
        {}, rename_on_lock("JPEG replace"), Lasting::replaced_next);
    return written;
}

} // namespace

void verify_jpeg_image(const std::string& file_jpeg, const std::string& written,
                       std::string_view recipe) {
    const std::string what = "The JPEG " + ombrant::quoted(file_jpeg);
    std::vector<Span> ours, theirs;
    if (const char* reason = image_part(written, ours))
        throw JpegError("The JPEG as written does not read (" + std::string(reason) + ")");
    const std::string bytes = read_file(file_jpeg);
    if (bytes.empty()) throw JpegError(what + " is empty");
    if (const char* reason = image_part(bytes, theirs))
        throw JpegError(what + " does not read (" + std::string(reason) + ")");
    if (!same_bytes(written, ours, bytes, theirs))
        throw JpegError(what + " is damaged (its image is not the one written)");
    if (recipe.empty()) return;
    const RecipeInJpeg carried = find_recipe_segments(bytes);
    if (carried.state != RecipeInJpeg::State::whole || carried.recipe != recipe)
        throw JpegError(what + " lost the recipe it carried");
}

void converti_tiff_jpeg(const std::string& file_tiff, const std::string& file_jpeg,
                        const std::string& exiftool, std::string_view recipe) {
    logger.info("JPEG conversion (quality=%s, sRGB=%s): %s", Settings.JPEG_QUALITY,
                Settings.CONVERT_TO_SRGB, file_jpeg);
    const int quality = static_cast<int>(std::clamp<long long>(Settings.JPEG_QUALITY, 1, 100));
    if (recipe.size() > RECIPE_IN_JPEG_LIMIT) {
        logger.warning("Recipe too large to carry in the JPEG (%d bytes): kept in the sidecar "
                       "only.",
                       static_cast<long long>(recipe.size()));
        recipe = {};
    }
    // The TIFF is closed once the image is written, before ExifTool reads it.
    const std::string written = write_jpeg_image(file_tiff, file_jpeg, quality, recipe);
    run_exiftool_on(file_jpeg, exiftool_copy_to_jpeg_cmd(exiftool, file_tiff, file_jpeg));
    // ExifTool rewrites the JPEG in place: a copy that went wrong without saying so must
    // not pass for a result, since the TIFF is deleted next.
    verify_jpeg_image(file_jpeg, written, recipe);
}

} // namespace ombrant
