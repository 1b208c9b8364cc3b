#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "imaging/jpeg_bands.h"
#include "imaging/jpeg_conversion.h"
#include "tests/fixtures/tiff_fixtures.h"

using namespace ombrant;
using ombrant::testing::encode_jpeg;
using ombrant::testing::JpegEncoding;

namespace {

using Pixels = std::function<std::uint8_t(std::uint32_t x, std::uint32_t y, int c)>;

std::vector<std::uint8_t> image(std::uint32_t width, std::uint32_t height, const Pixels& p) {
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<size_t>(width) * height * 3);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                out.push_back(p(x, y, c));
    return out;
}

// The image encoded band by band, each band a JPEG of its own (the profile in the
// first), and joined.
std::string joined(const std::vector<std::uint8_t>& rgb, std::uint32_t width, std::uint32_t height,
                   std::uint32_t band_rows, const JpegEncoding& how) {
    JpegJoin join;
    join.height = height;
    JpegBandReader reader;
    for (std::uint32_t y = 0; y < height; y += band_rows) {
        JpegEncoding band_how = how;
        if (y > 0) band_how.icc.clear();
        std::string band = encode_jpeg(rgb.data() + static_cast<size_t>(y) * width * 3, width,
                                       std::min(band_rows, height - y), band_how);
        join_jpeg_band(join, read_jpeg_band(band, reader));
    }
    finish_jpeg_join(join);
    return join.out.bytes();
}

} // namespace

