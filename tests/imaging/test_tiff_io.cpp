#include <functional>
#include <gtest/gtest.h>
#include <limits>

#include <tiffio.h>

#include "imaging/tiff_io.h"
#include "platform/files.h"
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
    {"16-bit RGB, Deflate with predictor",
     with([](TiffFixture& f) { f.compression = COMPRESSION_ADOBE_DEFLATE; })},
    {"16-bit RGB, uncompressed", with([](TiffFixture& f) { f.compression = COMPRESSION_NONE; })},
    {"8-bit RGB, PackBits", with([](TiffFixture& f) {
         f.bits = 8;
         f.compression = COMPRESSION_PACKBITS;
     })},
    {"16-bit RGB, tiled LZW", with([](TiffFixture& f) {
         f.tiled = true;
         f.width = 40;
         f.height = 24;
     })},
    {"8-bit grey, Deflate", with([](TiffFixture& f) {
         f.bits = 8;
         f.photometric = PHOTOMETRIC_MINISBLACK;
         f.compression = COMPRESSION_DEFLATE;
     })},
    {"8-bit CMYK, LZW", with([](TiffFixture& f) {
         f.bits = 8;
         f.photometric = PHOTOMETRIC_SEPARATED;
     })},
    {"16-bit RGBA, LZW", with([](TiffFixture& f) { f.alpha = true; })},
    {"one frame", with([](TiffFixture& f) { f.preview = false; })},
    {"a frame too large for one read", with([](TiffFixture& f) {
         f.width = 480;
         f.height = 320;
         f.noise = true;
         f.compression = COMPRESSION_NONE;
     })},
    // Over 16 MiB of output: written out to the disk while it is written.
    {"frames larger than a step of the write-out", with([](TiffFixture& f) {
         f.width = 1800;
         f.height = 1600;
         f.noise = true;
         f.compression = COMPRESSION_NONE;
     })},
    {"three frames", with([](TiffFixture& f) { f.third_frame = true; })},
    {"8-bit RGB, big-endian, LZW", with([](TiffFixture& f) {
         f.big_endian = true;
         f.bits = 8;
     })},
    {"16-bit RGB, big-endian, uncompressed", with([](TiffFixture& f) {
         f.big_endian = true;
         f.compression = COMPRESSION_NONE;
     })},
    {"16-bit RGB, big-endian, Deflate with predictor", with([](TiffFixture& f) {
         f.big_endian = true;
         f.compression = COMPRESSION_ADOBE_DEFLATE;
     })},
    {"16-bit RGB, big-endian, tiled uncompressed", with([](TiffFixture& f) {
         f.big_endian = true;
         f.compression = COMPRESSION_NONE;
         f.tiled = true;
         f.width = 40;
         f.height = 24;
     })},
    {"32-bit RGB, big-endian, LZW with predictor", with([](TiffFixture& f) {
         f.big_endian = true;
         f.bits = 32;
     })},
    {"32-bit RGB, big-endian, tiled uncompressed", with([](TiffFixture& f) {
         f.big_endian = true;
         f.bits = 32;
         f.compression = COMPRESSION_NONE;
         f.tiled = true;
         f.width = 40;
         f.height = 24;
     })},
    {"32-bit floating-point RGB, big-endian, Deflate with its predictor", with([](TiffFixture& f) {
         f.big_endian = true;
         f.bits = 32;
         f.sample_format = SAMPLEFORMAT_IEEEFP;
         f.compression = COMPRESSION_ADOBE_DEFLATE;
     })},
    {"32-bit floating-point grey, uncompressed", with([](TiffFixture& f) {
         f.bits = 32;
         f.sample_format = SAMPLEFORMAT_IEEEFP;
         f.photometric = PHOTOMETRIC_MINISBLACK;
         f.compression = COMPRESSION_NONE;
         f.icc = testing::IccKind::none;
     })},
    {"8-bit palette, LZW", with([](TiffFixture& f) {
         f.bits = 8;
         f.photometric = PHOTOMETRIC_PALETTE;
         f.icc = testing::IccKind::none;
     })},
    {"8-bit palette, big-endian, tiled", with([](TiffFixture& f) {
         f.big_endian = true;
         f.bits = 8;
         f.photometric = PHOTOMETRIC_PALETTE;
         f.icc = testing::IccKind::none;
         f.tiled = true;
         f.width = 40;
         f.height = 24;
     })},
    {"8-bit YCbCr, not subsampled, uncompressed", with([](TiffFixture& f) {
         f.bits = 8;
         f.photometric = PHOTOMETRIC_YCBCR;
         f.compression = COMPRESSION_NONE;
         f.icc = testing::IccKind::none;
     })},
};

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
            DecodedFrame got = testing::decode_frame(out, frame);
            EXPECT_EQ(got.width, original.width);
            EXPECT_EQ(got.height, original.height);
            EXPECT_EQ(got.samples_per_pixel, original.samples_per_pixel);
            EXPECT_EQ(got.bits, original.bits);
            EXPECT_EQ(got.sample_format, original.sample_format);
            EXPECT_EQ(got.photometric, original.photometric);
            EXPECT_EQ(got.compression, original.compression);
            EXPECT_EQ(got.predictor, original.predictor);
            EXPECT_EQ(got.tiled, original.tiled);
            EXPECT_TRUE(got.samples == original.samples) << "decoded samples differ";
            EXPECT_EQ(got.colour_map, original.colour_map);
            EXPECT_EQ(got.ycbcr_subsampling, original.ycbcr_subsampling);
            EXPECT_EQ(got.reference_black_white, original.reference_black_white);
            TiffFile f = tiff_open(out, "r");
            ASSERT_TRUE(TIFFSetDirectory(f.get(), static_cast<tdir_t>(frame)));
            EXPECT_EQ(read_icc_profile(f), "");
        }
        // A classic TIFF: version 42, not BigTIFF's 43.
        std::string head = read_file(out).substr(0, 4);
        EXPECT_TRUE(head == std::string("II*\0", 4) || head == std::string("MM\0*", 4));
        if (auto complaints = testing::tiffinfo_complaints(out)) {
            EXPECT_EQ(*complaints, "");
        }
    }
}

