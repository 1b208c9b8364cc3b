#include <functional>
#include <gtest/gtest.h>
#include <limits>

#include <tiffio.h>

#include "imaging/exiftool.h"
#include "imaging/json.h"
#include "imaging/recipe_tag.h"
#include "imaging/tiff_io.h"
#include "platform/files.h"
#include "platform/files_detail.h"
#include "tests/fixtures/raw_tiff.h"
#include "tests/fixtures/support.h"
#include "tests/fixtures/tiff_fixtures.h"

namespace ombrant {
namespace {

using testing::DecodedFrame;
using testing::TempDir;
using testing::TiffFixture;

struct CopyCase {
    const char* name;
    TiffFixture fixture;
};

TiffFixture with(std::function<void(TiffFixture&)> change) {
    TiffFixture f;
    change(f);
    return f;
}

const CopyCase COPY_CASES[] = {
    {"16-bit RGB, LZW with predictor", TiffFixture{}},
    {"16-bit RGB, Deflate with predictor", TiffFixture{.compression = COMPRESSION_ADOBE_DEFLATE}},
    {"16-bit RGB, uncompressed", TiffFixture{.compression = COMPRESSION_NONE}},
    {"8-bit RGB, PackBits", TiffFixture{.bits = 8, .compression = COMPRESSION_PACKBITS}},
    {"16-bit RGB, tiled LZW", TiffFixture{.width = 40, .height = 24, .tiled = true}},
    {"8-bit grey, Deflate", TiffFixture{.photometric = PHOTOMETRIC_MINISBLACK,
                                        .bits = 8,
                                        .compression = COMPRESSION_DEFLATE}},
    {"8-bit CMYK, LZW", TiffFixture{.photometric = PHOTOMETRIC_SEPARATED, .bits = 8}},
    {"16-bit RGBA, LZW", TiffFixture{.alpha = true}},
    {"one frame", TiffFixture{.preview = false}},
    {"a frame too large for one read",
     TiffFixture{.width = 480, .height = 320, .compression = COMPRESSION_NONE, .noise = true}},
    // Over 16 MiB of output: written out to the disk while it is written.
    {"frames larger than a step of the write-out",
     TiffFixture{.width = 1800, .height = 1600, .compression = COMPRESSION_NONE, .noise = true}},
    {"three frames", TiffFixture{.third_frame = true}},
    {"8-bit RGB, big-endian, LZW", TiffFixture{.bits = 8, .big_endian = true}},
    {"16-bit RGB, big-endian, uncompressed",
     TiffFixture{.big_endian = true, .compression = COMPRESSION_NONE}},
    {"16-bit RGB, big-endian, Deflate with predictor",
     TiffFixture{.big_endian = true, .compression = COMPRESSION_ADOBE_DEFLATE}},
    {"16-bit RGB, big-endian, tiled uncompressed", TiffFixture{.width = 40,
                                                               .height = 24,
                                                               .big_endian = true,
                                                               .compression = COMPRESSION_NONE,
                                                               .tiled = true}},
    {"32-bit RGB, big-endian, LZW with predictor", TiffFixture{.bits = 32, .big_endian = true}},
    {"32-bit RGB, big-endian, tiled uncompressed", TiffFixture{.width = 40,
                                                               .height = 24,
                                                               .bits = 32,
                                                               .big_endian = true,
                                                               .compression = COMPRESSION_NONE,
                                                               .tiled = true}},
    {"32-bit floating-point RGB, big-endian, Deflate with its predictor",
     TiffFixture{.bits = 32,
                 .sample_format = SAMPLEFORMAT_IEEEFP,
                 .big_endian = true,
                 .compression = COMPRESSION_ADOBE_DEFLATE}},
    {"32-bit floating-point grey, uncompressed", TiffFixture{.photometric = PHOTOMETRIC_MINISBLACK,
                                                             .bits = 32,
                                                             .sample_format = SAMPLEFORMAT_IEEEFP,
                                                             .compression = COMPRESSION_NONE,
                                                             .icc = testing::IccKind::none}},
    {"8-bit palette, LZW",
     TiffFixture{.photometric = PHOTOMETRIC_PALETTE, .bits = 8, .icc = testing::IccKind::none}},
    {"8-bit palette, big-endian, tiled", TiffFixture{.width = 40,
                                                     .height = 24,
                                                     .photometric = PHOTOMETRIC_PALETTE,
                                                     .bits = 8,
                                                     .big_endian = true,
                                                     .tiled = true,
                                                     .icc = testing::IccKind::none}},
    {"8-bit YCbCr, not subsampled, uncompressed", TiffFixture{.photometric = PHOTOMETRIC_YCBCR,
                                                              .bits = 8,
                                                              .compression = COMPRESSION_NONE,
                                                              .icc = testing::IccKind::none}},
    // JPEG-compressed frames, carried with their tables.
    {"8-bit RGB, JPEG strips",
     TiffFixture{.bits = 8, .compression = COMPRESSION_JPEG, .rows_per_strip = 16}},
    {"8-bit RGB, JPEG tiles",
     TiffFixture{
         .width = 40, .height = 24, .bits = 8, .compression = COMPRESSION_JPEG, .tiled = true}},
    {"8-bit YCbCr subsampled 2 x 2, JPEG strips", TiffFixture{.photometric = PHOTOMETRIC_YCBCR,
                                                              .bits = 8,
                                                              .compression = COMPRESSION_JPEG,
                                                              .rows_per_strip = 16}},
    {"8-bit YCbCr subsampled 2 x 2, big-endian JPEG tiles",
     TiffFixture{.width = 40,
                 .height = 24,
                 .photometric = PHOTOMETRIC_YCBCR,
                 .bits = 8,
                 .big_endian = true,
                 .compression = COMPRESSION_JPEG,
                 .tiled = true}},
    {"8-bit grey, JPEG strips", TiffFixture{.photometric = PHOTOMETRIC_MINISBLACK,
                                            .bits = 8,
                                            .compression = COMPRESSION_JPEG,
                                            .rows_per_strip = 16,
                                            .icc = testing::IccKind::none}},
};

// Frame 0's JPEGTables, empty when it has none.
std::string jpeg_tables(const std::string& path, int frame) {
    TiffFile f = tiff_open(path, "r");
    if (!TIFFSetDirectory(f.get(), static_cast<tdir_t>(frame))) return "no frame";
    std::uint32_t n = 0;
    void* tables = nullptr;
    if (!TIFFGetField(f.get(), TIFFTAG_JPEGTABLES, &n, &tables) || !tables) return {};
    return std::string(static_cast<const char*>(tables), n);
}

TEST(WriteFrame0Twice, BothFramesHoldFrame0EncodedAsBeforeAndNothingElse) {
    for (const CopyCase& c : COPY_CASES) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const std::string in = tmp.file("in.tif"), out = tmp.file("out.tif");
        testing::write_tiff_fixture(in, c.fixture);
        write_frame0_twice(in, out);

        ASSERT_EQ(testing::frame_count(out), 2);
        const DecodedFrame original = testing::decode_frame(in, 0);
        for (int frame = 0; frame < 2; ++frame) {
            SCOPED_TRACE(frame);
            testing::expect_same_frame(testing::decode_frame(out, frame), original);
            EXPECT_EQ(jpeg_tables(out, frame), jpeg_tables(in, 0));
            TiffFile f = tiff_open(out, "r");
            ASSERT_TRUE(TIFFSetDirectory(f.get(), static_cast<tdir_t>(frame)));
            EXPECT_EQ(read_icc_profile(f), "");
        }
        // A classic TIFF: version 42, not BigTIFF's 43.
        std::string head = read_file(out).substr(0, 4);
        EXPECT_TRUE(head == std::string("II*\0", 4) || head == std::string("MM\0*", 4));
        // A file tiffinfo reads without complaint gives one too (it cannot show the tiles
        // of subsampled YCbCr, whoever wrote them).
        auto theirs = testing::tiffinfo_complaints(in);
        if (auto complaints = testing::tiffinfo_complaints(out); complaints && theirs->empty()) {
            EXPECT_EQ(*complaints, "");
        }
    }
}

// An 8-bit grey uncompressed frame of one row per strip, whose strip k lies where
// place(k) says: its offset into the pixels, and its stored size.
using Place = std::function<std::pair<std::uint32_t, std::uint32_t>(std::uint32_t)>;
constexpr std::uint32_t ROW = 64; // bytes of a row

std::string grey_strips(std::uint32_t rows, const Place& place) {
    testing::RawIfd d = testing::raw_image(ROW, rows, 1, std::string(ROW * rows, '\x40'));
    std::string offsets, sizes;
    for (std::uint32_t k = 0; k < rows; ++k) {
        auto [at, size] = place(k);
        offsets += testing::le32(8 + at); // the pixels follow the 8-byte header
        sizes += testing::le32(size);
    }
    testing::raw_set(d, testing::raw_long(278, 1));
    testing::raw_set(d, testing::RawEntry{273, testing::RT_LONG, rows, offsets});
    testing::raw_set(d, testing::RawEntry{279, testing::RT_LONG, rows, sizes});
    return testing::build_raw_tiff({d});
}

std::pair<std::uint32_t, std::uint32_t> in_order(std::uint32_t k) {
    return {k * ROW, ROW};
}

// The TIFF at path with the stored size of its frame's last strip cut to size.
void cut_last_strip(const std::string& path, std::uint32_t size) {
    std::string b = read_file(path);
    const size_t entry = testing::ifd0_entry(b, 279).value();
    const std::uint32_t type = testing::read_le(b, entry + 2, 2),
                        count = testing::read_le(b, entry + 4, 4);
    const size_t width = type == testing::RT_SHORT ? 2 : 4;
    const size_t last = count * width <= 4
                            ? entry + 8 + width * (count - 1)
                            : testing::read_le(b, entry + 8, 4) + width * (count - 1);
    b.replace(last, width,
              width == 2 ? testing::le16(static_cast<std::uint16_t>(size)) : testing::le32(size));
    write_file(path, b);
}

TEST(WriteFrame0Twice, CopiesStripsThatLieApartWithinTheFile) {
    TempDir tmp;
    const std::string in = tmp.file("in.tif"), out = tmp.file("out.tif");
    write_file(in, grey_strips(40, in_order));
    write_frame0_twice(in, out);
    EXPECT_TRUE(testing::decode_frame(out, 1).samples == testing::decode_frame(in, 0).samples);
}

TEST(WriteFrame0Twice, FramesItCannotCopyFailBeforeTheOutputExists) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* expected; // part of the failure's text
        bool compression;     // refused for a compression it cannot carry
    };
    auto strips = [](std::uint32_t rows, Place place) {
        return [=](const std::string& p) { write_file(p, grey_strips(rows, place)); };
    };
    const Case cases[] = {
        {"JPEG-compressed CMYK",
         [](const std::string& p) {
             testing::write_tiff_fixture(p, TiffFixture{.photometric = PHOTOMETRIC_SEPARATED,
                                                        .bits = 8,
                                                        .compression = COMPRESSION_JPEG,
                                                        .rows_per_strip = 16,
                                                        .icc = testing::IccKind::none});
         },
         "compression JPEG (7) with photometric 5", true},
        {"old-style JPEG",
         [](const std::string& p) {
             testing::RawIfd d = testing::raw_image(8, 8, 3, std::string(192, '\x40'));
             testing::raw_set(d, testing::raw_short(259, 6));
             testing::raw_set(d, testing::raw_short(262, 6));
             write_file(p, testing::build_raw_tiff({d}));
         },
         "(6), which is not supported here", true},
        {"a compression libtiff lacks",
         [](const std::string& p) {
             testing::write_tiff_fixture(p, TiffFixture{.compression = 34712});
         },
         "compression unknown (34712)", true},
        {"cut short", [](const std::string& p) { testing::write_broken_tiff(p); },
         "Cannot open TIFF", false},
        {"a different bit depth per sample",
         [](const std::string& p) {
             testing::RawIfd d = testing::raw_image(2, 2, 3, std::string(16, '\x40'));
             testing::raw_set(
                 d, testing::RawEntry{258, testing::RT_SHORT, 3,
                                      testing::le16(8) + testing::le16(8) + testing::le16(16)});
             write_file(p, testing::build_raw_tiff({d}));
         },
         "different values per sample for \"BitsPerSample\"", false},
        {"a 4-bit palette without its colour map",
         [](const std::string& p) {
             testing::RawIfd d = testing::raw_image(4, 2, 1, std::string(4, '\x12'));
             testing::raw_set(d, testing::raw_short(258, 4));
             testing::raw_set(d, testing::raw_short(262, 3));
             write_file(p, testing::build_raw_tiff({d}));
         },
         "\"Colormap\"", false},
        // Copied, each would make the rewrite hundreds of times the file's size.
        {"400 strips that all hold the same bytes",
         strips(400,
                [](std::uint32_t) {
                    return std::pair{0u, 400 * ROW};
                }),
         "strips that overlap", false},
        {"a strip that begins inside the one before",
         strips(40,
                [](std::uint32_t k) {
                    return k == 5 ? std::pair{5 * ROW - 1, ROW} : in_order(k);
                }),
         "strips that overlap", false},
        {"a strip past the end of the file",
         strips(40,
                [](std::uint32_t k) {
                    return k == 39 ? std::pair{1u << 30, ROW} : in_order(k);
                }),
         "a strip that does not lie within the file", false},
        {"a strip that runs past the end of the file",
         strips(40,
                [](std::uint32_t k) {
                    return k == 39 ? std::pair{39 * ROW, 1u << 20} : in_order(k);
                }),
         "a strip that does not lie within the file", false},
        {"an empty strip",
         strips(40,
                [](std::uint32_t k) {
                    return k == 7 ? std::pair{7 * ROW, 0u} : in_order(k);
                }),
         "a missing or empty strip", false},
        // Copied, each would give a frame with rows missing.
        {"an uncompressed strip shorter than its row",
         strips(40,
                [](std::uint32_t k) {
                    return k == 20 ? std::pair{20 * ROW, ROW / 2} : in_order(k);
                }),
         "strip 20 of frame 0 holds 32 of its 64 bytes", false},
        {"a compressed strip cut short",
         [](const std::string& p) {
             testing::write_tiff_fixture(p, TiffFixture{.noise = true});
             cut_last_strip(p, 40);
         },
         "Cannot decode frame 0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const std::string in = tmp.file("in.tif"), out = tmp.file("out.tif");
        c.make(in);
        ::testing::internal::CaptureStderr();
        try {
            write_frame0_twice(in, out);
            ADD_FAILURE() << "no failure";
        } catch (const TiffError& e) {
            EXPECT_EQ(e.kind, "TIFFError");
            EXPECT_EQ(dynamic_cast<const TiffCompressionError*>(&e) != nullptr, c.compression);
            EXPECT_NE(e.text.find(c.expected), std::string::npos) << e.text;
            EXPECT_NE(e.text.find("in.tif"), std::string::npos) << e.text;
            std::printf("%s\n", e.text.c_str());
        }
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "libtiff printed";
        EXPECT_FALSE(path_exists(out));
    }
}

