#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
// lcms2.h uses the register keyword, which C++17 dropped, unless told not to.
#define CMS_NO_REGISTER_KEYWORD 1
#include <lcms2.h>
#include <memory>
#include <tiffio.h>

#include "imaging/exiftool.h"
#include "imaging/jpeg_conversion.h"
#include "imaging/jpeg_conversion_detail.h"
#include "imaging/recipe_in_jpeg.h"
#include "imaging/tiff_io.h"
#include "platform/files.h"
#include "settings/settings_store.h"
#include "tests/fixtures/log_capture.h"
#include "tests/fixtures/programs.h"
#include "tests/fixtures/support.h"
#include "tests/fixtures/tiff_fixtures.h"

namespace ombrant {
namespace {

using testing::DecodedJpeg;
using testing::EnvGuard;
using testing::IccKind;
using testing::LogCapture;
using testing::TiffFixture;

// Compared with whole captured lines, level prefix included, so it must match the converter's
// wording to the letter.
const char* const NO_PROFILE_WARNING =
    "[WARNING] sRGB requested but the TIFF has no ICC profile: saving without conversion.";

// Settings for one test, put back afterwards.
struct SettingsGuard {
    // Member initialisers run before the constructor's body, so this copy is taken while Settings
    // still holds the old values.
    SettingsRecord saved = Settings;
    SettingsGuard(bool srgb, long long quality = 96) {
        Settings.CONVERT_TO_SRGB = srgb;
        Settings.JPEG_QUALITY = quality;
    }
    // Restores the whole record, so a setting that a test changes by hand while the guard lives is
    // undone as well. It also runs when a conversion throws.
    ~SettingsGuard() { Settings = saved; }
};

// Frame 0 of a fixture as 8-bit RGB, the way a viewer without colour management shows it.
std::vector<std::uint8_t> plain_rgb(const TiffFixture& f) {
    std::vector<std::uint8_t> out;
    auto s8 = [&](std::uint32_t x, std::uint32_t y, int c) {
        return testing::fixture_sample8(f, x, y, c);
    };
    // Holds 256 reds, then 256 greens, then 256 blues, in 16 bits. The green of palette index 5 is
    // therefore map[1 * 256 + 5], entry 261, and is reduced to 8 bits afterwards.
    const std::vector<std::uint16_t> map = testing::fixture_colour_map();
    for (std::uint32_t y = 0; y < f.height; ++y)
        for (std::uint32_t x = 0; x < f.width; ++x) {
            if (f.photometric == PHOTOMETRIC_PALETTE) {
                for (int c = 0; c < 3; ++c)
                    out.push_back(reduce16(map[c * 256 + s8(x, y, 0)]));
            } else if (f.photometric == PHOTOMETRIC_RGB) {
                for (int c = 0; c < 3; ++c)
                    out.push_back(s8(x, y, c));
            } else if (f.photometric == PHOTOMETRIC_SEPARATED) {
                // Sample 3 is black. Each colour is the product of what its ink and the black
                // leave, rounded to nearest: ink 55 and black 155 give 200 * 100 / 255 = 78.4, so
                // 78.
                int k = s8(x, y, 3);
                for (int c = 0; c < 3; ++c)
                    out.push_back(
                        static_cast<std::uint8_t>((255 - s8(x, y, c)) * (255 - k) / 255.0 + 0.5));
            } else {
                // Grey is written three times, because the JPEG under test has three components
                // even for a grey frame.
                for (int c = 0; c < 3; ++c)
                    out.push_back(s8(x, y, 0));
            }
        }
    return out;
}

// LittleCMS's own transform of frame 0 to sRGB, perceptual unless told, no flags.
std::vector<std::uint8_t> lcms_srgb(const TiffFixture& f,
                                    cmsUInt32Number intent = INTENT_PERCEPTUAL) {
    std::vector<std::uint8_t> in;
    // Whatever is not RGB is taken as one grey channel, so CMYK and palette frames must not be
    // passed here; the tables below give those no profile. An alpha sample is left out, since the
    // loop stops after the colours.
    const int colours = f.photometric == PHOTOMETRIC_RGB ? 3 : 1;
    for (std::uint32_t y = 0; y < f.height; ++y)
        for (std::uint32_t x = 0; x < f.width; ++x)
            for (int c = 0; c < colours; ++c)
                in.push_back(testing::fixture_sample8(f, x, y, c));
    std::string icc = testing::icc_profile_bytes(f.icc);
    cmsHPROFILE from = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(from, colours == 3 ? TYPE_RGB_8 : TYPE_GRAY_8, srgb,
                                         TYPE_RGB_8, intent, 0);
    EXPECT_NE(t, nullptr);
    std::vector<std::uint8_t> out(static_cast<size_t>(f.width) * f.height * 3);
    // The last argument counts pixels, not bytes; the two buffers hold a different number of bytes
    // per pixel when the frame is grey.
    cmsDoTransform(t, in.data(), out.data(), f.width * f.height);
    cmsDeleteTransform(t);
    cmsCloseProfile(srgb);
    cmsCloseProfile(from);
    return out;
}

// Averages over samples, not pixels: {10, 20, 30} against {13, 20, 30} gives 1.0. A difference in
// size is reported as a failure, and the sum then covers the common part, so nothing is read past
// an end. Empty input gives 0 instead of dividing by zero.
double mean_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    EXPECT_EQ(a.size(), b.size());
    double sum = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        sum += std::abs(int(a[i]) - int(b[i]));
    return a.empty() ? 0 : sum / a.size();
}

// Says nothing about a difference in size, so a caller relies on mean_difference having been run
// on the same pair.
int max_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    int worst = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

// A JPEG's pixels are those wanted within what quality 96 with 4:2:0 loses on gradients.
void expect_pixels_near(const DecodedJpeg& j, const std::vector<std::uint8_t>& want) {
    // The two limits catch different errors: the mean shows a slight colour shift over the whole
    // image, the maximum a small misplaced area that the mean would dilute.
    EXPECT_LT(mean_difference(j.pixels, want), 1.5);
    EXPECT_LE(max_difference(j.pixels, want), 16);
}

// The size is compared with the fixture's first frame, so a JPEG made from the smaller preview
// fails here. Three components are expected for grey and palette frames too.
void expect_baseline_rgb(const DecodedJpeg& j, const TiffFixture& f) {
    EXPECT_EQ(j.width, f.width);
    EXPECT_EQ(j.height, f.height);
    EXPECT_EQ(j.components, 3);
    EXPECT_TRUE(j.jfif);
    EXPECT_EQ(j.h_samp, 2); // 4:2:0
    EXPECT_EQ(j.v_samp, 2);
}

// The profile part that identifies it: everything but the creation time in the header.
std::string without_date(std::string icc) {
    // The ICC header keeps its creation time in bytes 24 to 35, just before the signature at 36. A
    // shorter string, such as the empty one of a JPEG without a profile, comes back as it is.
    if (icc.size() >= 36) std::fill(icc.begin() + 24, icc.begin() + 36, '\0');
    return icc;
}

// A JPEG's bytes with the creation time of its embedded profile blanked: LittleCMS stamps
// the sRGB profile with the moment it is made, so two conversions a second apart differ
// there and nowhere else.
std::string jpeg_without_profile_date(std::string jpeg) {
    // The profile's place in the file depends on the segments before it, so it is found by its
    // signature. That stands at offset 36 of the profile and the 12 bytes of creation time end
    // there: a signature at 75 blanks bytes 63 to 74. Without a profile nothing changes.
    size_t acsp = jpeg.find("acsp");
    if (acsp != std::string::npos && acsp >= 12)
        std::fill(jpeg.begin() + acsp - 12, jpeg.begin() + acsp, '\0');
    return jpeg;
}

std::string lcms_srgb_bytes() {
    cmsHPROFILE p = cmsCreate_sRGBProfile();
    cmsUInt32Number n = 0;
    // Called with no buffer, LittleCMS only reports the size needed; the second call fills the
    // string made to that size.
    cmsSaveProfileToMem(p, nullptr, &n);
    std::string out(n, '\0');
    cmsSaveProfileToMem(p, out.data(), &n);
    cmsCloseProfile(p);
    return out;
}

bool has_line(const LogCapture& log, const std::string& line) {
    auto lines = log.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(ConvertiTiffJpeg, WideGamutToSrgbMatchesLittleCmsAndCarriesTheMetadata) {
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    LogCapture log;
    SettingsGuard settings(true);
    const std::string tiff = log.dir.file("a.tif"), jpeg = log.dir.file("a.jpg");
    TiffFixture f; // 16-bit RGB with an 8-bit preview, Adobe RGB primaries
    testing::write_tiff_fixture(tiff, f);
    testing::add_host_metadata(exiftool, tiff);

    converti_tiff_jpeg(tiff, jpeg, exiftool);

    DecodedJpeg j = testing::decode_jpeg(jpeg);
    expect_baseline_rgb(j, f); // frame 0's size, not the preview's
    const auto want = lcms_srgb(f);
    // Without this the test could pass with no conversion done. The JPEG must lie within a mean of
    // 1.5 of the wanted pixels, and these are more than 3.0 from the unconverted ones, so no image
    // can be that near to both.
    ASSERT_GT(mean_difference(want, plain_rgb(f)), 3.0)
        << "the profile must make a visible difference";
    expect_pixels_near(j, want);
    EXPECT_EQ(without_date(j.icc), without_date(lcms_srgb_bytes()));
    // The pixels are sRGB by now. Had the metadata copy brought along the TIFF's own profile,
    // viewers would read the converted values as wide-gamut ones and show wrong colours.
    EXPECT_EQ(testing::exiftool_value(exiftool, jpeg, "ICC_Profile:ProfileDescription"),
              "sRGB built-in");
    EXPECT_EQ(testing::exiftool_value(exiftool, jpeg, "ICC_Profile"), j.icc);
    EXPECT_EQ(testing::exiftool_value(exiftool, jpeg, "EXIF:Artist"), "Fixture Host");
    EXPECT_EQ(testing::exiftool_value(exiftool, jpeg, "EXIF:ISO"), "200");
    EXPECT_EQ(testing::exiftool_value(exiftool, jpeg, "XMP-dc:Title"), "Fixture title");
    EXPECT_TRUE(has_line(log, "[INFO] JPEG conversion (quality=96, sRGB=True): " + jpeg))
        << log.bytes();
    EXPECT_FALSE(has_line(log, NO_PROFILE_WARNING));
    EXPECT_FALSE(path_exists(jpeg + ".omb-tmp"));
}

// The rows of the table that need no ExifTool effect: the fake one stands in.
TEST(ConvertiTiffJpeg, ProfileAndPixelsFollowTheSettingAndTheFramesProfile) {
    // The outcome depends on two things. With a profile, the setting decides between converting
    // and embedding the frame's own profile. Without one, the pixels stay as they are and no
    // profile is embedded, and the setting decides whether the warning is logged. An empty profile
    // tag counts as no profile.
    struct Case {
        const char* name;
        bool srgb;
        IccKind icc;
        bool warning;
        bool converted;
        bool embeds_frame_profile;
    };
    const Case cases[] = {
        {"sRGB on, no profile", true, IccKind::none, true, false, false},
        {"sRGB on, empty profile tag", true, IccKind::empty, true, false, false},
        {"sRGB off, wide-gamut profile", false, IccKind::wide_gamut, false, false, true},
        {"sRGB off, no profile", false, IccKind::none, false, false, false},
        {"sRGB on, wide-gamut profile", true, IccKind::wide_gamut, false, true, false},
        {"sRGB off, table profile", false, IccKind::table, false, false, true},
        {"sRGB on, table profile", true, IccKind::table, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // Made inside the loop, so the setting of one row is put back before the next row saves it
        // again.
        SettingsGuard settings(c.srgb);
        const std::string tiff = log.dir.file("a.tif"), jpeg = log.dir.file("a.jpg");
        TiffFixture f;
        f.icc = c.icc;
        f.third_frame = true;
        testing::write_tiff_fixture(tiff, f);
        converti_tiff_jpeg(tiff, jpeg, testing::tool_path("fake_exiftool"));
        DecodedJpeg j = testing::decode_jpeg(jpeg);
        expect_baseline_rgb(j, f);
        expect_pixels_near(j, c.converted ? lcms_srgb(f) : plain_rgb(f));
        if (c.embeds_frame_profile)
            EXPECT_EQ(j.icc, testing::icc_profile_bytes(c.icc)); // byte for byte
        else if (c.converted)
            EXPECT_EQ(without_date(j.icc), without_date(lcms_srgb_bytes()));
        else
            EXPECT_EQ(j.icc, "");
        EXPECT_EQ(has_line(log, NO_PROFILE_WARNING), c.warning) << log.bytes();
    }
}

// A profile of colour tables renders each intent through a table of its own (a
// matrix-shaper one renders them all alike): the perceptual one is the one to use.
TEST(ConvertiTiffJpeg, ATableProfileIsRenderedThroughItsPerceptualTable) {
    testing::TempDir tmp;
    SettingsGuard settings(true);
    TiffFixture f;
    f.icc = IccKind::table;
    const std::string tiff = tmp.file("a.tif"), jpeg = tmp.file("a.jpg");
    testing::write_tiff_fixture(tiff, f);

    converti_tiff_jpeg(tiff, jpeg, testing::tool_path("fake_exiftool"));

    const auto perceptual = lcms_srgb(f, INTENT_PERCEPTUAL);
    // If the two intents rendered nearly alike, a conversion that used the wrong one would still
    // pass. Being more than 3.0 apart, they cannot both lie within the 1.5 allowed below.
    ASSERT_GT(mean_difference(perceptual, lcms_srgb(f, INTENT_RELATIVE_COLORIMETRIC)), 3.0)
        << "the profile's perceptual and colorimetric tables must render visibly apart";
    ASSERT_GT(mean_difference(perceptual, plain_rgb(f)), 3.0);
    expect_pixels_near(testing::decode_jpeg(jpeg), perceptual);
}

TEST(ConvertiTiffJpeg, OtherFramesBecomeRgb) {
    struct Case {
        const char* name;
        TiffFixture f;
        bool srgb;
    };
    const Case cases[] = {
        {"8-bit RGB, Deflate", {.bits = 8, .compression = COMPRESSION_ADOBE_DEFLATE}, false},
        {"16-bit RGBA", {.alpha = true}, false},
        {"16-bit RGB tiled", {.width = 70, .height = 50, .tiled = true}, false},
        {"8-bit grey",
         {.photometric = PHOTOMETRIC_MINISBLACK, .bits = 8, .icc = IccKind::none},
         false},
        {"8-bit CMYK",
         {.photometric = PHOTOMETRIC_SEPARATED, .bits = 8, .icc = IccKind::none},
         true},
        {"16-bit grey with a grey profile, to sRGB",
         {.photometric = PHOTOMETRIC_MINISBLACK, .icc = IccKind::grey},
         true},
        {"16-bit RGB, big-endian, to sRGB", {.big_endian = true}, true},
        {"16-bit RGB, big-endian tiles",
         {.width = 70, .height = 50, .big_endian = true, .tiled = true},
         false},
        {"32-bit RGB, big-endian", {.bits = 32, .big_endian = true}, false},
        // No predictor: libtiff 4.5 does not read back its own big-endian one.
        {"32-bit floating-point RGB, big-endian, to sRGB",
         {.bits = 32,
          .sample_format = SAMPLEFORMAT_IEEEFP,
          .big_endian = true,
          .compression = COMPRESSION_ADOBE_DEFLATE,
          .predictor = false},
         true},
        {"8-bit palette",
         {.photometric = PHOTOMETRIC_PALETTE, .bits = 8, .icc = IccKind::none},
         false},
        {"8-bit palette, big-endian tiles",
         {.width = 70,
          .height = 50,
          .photometric = PHOTOMETRIC_PALETTE,
          .bits = 8,
          .big_endian = true,
          .tiled = true,
          .icc = IccKind::none},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir tmp;
        const TiffFixture& f = c.f;
        SettingsGuard settings(c.srgb);
        const std::string tiff = tmp.file("a.tif"), jpeg = tmp.file("a.jpg");
        testing::write_tiff_fixture(tiff, f);
        converti_tiff_jpeg(tiff, jpeg, testing::tool_path("fake_exiftool"));
        DecodedJpeg j = testing::decode_jpeg(jpeg);
        expect_baseline_rgb(j, f);
        bool transformed = c.srgb && f.icc != IccKind::none;
        expect_pixels_near(j, transformed ? lcms_srgb(f) : plain_rgb(f));
    }
}

// The conversion's threads as a case sets them, back to their own choice after it.
struct ThreadsGuard {
    ThreadsGuard(unsigned threads, bool start_fails) {
        detail::jpeg_conversion_threads = threads;
        detail::jpeg_worker_start_fails = start_fails;
    }
    ~ThreadsGuard() {
        detail::jpeg_conversion_threads = 0;
        detail::jpeg_worker_start_fails = false;
    }
    ThreadsGuard(const ThreadsGuard&) = delete;
    ThreadsGuard& operator=(const ThreadsGuard&) = delete;
};

// Whatever the threads and however the frame is cut into strips or tiles, the file is
// libjpeg's own of the whole image in one pass.
TEST(ConvertiTiffJpeg, AnyThreadsAndStripsMakeLibjpegsOwnOnePassJpeg) {
    SettingsGuard settings(true);
    struct Case {
        const char* name;
        std::uint32_t rows_per_strip;
        bool tiled;
    } cases[] = {
        {"strips of 8 rows", 8, false},  {"strips of 3 rows", 3, false},
        {"strips of one row", 1, false}, {"strips of 40 rows", 40, false},
        {"one strip", 700, false},       {"tiles", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir tmp;
        TiffFixture f;
        f.noise = true;
        f.width = 80;
        f.height = 700; // many bands
        f.rows_per_strip = c.rows_per_strip;
        f.tiled = c.tiled;
        const std::string tiff = tmp.file("a.tif");
        testing::write_tiff_fixture(tiff, f);
        testing::JpegEncoding how;
        how.icc = lcms_srgb_bytes();
        const std::string want = jpeg_without_profile_date(
            testing::encode_jpeg(lcms_srgb(f).data(), f.width, f.height, how));
        // 0 threads: none can be started, and this thread makes every band.
        for (unsigned threads : {1u, 3u, 16u, 0u}) {
            ThreadsGuard guard(threads ? threads : 4, threads == 0);
            converti_tiff_jpeg(tiff, tmp.file("a.jpg"), testing::tool_path("fake_exiftool"));
            EXPECT_TRUE(jpeg_without_profile_date(read_file(tmp.file("a.jpg"))) == want)
                << threads << " threads";
        }
    }
}

TEST(ConvertiTiffJpeg, QualityOutsideItsRangeIsClamped) {
    testing::TempDir tmp;
    const std::string tiff = tmp.file("a.tif");
    TiffFixture f;
    testing::write_tiff_fixture(tiff, f);
    auto encode = [&](long long quality) {
        SettingsGuard settings(false, quality);
        converti_tiff_jpeg(tiff, tmp.file("a.jpg"), testing::tool_path("fake_exiftool"));
        return read_file(tmp.file("a.jpg"));
    };
    const std::string q1 = encode(1), q100 = encode(100);
    EXPECT_FALSE(q100 == q1);
    EXPECT_TRUE(encode(0) == q1);
    EXPECT_TRUE(encode(-5) == q1);
    EXPECT_TRUE(encode(1000) == q100);
    // Beyond the int range, as config.ini may hold them: narrowed to an int they would
    // be other qualities (2^32 + 50 is 50), or out of range the other way.
    for (long long q : {2147483648LL, 4294967346LL, 99999999999LL, LLONG_MAX})
        EXPECT_TRUE(encode(q) == q100) << q;
    for (long long q : {-2147483649LL, -4294967246LL, LLONG_MIN})
        EXPECT_TRUE(encode(q) == q1) << q;
}

TEST(ConvertiTiffJpeg, AnEarlierJpegIsReplaced) {
    testing::TempDir tmp;
    SettingsGuard settings(true);
    const std::string tiff = tmp.file("a.tif"), jpeg = tmp.file("a.jpg");
    TiffFixture f;
    testing::write_tiff_fixture(tiff, f);
    write_file(jpeg, "an older file of that name");
    converti_tiff_jpeg(tiff, jpeg, testing::tool_path("fake_exiftool"));
    expect_baseline_rgb(testing::decode_jpeg(jpeg), f);
}

TEST(ConvertiTiffJpeg, FailingMetadataCopyLeavesACompleteJpegAndFails) {
    testing::TempDir tmp;
    SettingsGuard settings(true);
    const std::string tiff = tmp.file("a.tif"), jpeg = tmp.file("a.jpg");
    TiffFixture f;
    testing::write_tiff_fixture(tiff, f);
    EnvGuard mode("FAKE_EXIFTOOL_MODE", "exit1");
    EnvGuard record("FAKE_EXIFTOOL_LOG", tmp.file("args.txt"));
    EXPECT_THROW(converti_tiff_jpeg(tiff, jpeg, testing::tool_path("fake_exiftool")),
                 ExifToolError);
    DecodedJpeg j = testing::decode_jpeg(jpeg);
    expect_baseline_rgb(j, f);
    expect_pixels_near(j, lcms_srgb(f));
    EXPECT_EQ(without_date(j.icc), without_date(lcms_srgb_bytes()));
    // The copy ran on the JPEG under its final name.
    std::string copy_args;
    for (const std::string& arg : exiftool_copy_to_jpeg_cmd("et", tiff, jpeg))
        copy_args += arg + "\n";
    EXPECT_EQ("et\n" + read_file(tmp.file("args.txt")), copy_args);
    EXPECT_FALSE(path_exists(jpeg + ".omb-tmp"));
}

// The segments of a JPEG up to its scan: where each begins (its 0xFF) and its marker.
std::vector<std::pair<size_t, unsigned char>> segments(const std::string& j) {
    std::vector<std::pair<size_t, unsigned char>> out;
    // Skips the two bytes of the start marker, which has no length field.
    size_t i = 2;
    // A segment needs four bytes here: 0xFF, its marker and a two-byte length. The walk ends
    // quietly when fewer are left or when no 0xFF stands where a segment should begin.
    while (i + 4 <= j.size() && static_cast<unsigned char>(j[i]) == 0xFF) {
        const auto marker = static_cast<unsigned char>(j[i + 1]);
        out.emplace_back(i, marker);
        // After the scan's header comes compressed data, which has no lengths to step by.
        if (marker == 0xDA) break;
        // The length is big-endian and counts its own two bytes but not the marker, hence the
        // extra 2. A segment at 2 with length 00 10 ends at 2 + 2 + 16 = 20.
        i += 2 + (static_cast<size_t>(static_cast<unsigned char>(j[i + 2])) << 8 |
                  static_cast<unsigned char>(j[i + 3]));
    }
    return out;
}

// Returns the first segment with that marker. A missing one is recorded as a test failure, but the
// function still returns, because it is not a fatal assertion.
size_t segment_at(const std::string& j, unsigned char marker) {
    for (const auto& [at, m] : segments(j))
        if (m == marker) return at;
    ADD_FAILURE() << "no segment " << int(marker);
    return 0;
}

// The JPEG without its first segment of that marker.
std::string without_segment(std::string j, unsigned char marker) {
    const size_t at = segment_at(j, marker);
    return j.erase(at, 2 + (static_cast<size_t>(static_cast<unsigned char>(j[at + 2])) << 8 |
                            static_cast<unsigned char>(j[at + 3])));
}

// After ExifTool's rewrite, the JPEG must still hold the very image the encoder wrote:
// metadata may come and go around it, nothing of the image may change.
TEST(ConvertiTiffJpeg, TheCheckAfterTheMetadataCopyTakesOnlyTheImageAsWritten) {
    testing::TempDir tmp;
    SettingsGuard settings(true);
    const std::string tiff = tmp.file("a.tif"), jpeg = tmp.file("a.jpg");
    TiffFixture f;
    f.width = 96;
    f.height = 80;
    testing::write_tiff_fixture(tiff, f);
    converti_tiff_jpeg(tiff, jpeg, testing::tool_path("fake_exiftool")); // leaves it as written
    const std::string written = read_file(jpeg);
    const size_t scan = segment_at(written, 0xDA);
    ASSERT_LT(scan + 40, written.size());
    const std::string exif = std::string("\xFF\xE1\x00\x0E"
                                         "Exif\0\0MM\0\x2A\0\0",
                                         16);

    struct Case {
        const char* name;
        std::function<std::string(std::string)> change;
        bool accepted;
    };
    const Case cases[] = {
        {"unchanged", [](std::string j) { return j; }, true},
        {"Exif added", [&](std::string j) { return j.insert(2, exif); }, true},
        {"comment added before the scan",
         [&](std::string j) { return j.insert(scan, std::string("\xFF\xFE\x00\x05hi!", 7)); },
         true},
        {"JFIF header dropped", [](std::string j) { return without_segment(j, 0xE0); }, true},
        {"bytes after the end", [](std::string j) { return j + "trailer"; }, true},
        {"empty", [](std::string) { return std::string(); }, false},
        {"cut in half", [](std::string j) { return j.substr(0, j.size() / 2); }, false},
        {"end marker missing", [](std::string j) { return j.substr(0, j.size() - 2); }, false},
        {"one byte of the scan changed",
         [&](std::string j) {
             size_t at = scan + (j.size() - scan) / 2;
             while (static_cast<unsigned char>(j[at]) >= 0xFE ||
                    static_cast<unsigned char>(j[at - 1]) == 0xFF)
                 ++at;
             j[at] = static_cast<char>(j[at] ^ 0x01);
             return j;
         },
         false},
        {"a quantisation step changed",
         [&](std::string j) {
             size_t dqt = segment_at(j, 0xDB);
             j[dqt + 10] = static_cast<char>(j[dqt + 10] + 1);
             return j;
         },
         false},
        {"height changed",
         [&](std::string j) {
             j[segment_at(j, 0xC0) + 6] ^= 0x01;
             return j;
         },
         false},
        {"ICC profile dropped", [](std::string j) { return without_segment(j, 0xE2); }, false},
        {"baseline frame marked progressive",
         [&](std::string j) {
             j[segment_at(j, 0xC0) + 1] = '\xC2';
             return j;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(jpeg, c.change(written));
        if (c.accepted)
            EXPECT_NO_THROW(verify_jpeg_image(jpeg, written));
        else
            EXPECT_THROW(verify_jpeg_image(jpeg, written), JpegError);
    }
}

TEST(ConvertiTiffJpeg, TheRecipeTravelsInTheJpegThroughExifToolsCopyAndNothingElseChanges) {
    OMBRANT_REQUIRE_EXIFTOOL(exiftool);
    LogCapture log;
    // The frame's own profile: the built-in sRGB one carries the second it was made in.
    SettingsGuard settings(false);
    const std::string tiff = log.dir.file("a.tif");
    testing::write_tiff_fixture(tiff, {});
    testing::add_host_metadata(exiftool, tiff);
    const std::string recipe = "{\r\n  \"filter\": \"Analog Efex\",\r\n  \"città\": \"写真\"\r\n}";

    const std::string plain = log.dir.file("plain.jpg");
    converti_tiff_jpeg(tiff, plain, testing::tool_path("fake_exiftool"));
    const std::string carried = log.dir.file("carried.jpg");
    converti_tiff_jpeg(tiff, carried, exiftool, recipe);

    const RecipeInJpeg found = find_recipe_segments(read_file(carried));
    ASSERT_EQ(found.state, RecipeInJpeg::State::whole) << found.why;
    EXPECT_EQ(found.recipe, recipe);
    EXPECT_EQ(find_recipe_segments(read_file(plain)).state, RecipeInJpeg::State::absent);
    // The image, its tables and its profile are the plain conversion's, byte for byte.
    EXPECT_NO_THROW(verify_jpeg_image(carried, read_file(plain)));
    EXPECT_EQ(testing::exiftool_value(exiftool, carried, "EXIF:Artist"), "Fixture Host");
}

TEST(ConvertiTiffJpeg, ARecipeTooLargeToCarryIsLeftOutWithAWarning) {
    LogCapture log;
    SettingsGuard settings(true);
    const std::string tiff = log.dir.file("a.tif"), jpeg = log.dir.file("a.jpg");
    testing::write_tiff_fixture(tiff, {});
    const std::string recipe = "\"" + std::string(RECIPE_IN_JPEG_LIMIT, 'x') + "\"";
    converti_tiff_jpeg(tiff, jpeg, testing::tool_path("fake_exiftool"), recipe);
    EXPECT_EQ(find_recipe_segments(read_file(jpeg)).state, RecipeInJpeg::State::absent);
    EXPECT_TRUE(has_line(log, "[WARNING] Recipe too large to carry in the JPEG (" +
                                  std::to_string(recipe.size()) +
                                  " bytes): kept in the sidecar only."))
        << log.bytes();
}

TEST(ConvertiTiffJpeg, TheCheckAfterTheMetadataCopyWantsTheRecipeWhole) {
    testing::TempDir tmp;
    SettingsGuard settings(true);
    const std::string tiff = tmp.file("a.tif"), jpeg = tmp.file("a.jpg");
    testing::write_tiff_fixture(tiff, {});
    const std::string recipe = "{\"filter\": \"Viveza\"}";
    converti_tiff_jpeg(tiff, jpeg, testing::tool_path("fake_exiftool"), recipe);
    const std::string written = read_file(jpeg);
    const size_t at = written.find("OmbrantRecipe");
    ASSERT_NE(at, std::string::npos);
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
        bool accepted;
    };
    std::string changed = written;
    changed[written.find("Viveza")] = 'v';
    const Case cases[] = {
        {"as written", written, recipe, true},
        {"its segment dropped", without_segment(written, 0xEF), recipe, false},
        {"a byte of it changed", changed, recipe, false},
        {"another recipe expected", written, "{}", false},
        {"none expected", without_segment(written, 0xEF), "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(jpeg, c.bytes);
        if (c.accepted)
            EXPECT_NO_THROW(verify_jpeg_image(jpeg, written, c.expected));
        else
            EXPECT_THROW(verify_jpeg_image(jpeg, written, c.expected), JpegError);
    }
}

TEST(ConvertiTiffJpeg, NoJpegFromAFrameThatCannotBeReadOrTransformed) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* kind;
    };
    const Case cases[] = {
        {"cut short", [](const std::string& p) { testing::write_broken_tiff(p); }, "TIFFError"},
        {"grey profile on an RGB frame",
         [](const std::string& p) {
             TiffFixture f;
             f.icc = IccKind::grey;
             testing::write_tiff_fixture(p, f);
         },
         "ColorProfileError"},
        // Found by a worker while others make the bands around it.
        {"a strip far down that does not decode",
         [](const std::string& p) {
             TiffFixture f;
             f.height = 700;
             f.compression = COMPRESSION_ADOBE_DEFLATE;
             testing::write_tiff_fixture(p, f);
             std::uint64_t at = 0;
             {
                 TiffFile t = tiff_open(p, "r");
                 std::uint64_t* offsets = nullptr;
                 ASSERT_TRUE(TIFFGetField(t.get(), TIFFTAG_STRIPOFFSETS, &offsets));
                 at = offsets[80]; // rows 640 to 647
             }
             std::string bytes = read_file(p);
             bytes.replace(at, 4, "\xFF\xFF\xFF\xFF");
             write_file(p, bytes);
         },
         "TIFFError"},
        // libjpeg's limit holds for the whole image, though each band is far below it.
        {"taller than a JPEG can be",
         [](const std::string& p) {
             TiffFixture f;
             f.width = 1;
             f.height = 65501;
             f.rows_per_strip = 4096;
             f.preview = false;
             testing::write_tiff_fixture(p, f);
         },
         "JPEGError"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir tmp;
        SettingsGuard settings(true);
        const std::string tiff = tmp.file("a.tif"), jpeg = tmp.file("a.jpg");
        c.make(tiff);
        write_file(jpeg, "earlier JPEG");
        EnvGuard record("FAKE_EXIFTOOL_LOG", tmp.file("args.txt"));
        try {
            converti_tiff_jpeg(tiff, jpeg, testing::tool_path("fake_exiftool"));
            ADD_FAILURE() << "no failure";
        } catch (const Failure& e) {
            EXPECT_EQ(e.kind, c.kind) << e.text;
        }
        EXPECT_EQ(read_file(jpeg), "earlier JPEG");
        EXPECT_FALSE(path_exists(jpeg + ".omb-tmp"));
        EXPECT_FALSE(path_exists(tmp.file("args.txt")));
    }
}

} // namespace
} // namespace ombrant
