// Writes a host-like TIFF for the demo: 16-bit RGB frame 0 (LZW with predictor) with a
// wide-gamut profile and a small 8-bit preview as frame 1, as the host hands one over.
//   make_sample_tiff OUT.tif [WIDTH HEIGHT]
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/fixtures/tiff_fixtures.h"

int main(int argc, char** argv) {
    // The file name as given, also outside the ANSI code page on Windows.
    const std::vector<std::string> args = ombrant::program_arguments(argc, argv);
    if (args.size() != 2 && args.size() != 4) {
        std::fprintf(stderr, "usage: make_sample_tiff OUT.tif [WIDTH HEIGHT]\n");
        return 2;
    }
    ombrant::testing::TiffFixture f;
    f.width = 600;
    f.height = 400;
    f.rows_per_strip = 16;
    if (args.size() == 4) {
        f.width = static_cast<std::uint32_t>(std::stoul(args[2]));
        f.height = static_cast<std::uint32_t>(std::stoul(args[3]));
    }
    try {
        ombrant::testing::write_tiff_fixture(args[1], f);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_sample_tiff: %s\n", e.what());
        return 1;
    }
    return 0;
}