// Both frames as frame 0 of original decodes, sample for sample.
void expect_frames_of(const std::string& rewrite, const std::string& original) {
    const DecodedFrame want = testing::decode_frame(original, 0);
    ASSERT_EQ(testing::frame_count(rewrite), 2);
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        const DecodedFrame got = testing::decode_frame(rewrite, frame);
        EXPECT_EQ(got.compression, want.compression);
        EXPECT_EQ(got.photometric, want.photometric);
        EXPECT_TRUE(got.samples == want.samples) << "decoded samples differ";
    }
}

// The rewrite is followed by ExifTool's metadata restore, which rewrites the file once
// more: JPEG-compressed frames still decode as before, with the host's metadata back.
TEST(WriteFrame0Twice, JpegCompressedFramesOutliveTheMetadataRestore) {
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    for (const std::uint16_t photometric : {PHOTOMETRIC_YCBCR, PHOTOMETRIC_RGB}) {
        SCOPED_TRACE(photometric);
        TempDir tmp;
        const std::string in = tmp.file("in.tif"), out = tmp.file("out.tif");
        testing::write_tiff_fixture(in, with([&](TiffFixture& f) {
                                        f.bits = 8;
                                        f.photometric = photometric;
                                        f.compression = COMPRESSION_JPEG;
                                        f.rows_per_strip = 16;
                                    }));
        testing::add_host_metadata(exiftool, in);
        write_frame0_twice(in, out);
        run_exiftool(exiftool_restore_metadata_cmd(exiftool, in, out));
        expect_frames_of(out, in);
        EXPECT_EQ(testing::exiftool_value(exiftool, out, "IFD0:Artist"), "Fixture Host");
        EXPECT_EQ(testing::exiftool_value(exiftool, out, "ICC_Profile"),
                  testing::icc_profile_bytes(testing::IccKind::wide_gamut));
    }
}