TEST(JpegBands, JoinedBandsAreTheOnePassJpegByteForByte) {
    std::mt19937 random(7);
    std::vector<std::uint8_t> noise_bytes(3 * 700 * 300);
    for (auto& b : noise_bytes)
        b = static_cast<std::uint8_t>(random());
    const Pixels noise = [&](std::uint32_t x, std::uint32_t y, int c) {
        return noise_bytes[(static_cast<size_t>(y % 300) * 700 + x % 700) * 3 + c];
    };
    const Pixels gradient = [](std::uint32_t x, std::uint32_t y, int c) {
        return static_cast<std::uint8_t>((x * 3 + y * 5 + c * 40) & 0xFF);
    };
    const Pixels flat = [](std::uint32_t, std::uint32_t, int) { return std::uint8_t{128}; };
    // Black and white bands of 16 rows: the largest DC differences at every band's top.
    const Pixels stripes = [](std::uint32_t, std::uint32_t y, int c) {
        return static_cast<std::uint8_t>((y / 16) % 2 ? 255 : c == 1 ? 0 : 40);
    };
    std::string icc(3000, '\0');
    for (size_t i = 0; i < icc.size(); ++i)
        icc[i] = static_cast<char>(i * 7);
    struct Case {
        const char* name;
        std::uint32_t width, height, band_rows;
        int quality;
        const Pixels* pixels;
        bool with_icc;
    } cases[] = {
        {"noise, odd sizes", 97, 133, 16, 96, &noise, false},
        {"noise, the bench's bands, a profile", 700, 300, 64, 96, &noise, true},
        {"noise at quality 100", 61, 90, 32, 100, &noise, false},
        {"one pixel", 1, 1, 16, 75, &noise, false},
        {"a last band of one row", 17, 65, 64, 90, &noise, false},
        {"exactly one band", 300, 64, 64, 96, &noise, false},
        {"bands of three MCU rows", 40, 200, 48, 85, &gradient, true},
        {"flat grey at quality 1", 50, 50, 16, 1, &flat, false},
        {"stripes at quality 100", 33, 200, 16, 100, &stripes, false},
        {"stripes at quality 50", 160, 97, 32, 50, &stripes, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rgb = image(c.width, c.height, *c.pixels);
        JpegEncoding how;
        how.quality = c.quality;
        if (c.with_icc) how.icc = icc;
        const std::string whole = encode_jpeg(rgb.data(), c.width, c.height, how);
        const std::string bands = joined(rgb, c.width, c.height, c.band_rows, how);
        EXPECT_EQ(bands.size(), whole.size());
        EXPECT_TRUE(bands == whole);
    }
}

TEST(JpegBands, WhatCannotBeJoinedIsRefused) {
    const auto rgb = image(40, 48, [](std::uint32_t x, std::uint32_t y, int c) {
        return static_cast<std::uint8_t>(x * 5 + y * 3 + c);
    });
    const std::string plain = encode_jpeg(rgb.data(), 40, 48);
    JpegEncoding progressive, restarts;
    progressive.progressive = true;
    restarts.restart_rows = 1;
    struct Case {
        const char* name;
        std::string jpeg;
    } cases[] = {
        {"not a JPEG", "no JPEG here, only text"},
        {"progressive", encode_jpeg(rgb.data(), 40, 48, progressive)},
        {"restart markers", encode_jpeg(rgb.data(), 40, 48, restarts)},
        {"cut short in the scan", plain.substr(0, plain.size() - 40)},
        {"cut short in the header", plain.substr(0, 100)},
        {"blocks missing",
         [&] {
             // The frame says twice the rows its scan holds.
             std::string s = plain;
             size_t sof = s.find("\xFF\xC0");
             s[sof + 5] = 0;
             s[sof + 6] = 96;
             return s;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JpegBandReader reader;
        EXPECT_THROW(read_jpeg_band(c.jpeg, reader), JpegError);
    }

    // A band that ends inside an MCU row cannot have another below it.
    JpegBandReader reader;
    JpegJoin join;
    join.height = 48;
    join_jpeg_band(join, read_jpeg_band(encode_jpeg(rgb.data(), 40, 8), reader));
    EXPECT_THROW(
        join_jpeg_band(join, read_jpeg_band(encode_jpeg(rgb.data() + 40 * 8 * 3, 40, 40), reader)),
        JpegError);
    // Nor does a join of fewer rows than the image's end.
    JpegJoin short_join;
    short_join.height = 96;
    join_jpeg_band(short_join, read_jpeg_band(plain, reader));
    EXPECT_THROW(finish_jpeg_join(short_join), JpegError);
    // Bands of one image are encoded alike: a band of other tables or another frame
    // would join into a JPEG that decodes to something else.
    JpegEncoding other_quality;
    other_quality.quality = 50;
    JpegEncoding optimized;
    optimized.optimized_tables = true;
    const auto wider = image(
        48, 48, [](std::uint32_t x, std::uint32_t, int) { return static_cast<std::uint8_t>(x); });
    const struct {
        const char* name;
        std::string below;
    } others[] = {
        {"other quantisation tables", encode_jpeg(rgb.data() + 40 * 16 * 3, 40, 32, other_quality)},
        {"other Huffman tables", encode_jpeg(rgb.data() + 40 * 16 * 3, 40, 32, optimized)},
        {"another width", encode_jpeg(wider.data(), 48, 32)},
    };
    for (const auto& c : others) {
        SCOPED_TRACE(c.name);
        JpegBandReader r;
        JpegJoin two;
        two.height = 48;
        join_jpeg_band(two, read_jpeg_band(encode_jpeg(rgb.data(), 40, 16), r));
        const JpegBand below = read_jpeg_band(c.below, r);
        EXPECT_THROW(join_jpeg_band(two, below), JpegError);
    }
    // The same encoding joins.
    JpegBandReader same_reader;
    JpegJoin same;
    same.height = 48;
    join_jpeg_band(same, read_jpeg_band(encode_jpeg(rgb.data(), 40, 16), same_reader));
    EXPECT_NO_THROW(join_jpeg_band(
        same, read_jpeg_band(encode_jpeg(rgb.data() + 40 * 16 * 3, 40, 32), same_reader)));

    // libjpeg's own limit holds for the whole image, not each band.
    JpegJoin tall;
    tall.height = 70000;
    EXPECT_THROW(join_jpeg_band(tall, read_jpeg_band(plain, reader)), JpegError);
}