TEST(WriteFrame0Twice, FramesItCannotCopyFailBeforeTheOutputExists) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* expected; // part of the failure's text
    };
    const Case cases[] = {
        {"JPEG-compressed",
         [](const std::string& p) {
             testing::write_tiff_fixture(p, with([](TiffFixture& f) {
                                             f.bits = 8;
                                             f.compression = COMPRESSION_JPEG;
                                             f.icc = testing::IccKind::none;
                                         }));
         },
         "compression JPEG (7)"},
        {"a compression libtiff lacks",
         [](const std::string& p) {
             testing::write_tiff_fixture(p, with([](TiffFixture& f) { f.compression = 34712; }));
         },
         "Compression scheme 34712"},
        {"cut short", [](const std::string& p) { testing::write_broken_tiff(p); },
         "Cannot open TIFF"},
        {"a different bit depth per sample",
         [](const std::string& p) {
             testing::RawIfd d = testing::raw_image(2, 2, 3, std::string(16, '\x40'));
             testing::raw_set(
                 d, testing::RawEntry{258, testing::RT_SHORT, 3,
                                      testing::le16(8) + testing::le16(8) + testing::le16(16)});
             write_file(p, testing::build_raw_tiff({d}));
         },
         "different values per sample for \"BitsPerSample\""},
        {"a 4-bit palette without its colour map",
         [](const std::string& p) {
             testing::RawIfd d = testing::raw_image(4, 2, 1, std::string(4, '\x12'));
             testing::raw_set(d, testing::raw_short(258, 4));
             testing::raw_set(d, testing::raw_short(262, 3));
             write_file(p, testing::build_raw_tiff({d}));
         },
         "\"Colormap\""},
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
            EXPECT_NE(e.text.find(c.expected), std::string::npos) << e.text;
            EXPECT_NE(e.text.find("in.tif"), std::string::npos) << e.text;
        }
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "libtiff printed";
        EXPECT_FALSE(path_exists(out));
    }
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
        {"16-bit RGB strips", with([](TiffFixture& f) { f.height = 150; }), PixelModel::rgb, 3},
        {"16-bit RGBA", with([](TiffFixture& f) { f.alpha = true; }), PixelModel::rgb, 3},
        {"16-bit RGB tiles", with([](TiffFixture& f) {
             f.tiled = true;
             f.width = 50;
             f.height = 90;
         }),
         PixelModel::rgb, 3},
        {"8-bit RGB", with([](TiffFixture& f) { f.bits = 8; }), PixelModel::rgb, 3},
        {"16-bit grey", with([](TiffFixture& f) { f.photometric = PHOTOMETRIC_MINISBLACK; }),
         PixelModel::grey, 1},
        {"8-bit white-is-zero grey", with([](TiffFixture& f) {
             f.bits = 8;
             f.photometric = PHOTOMETRIC_MINISWHITE;
         }),
         PixelModel::grey, 1},
        {"8-bit CMYK", with([](TiffFixture& f) {
             f.bits = 8;
             f.photometric = PHOTOMETRIC_SEPARATED;
         }),
         PixelModel::cmyk, 4},
        {"16-bit RGB, big-endian tiles", with([](TiffFixture& f) {
             f.big_endian = true;
             f.tiled = true;
             f.width = 50;
             f.height = 40;
         }),
         PixelModel::rgb, 3},
        {"32-bit RGB, big-endian", with([](TiffFixture& f) {
             f.big_endian = true;
             f.bits = 32;
         }),
         PixelModel::rgb, 3},
        {"32-bit floating-point RGB", with([](TiffFixture& f) {
             f.bits = 32;
             f.sample_format = SAMPLEFORMAT_IEEEFP;
         }),
         PixelModel::rgb, 3},
        // Without a predictor: libtiff 4.5 does not read back the floating-point
        // predictor it writes into a big-endian file.
        {"32-bit floating-point grey, big-endian, Deflate", with([](TiffFixture& f) {
             f.big_endian = true;
             f.bits = 32;
             f.sample_format = SAMPLEFORMAT_IEEEFP;
             f.photometric = PHOTOMETRIC_MINISBLACK;
             f.compression = COMPRESSION_ADOBE_DEFLATE;
             f.predictor = false;
         }),
         PixelModel::grey, 1},
        {"8-bit palette, big-endian", with([](TiffFixture& f) {
             f.big_endian = true;
             f.bits = 8;
             f.photometric = PHOTOMETRIC_PALETTE;
         }),
         PixelModel::rgb, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const std::string path = tmp.file("in.tif");
        testing::write_tiff_fixture(path, c.fixture);
        Frame8Reader r = open_frame8(path, 20);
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
    testing::write_tiff_fixture(path,
                                with([](TiffFixture& f) { f.icc = testing::IccKind::empty; }));
    EXPECT_EQ(read_icc_profile(tiff_open(path, "r")), "");
    testing::write_tiff_fixture(path, TiffFixture{});
    EXPECT_EQ(read_icc_profile(tiff_open(path, "r")),
              testing::icc_profile_bytes(testing::IccKind::wide_gamut));
}

} // namespace
} // namespace ombrant
