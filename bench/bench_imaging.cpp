// Benchmark driver: makes the large host-like TIFF and runs one of our two heavy steps
// on it, so that scripts/bench can time each step against its peer tool.
//   bench_imaging make TIFF            6000 x 4000 16-bit RGB, Deflate with predictor,
//                                      wide-gamut profile, 8-bit preview
//   bench_imaging jpeg TIFF JPEG       frame 0 to an sRGB JPEG at quality 96
//   bench_imaging duplicate TIFF OUT   the two-frame rewrite of the frame duplication
// The ExifTool steps are left out (a program that does nothing stands in), as the peers
// do none.
#include <chrono>
#include <cstdio>
#include <string>

#include "imaging/jpeg_conversion.h"
#include "imaging/tiff_io.h"
#include "platform/failure.h"
#include "settings/settings_store.h"
#include "tests/fixtures/tiff_fixtures.h"

using namespace ombrant;

int main(int argc, char** argv) {
    std::string what = argc > 1 ? argv[1] : "";
    try {
        auto start = std::chrono::steady_clock::now();
        if (what == "make" && argc == 3) {
            testing::TiffFixture f;
            f.width = 6000;
            f.height = 4000;
            f.compression = 8; // COMPRESSION_ADOBE_DEFLATE
            f.rows_per_strip = 16;
            f.noise = true;
            testing::write_tiff_fixture(argv[2], f);
        } else if (what == "jpeg" && argc == 4) {
            Settings.JPEG_QUALITY = 96;
            Settings.CONVERT_TO_SRGB = true;
            converti_tiff_jpeg(argv[2], argv[3], "/bin/true");
        } else if (what == "duplicate" && argc == 4) {
            write_frame0_twice(argv[2], argv[3]);
        } else {
            std::fprintf(stderr,
                         "usage: bench_imaging make TIFF | jpeg TIFF JPEG | duplicate TIFF OUT\n");
            return 2;
        }
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(stderr, "bench_imaging %s: %.3f s inside\n", what.c_str(), s);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_imaging %s failed: %s\n", what.c_str(),
                     kind_and_text(e).c_str());
        return 1;
    }
    return 0;
}