// Where no thread can be started, the write-out goes from the writing thread: the same
// file all the same.
TEST(WriteFrame0Twice, WithoutAThreadForTheWriteOutWritesTheSameFile) {
    TempDir tmp;
    const std::string in = tmp.file("in.tif"), threaded = tmp.file("threaded.tif"),
                      alone = tmp.file("alone.tif");
    // Over a step of the write-out per frame.
    testing::write_tiff_fixture(
        in,
        TiffFixture{.width = 1800, .height = 1600, .compression = COMPRESSION_NONE, .noise = true});
    write_frame0_twice(in, threaded);
    detail::write_behind_without_thread(true);
    try {
        write_frame0_twice(in, alone);
    } catch (...) {
        detail::write_behind_without_thread(false);
        throw;
    }
    detail::write_behind_without_thread(false);
    EXPECT_TRUE(read_file(alone) == read_file(threaded));
    expect_frames_of(alone, in);
}

TEST(TiffOpen, GivesLibtiffsReasonAndPrintsNothing) {
    TempDir tmp;
    const std::string path = tmp.file("broken.tif");
    testing::write_broken_tiff(path);
    ::testing::internal::CaptureStderr();
    try {
        tiff_open(path, "r");
        ADD_FAILURE() << "opened";
    } catch (const TiffError& e) {
        // The reason in brackets is libtiff's, not our fallback.
        EXPECT_EQ(e.text.find("no reason given"), std::string::npos) << e.text;
        EXPECT_NE(e.text.find("broken.tif"), std::string::npos) << e.text;
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_THROW(tiff_open(tmp.file("missing.tif"), "r"), TiffError);
}

// The 8-bit rendering the reader must give for pixel (x, y) of a fixture.
std::vector<std::uint8_t> expected8(const TiffFixture& f, std::uint32_t x, std::uint32_t y,
                                    int channels) {
    std::vector<std::uint8_t> v;
    if (f.photometric == PHOTOMETRIC_PALETTE) {
        const std::vector<std::uint16_t> map = testing::fixture_colour_map();
        for (int c = 0; c < 3; ++c)
            v.push_back(reduce16(map[c * 256 + testing::fixture_sample8(f, x, y, 0)]));
        return v;
    }
    for (int c = 0; c < channels; ++c) {
        std::uint8_t e = testing::fixture_sample8(f, x, y, c);
        if (f.photometric == PHOTOMETRIC_MINISWHITE) e = static_cast<std::uint8_t>(255 - e);
        v.push_back(e);
    }
    return v;
}

TEST(ReadBand8, GivesEveryPixelAt8BitsInItsOwnModelWithoutExtraSamples) {
    struct Case {
        const char* name;
        TiffFixture fixture;
        PixelModel model;
        int channels;
    };
    const Case cases[] = {
        {"16-bit RGB strips", TiffFixture{.height = 150}, PixelModel::rgb, 3},
        {"16-bit RGBA", TiffFixture{.alpha = true}, PixelModel::rgb, 3},
        {"16-bit RGB tiles", TiffFixture{.width = 50, .height = 90, .tiled = true}, PixelModel::rgb,
         3},
        {"8-bit RGB", TiffFixture{.bits = 8}, PixelModel::rgb, 3},
        {"16-bit RGBA, planar", TiffFixture{.alpha = true, .planar = true}, PixelModel::rgb, 3},
        {"8-bit CMYK, planar tiles",
         TiffFixture{.width = 40,
                     .photometric = PHOTOMETRIC_SEPARATED,
                     .bits = 8,
                     .tiled = true,
                     .planar = true},
         PixelModel::cmyk, 4},
        {"16-bit grey", TiffFixture{.photometric = PHOTOMETRIC_MINISBLACK}, PixelModel::grey, 1},
        {"8-bit white-is-zero grey", TiffFixture{.photometric = PHOTOMETRIC_MINISWHITE, .bits = 8},
         PixelModel::grey, 1},
        {"8-bit CMYK", TiffFixture{.photometric = PHOTOMETRIC_SEPARATED, .bits = 8},
         PixelModel::cmyk, 4},
        {"16-bit RGB, big-endian tiles",
         TiffFixture{.width = 50, .height = 40, .big_endian = true, .tiled = true}, PixelModel::rgb,
         3},
        {"32-bit RGB, big-endian", TiffFixture{.bits = 32, .big_endian = true}, PixelModel::rgb, 3},
        {"32-bit floating-point RGB", TiffFixture{.bits = 32, .sample_format = SAMPLEFORMAT_IEEEFP},
         PixelModel::rgb, 3},
        // Without a predictor: libtiff 4.5 does not read back the floating-point
        // predictor it writes into a big-endian file.
        {"32-bit floating-point grey, big-endian, Deflate",
         TiffFixture{.photometric = PHOTOMETRIC_MINISBLACK,
                     .bits = 32,
                     .sample_format = SAMPLEFORMAT_IEEEFP,
                     .big_endian = true,
                     .compression = COMPRESSION_ADOBE_DEFLATE,
                     .predictor = false},
         PixelModel::grey, 1},
        {"8-bit palette, big-endian",
         TiffFixture{.photometric = PHOTOMETRIC_PALETTE, .bits = 8, .big_endian = true},
         PixelModel::rgb, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const std::string path = tmp.file("in.tif");
        testing::write_tiff_fixture(path, c.fixture);
        EightBitFrameReader r = open_frame8(path, 20);
        ASSERT_EQ(r.layout.model, c.model);
        ASSERT_EQ(r.layout.channels, c.channels);
        ASSERT_EQ(r.layout.width, c.fixture.width);
        ASSERT_GE(r.layout.band_rows, 20u);
        std::vector<std::uint8_t> band(static_cast<size_t>(r.layout.band_rows) * r.layout.width *
                                       c.channels);
        std::uint32_t y = 0, mismatches = 0;
        for (std::uint32_t b = 0; b < r.layout.bands(); ++b) {
            std::uint32_t rows = read_band8(r, b, band.data());
            for (std::uint32_t row = 0; row < rows; ++row, ++y)
                for (std::uint32_t x = 0; x < r.layout.width; ++x) {
                    auto want = expected8(c.fixture, x, y, c.channels);
                    const std::uint8_t* got =
                        &band[(static_cast<size_t>(row) * r.layout.width + x) * c.channels];
                    if (!std::equal(want.begin(), want.end(), got)) ++mismatches;
                }
        }
        EXPECT_EQ(y, c.fixture.height);
        EXPECT_EQ(mismatches, 0u);
    }
}

TEST(Reduce16, RoundsToNearest) {
    EXPECT_EQ(reduce16(0), 0);
    EXPECT_EQ(reduce16(65535), 255);
    EXPECT_EQ(reduce16(128), 0);     // 0.498
    EXPECT_EQ(reduce16(129), 1);     // 0.502
    EXPECT_EQ(reduce16(32896), 128); // 128 * 257
    EXPECT_EQ(reduce16(32767), 127); // 127.498
}

TEST(Reduce32AndFloat, RoundToNearestAndClipFloatsToTheirScale) {
    EXPECT_EQ(reduce32(0), 0);
    EXPECT_EQ(reduce32(0xFFFFFFFFu), 255);
    EXPECT_EQ(reduce32(0x80000000u), 128); // 127.50000003
    EXPECT_EQ(reduce32(0x7FFFFFFFu), 127); // 127.49999997
    EXPECT_EQ(reduce32(0x01010101u), 1);
    EXPECT_EQ(reduce_float(0.0f), 0);
    EXPECT_EQ(reduce_float(1.0f), 255);
    EXPECT_EQ(reduce_float(0.5f), 128);
    EXPECT_EQ(reduce_float(0.498f), 127);
    EXPECT_EQ(reduce_float(-0.25f), 0);
    EXPECT_EQ(reduce_float(7.5f), 255);
    EXPECT_EQ(reduce_float(std::numeric_limits<float>::infinity()), 255);
    EXPECT_EQ(reduce_float(std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST(ReadIccProfile, AZeroLengthTagIsNoProfile) {
    TempDir tmp;
    const std::string path = tmp.file("in.tif");
    testing::write_tiff_fixture(path, TiffFixture{.icc = testing::IccKind::empty});
    EXPECT_EQ(read_icc_profile(tiff_open(path, "r")), "");
    testing::write_tiff_fixture(path, TiffFixture{});
    EXPECT_EQ(read_icc_profile(tiff_open(path, "r")),
              testing::icc_profile_bytes(testing::IccKind::wide_gamut));
}

// Hostile TIFFs against the recipe tag reader, the frame 0 reader and the two-frame
// rewrite: truncated files, directory chains that loop, offsets past the end, declared
// sizes that no machine could hold, tag 65006 of absurd length or odd type. Each read
// ends with a value or a clean TIFF (or UTF-8) error, never a crash, a hang or an
// out-of-memory end, and the file stays byte for byte as it was.
namespace hostile {

using namespace ombrant::testing;

const std::string RECIPE = R"({"plugin":"Color Efex"})";

// A two-frame TIFF with the recipe in IFD1, as a plug-in saves it.
std::vector<RawIfd> plugin_result() {
    RawIfd first = raw_image(4, 2, 3, std::string(24, '\x50'));
    RawIfd second = raw_image(2, 1, 3, std::string(6, '\x60'));
    raw_set(second, raw_bytes(65006, RT_ASCII, RECIPE + '\0'));
    return {first, second};
}

enum class Outcome { value, nothing, failure };

// Runs one reader; only the failures the session turns into its messages may leave it.
Outcome outcome_of(const std::function<void()>& read, bool* nothing = nullptr) {
    try {
        read();
    } catch (const TiffError&) {
        return Outcome::failure;
    } catch (const UnicodeDecodeError&) {
        return Outcome::failure;
    }
    return nothing && *nothing ? Outcome::nothing : Outcome::value;
}

Outcome read_tag(const std::string& path) {
    bool none = false;
    return outcome_of([&] { none = !leggi_tag_da_tiff(path).has_value(); }, &none);
}

// Frame 0 as the JPEG conversion reads it, band by band into a buffer of its own.
Outcome read_frame0(const std::string& path) {
    return outcome_of([&] {
        EightBitFrameReader r = open_frame8(path, 64);
        std::vector<std::uint8_t> band(static_cast<std::size_t>(r.layout.band_rows) *
                                       r.layout.width * r.layout.channels);
        for (std::uint32_t b = 0; b < r.layout.bands(); ++b)
            read_band8(r, b, band.data());
    });
}

Outcome rewrite(const std::string& path, const std::string& out) {
    return outcome_of([&] { write_frame0_twice(path, out); });
}

struct Hostile {
    const char* name;
    std::function<std::string()> bytes;
    Outcome tag, frame0, rewrite;
};

std::string with(std::function<void(std::vector<RawIfd>&)> change) {
    std::vector<RawIfd> ifds = plugin_result();
    change(ifds);
    return build_raw_tiff(ifds);
}

// One strip of 4227858177 rows, found by fuzz_tiff_frame0.
void drop(RawIfd& d, std::uint16_t tag) {
    std::erase_if(d.entries, [&](const RawEntry& e) { return e.tag == tag; });
}

void tall_strip(std::vector<RawIfd>& d) {
    raw_set(d[0], raw_long(257, 4227858177u));
    drop(d[0], 278); // no RowsPerStrip: the whole frame is one strip
}

RawEntry recipe_entry(std::uint16_t type, std::uint32_t count, std::string value) {
    return RawEntry{65006, type, count, std::move(value)};
}

const Outcome V = Outcome::value, N = Outcome::nothing, F = Outcome::failure;

std::vector<Hostile> hostile_tiffs() {
    return {
        {"well formed", [] { return with([](auto&) {}); }, V, V, V},
        {"IFD1 links back to IFD0", [] { return with([](auto& d) { d[1].next_index = 0; }); }, V, V,
         V},
        {"IFD0 links to itself, no tag",
         [] {
             return with([](auto& d) {
                 d.resize(1);
                 d[0].next_index = 0;
             });
         },
         F, V, V},
        {"loop through IFD1 before the tag could be found",
         [] {
             return with([](auto& d) {
                 d[1].entries.pop_back(); // no tag anywhere
                 d[1].next_index = 1;
             });
         },
         F, V, V},
        {"next directory past the end",
         [] { return with([](auto& d) { d[0].next_raw = 0x7FFFFFF0; }); }, F, V, V},
        {"first directory past the end",
         [] {
             std::string b = with([](auto&) {});
             return b.replace(4, 4, le32(0xFFFFFF00));
         },
         F, F, F},
        {"strip offset past the end",
         [] {
             return with([](auto& d) {
                 raw_set(d[0], RawEntry{273, RT_LONG, 1, {}, 0xFFFFFF00u});
             });
         },
         V, F, F},
        {"strip byte count larger than the file",
         [] { return with([](auto& d) { raw_set(d[0], raw_long(279, 0xFFFFFFF0u)); }); }, V, V, V},
        {"4227858177 rows in one strip", [] { return with(tall_strip); }, V, F, F},
        {"4294967295 x 4294967295 pixels",
         [] {
             return with([](auto& d) {
                 raw_set(d[0], raw_long(256, 0xFFFFFFFFu));
                 raw_set(d[0], raw_long(257, 0xFFFFFFFFu));
                 drop(d[0], 278);
             });
         },
         F, F, F},
        {"65535 x 65535 16-bit RGB, one strip",
         [] {
             return with([](auto& d) {
                 raw_set(d[0], raw_long(256, 65535));
                 raw_set(d[0], raw_long(257, 65535));
                 raw_set(d[0], RawEntry{258, RT_SHORT, 3, le16(16) + le16(16) + le16(16)});
                 raw_set(d[0], raw_long(278, 65535));
             });
         },
         V, F, F},
        {"one row per strip, 4294967295 rows",
         [] {
             return with([](auto& d) {
                 raw_set(d[0], raw_long(257, 0xFFFFFFFFu));
                 raw_set(d[0], raw_long(278, 1));
             });
         },
         F, F, F},
        {"zero width", [] { return with([](auto& d) { raw_set(d[0], raw_long(256, 0)); }); }, F, F,
         F},
        {"65535 bits per sample",
         [] {
             return with([](auto& d) {
                 raw_set(d[0], RawEntry{258, RT_SHORT, 3, le16(65535) + le16(65535) + le16(65535)});
             });
         },
         V, F, F},
        {"65535 samples per pixel",
         [] { return with([](auto& d) { raw_set(d[0], raw_short(277, 65535)); }); }, F, F, F},
        {"huge tiles",
         [] {
             return with([](auto& d) {
                 raw_set(d[0], raw_long(322, 0xFFFF0000u));
                 raw_set(d[0], raw_long(323, 0xFFFF0000u));
                 raw_set(d[0], RawEntry{324, RT_LONG, 1, le32(8)});
                 raw_set(d[0], raw_long(325, 24));
             });
         },
         F, F, F},
        {"tag 65006 of 4294967280 bytes",
         [] {
             return with([](auto& d) {
                 raw_set(d[1], RawEntry{65006, RT_BYTE, 0xFFFFFFF0u, {}, 8u});
             });
         },
         N, V, V},
        {"tag 65006 value past the end",
         [] {
             return with([](auto& d) {
                 raw_set(d[1], RawEntry{65006, RT_UNDEFINED, 100, {}, 0x7FFFFF00u});
             });
         },
         N, V, V},
        {"tag 65006 as text without its NUL",
         [] { return with([](auto& d) { raw_set(d[1], raw_bytes(65006, RT_ASCII, RECIPE)); }); }, V,
         V, V},
        {"tag 65006 as bytes that are not UTF-8",
         [] {
             return with(
                 [](auto& d) { raw_set(d[1], raw_bytes(65006, RT_BYTE, "{\"\xff\xfe\"}")); });
         },
         F, V, V},
        {"tag 65006 as text that is not UTF-8",
         [] {
             return with([](auto& d) {
                 raw_set(d[1], raw_bytes(65006, RT_ASCII, std::string("\xc3(\xa0", 3) + '\0'));
             });
         },
         F, V, V},
        {"tag 65006 as SHORT",
         [] {
             return with(
                 [](auto& d) { raw_set(d[1], recipe_entry(RT_SHORT, 2, le16(1) + le16(2))); });
         },
         V, V, V},
        {"tag 65006 as SRATIONAL",
         [] {
             return with([](auto& d) {
                 raw_set(d[1], recipe_entry(RT_SRATIONAL, 1, le32(0xFFFFFFFFu) + le32(0)));
             });
         },
         V, V, V},
        {"tag 65006 as FLOAT",
         [] {
             return with(
                 [](auto& d) { raw_set(d[1], recipe_entry(RT_FLOAT, 1, le32(0x7FC00000u))); });
         },
         V, V, V},
        {"tag 65006 as IFD",
         [] { return with([](auto& d) { raw_set(d[1], recipe_entry(RT_IFD, 1, le32(8))); }); }, V,
         V, V},
        {"tag 65006 as LONG8 in a classic TIFF",
         [] {
             return with(
                 [](auto& d) { raw_set(d[1], recipe_entry(RT_LONG8, 1, std::string(8, '\1'))); });
         },
         N, V, V},
        {"tag 65006 of unknown type 99",
         [] { return with([](auto& d) { raw_set(d[1], recipe_entry(99, 4, "abcd")); }); }, N, V, V},
        {"tag 65006 of type 0",
         [] { return with([](auto& d) { raw_set(d[1], recipe_entry(0, 4, "abcd")); }); }, N, V, V},
        {"tag 65006 with count 0",
         [] { return with([](auto& d) { raw_set(d[1], recipe_entry(RT_ASCII, 0, "")); }); }, V, V,
         V},
        {"directory of 65535 entries past the end",
         [] {
             std::string b = with([](auto&) {});
             const std::uint32_t ifd0 =
                 static_cast<std::uint8_t>(b[4]) | static_cast<std::uint8_t>(b[5]) << 8;
             return b.replace(ifd0, 2, le16(65535));
         },
         F, F, F},
        {"not a TIFF at all", [] { return std::string(4096, '\xA5'); }, F, F, F},
        {"empty file", [] { return std::string(); }, F, F, F},
    };
}

std::string name_of(Outcome o) {
    return o == V ? "a value" : o == N ? "nothing" : "a failure";
}

TEST(TiffHostileInputs, EachGivesAValueOrACleanFailureAndLeavesTheFileAlone) {
    TempDir dir;
    const std::string path = dir.file("hostile.tif"), out = dir.file("out.tif");
    for (const Hostile& h : hostile_tiffs()) {
        SCOPED_TRACE(std::string(h.name) + " <<");
        const std::string bytes = h.bytes();
        write_file(path, bytes);
        EXPECT_EQ(name_of(read_tag(path)), name_of(h.tag));
        EXPECT_EQ(name_of(read_frame0(path)), name_of(h.frame0));
        EXPECT_EQ(name_of(rewrite(path, out)), name_of(h.rewrite));
        EXPECT_EQ(read_file(path), bytes);
    }
}

TEST(TiffHostileInputs, EveryTruncationOfAPluginResultFailsCleanlyOrStillReads) {
    TempDir dir;
    const std::string path = dir.file("cut.tif"), out = dir.file("out.tif");
    const std::string whole = build_raw_tiff(plugin_result());
    write_file(path, whole);
    ASSERT_EQ(leggi_tag_da_tiff(path), RECIPE);
    for (std::size_t n = 0; n < whole.size(); ++n) {
        SCOPED_TRACE("cut at " + std::to_string(n) + " of " + std::to_string(whole.size()));
        const std::string cut = whole.substr(0, n);
        write_file(path, cut);
        const Outcome tag = read_tag(path);
        // The tag text is read whole or not at all: never a piece of it.
        if (tag == Outcome::value) {
            EXPECT_EQ(leggi_tag_da_tiff(path), RECIPE);
        }
        read_frame0(path);
        rewrite(path, out);
        EXPECT_EQ(read_file(path), cut);
    }
}

// Found by fuzz_tiff_frame0: a frame whose one strip declares 4227858177 rows made the
// reader allocate 25 GB for it. It now fails, naming the size, before allocating.
TEST(TiffHostileInputs, ADeclaredSizeBeyondTheFileFailsBeforeAllocating) {
    TempDir dir;
    const std::string path = dir.file("tall.tif");
    write_file(path, with(tall_strip));
    try {
        open_frame8(path, 64);
        FAIL() << "opened";
    } catch (const TiffError& e) {
        EXPECT_NE(e.text.find("declares"), std::string::npos) << e.text;
    }
}

} // namespace hostile

} // namespace
} // namespace ombrant
