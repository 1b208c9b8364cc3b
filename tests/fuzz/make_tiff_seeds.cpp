// Writes the seed corpora of the TIFF fuzz targets into the folder given: small
// host-like TIFFs from the test fixtures (the layouts and encodings the readers meet),
// and hand-assembled ones carrying tag 65006 with each field type.
#include <cstdio>
#include <string>

#include "platform/files.h"
#include "tests/fixtures/raw_tiff.h"
#include "tests/fixtures/tiff_fixtures.h"

using namespace ombrant;
using namespace ombrant::testing;

// Builds every seed in memory and writes it under a running number. The first group varies one
// small fixture image, the second puts tag 65006 with differing field types into the second
// directory of a two-image file, and the last file carries the tag in both directories. All names
// come from one counter, which therefore also ends as the number of files reported.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_tiff_seeds FOLDER\n");
        return 2;
    }
    const std::string dir = argv[1];
    create_dirs(dir);
    int n = 0;
    // Each call uses up a number, so call it exactly once per file written. The nine variants get
    // 0 to 8, the eight tag files 9 to 16 and the last file 17.
    auto name = [&](const char* what) {
        return path_join(dir, std::to_string(n++) + "-" + what + ".tif");
    };

    TiffFixture small;
    small.width = 12;
    small.height = 6;
    // Six rows at two per strip make three strips, so a reader has to cross strip borders even in
    // this tiny image.
    small.rows_per_strip = 2;
    small.icc = IccKind::none;
    struct Variant {
        const char* what;
        void (*change)(TiffFixture&);
    };
    const Variant variants[] = {
        {"rgb16-lzw", [](TiffFixture&) {}},
        {"rgb8-none",
         [](TiffFixture& f) {
             f.bits = 8;
             f.compression = 1;
             // TIFF predictors go with LZW or Deflate data, so the uncompressed and PackBits
             // variants switch theirs off.
             f.predictor = false;
         }},
        {"rgb16-deflate-icc",
         [](TiffFixture& f) {
             f.compression = 8;
             f.icc = IccKind::srgb;
         }},
        {"grey8-packbits",
         [](TiffFixture& f) {
             f.photometric = 1;
             f.bits = 8;
             f.compression = 32773;
             f.predictor = false;
         }},
        {"cmyk8",
         [](TiffFixture& f) {
             f.photometric = 5;
             f.bits = 8;
         }},
        {"rgba16", [](TiffFixture& f) { f.alpha = true; }},
        {"tiled",
         [](TiffFixture& f) {
             f.tiled = true;
             // TIFF tile sides are multiples of 16 and neither 20 nor 18 is one, so the edge tiles
             // reach past the image.
             f.width = 20;
             f.height = 18;
         }},
        {"three-frames",
         [](TiffFixture& f) {
             f.third_frame = true;
             f.preview = true;
         }},
        {"one-frame", [](TiffFixture& f) { f.preview = false; }},
    };
    for (const Variant& v : variants) {
        // A fresh copy each time keeps one variant's changes out of the next.
        TiffFixture f = small;
        v.change(f);
        write_tiff_fixture(name(v.what), f);
    }

    // Tag 65006 in IFD1 (and once in IFD0 too), with each kind of field type.
    const std::string recipe = R"({"plugin":"Color Efex","v":[1,2.5,{}]})";
    const std::pair<const char*, RawEntry> tags[] = {
        {"tag-ascii", raw_bytes(65006, RT_ASCII, recipe + '\0')},
        {"tag-ascii-no-nul", raw_bytes(65006, RT_ASCII, recipe)},
        {"tag-byte", raw_bytes(65006, RT_BYTE, recipe)},
        {"tag-undefined", raw_bytes(65006, RT_UNDEFINED, recipe)},
        {"tag-short", RawEntry{65006, RT_SHORT, 3, le16(1) + le16(2) + le16(3)}},
        {"tag-long", raw_long(65006, 65006)},
        {"tag-rational", RawEntry{65006, RT_RATIONAL, 1, le32(1) + le32(3)}},
        {"tag-double", RawEntry{65006, RT_DOUBLE, 1, std::string("\0\0\0\0\0\0\xf8\x3f", 8)}},
    };
    for (const auto& [what, tag] : tags) {
        // The pixel string must match the shape: 2 x 2 pixels of 3 samples take 12 bytes, and the
        // 1 x 1 grey image below takes one.
        RawIfd first = raw_image(2, 2, 3, std::string(12, '\x40'));
        RawIfd second = raw_image(1, 1, 1, std::string(1, '\x80'));
        raw_set(second, tag);
        write_file(name(what), build_raw_tiff({first, second}));
    }
    RawIfd first = raw_image(2, 1, 1, "ab");
    // The two directories hold different texts, so a result shows which one was read. The
    // std::string is needed for the NUL: adding '\0' to a bare literal would only move a pointer
    // by zero.
    raw_set(first, raw_bytes(65006, RT_ASCII, std::string("[0]") + '\0'));
    RawIfd second = raw_image(1, 1, 1, "c");
    raw_set(second, raw_bytes(65006, RT_ASCII, recipe + '\0'));
    write_file(name("tag-ifd0-and-ifd1"), build_raw_tiff({first, second}));
    std::printf("%d seeds in %s\n", n, dir.c_str());
    return 0;
}
