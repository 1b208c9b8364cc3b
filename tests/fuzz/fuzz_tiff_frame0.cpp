// The frame 0 readers on mutated TIFFs (seeds from make_tiff_seeds): the description,
// the ICC profile, the frame count, the 8-bit band reader as the JPEG conversion drives
// it, and the two-frame rewrite of the recipe injection.
// Properties: no crash, no hang, bounded memory (a frame whose declared size cannot be
// had fails cleanly, as a TIFF error); the file read is left as it was.
#include <vector>

#include "imaging/tiff_io.h"
#include "tests/fuzz/fuzz_support.h"

using namespace ombrant;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    const std::string& path = fuzz::write_scratch(input, ".tif");
    try {
        EightBitFrameReader r = open_frame8(path, 16);
        (void)read_icc_profile(r.file);
        (void)count_frames(r.file);
        const Frame8Layout& l = r.layout;
        std::vector<std::uint8_t> band(static_cast<std::size_t>(l.band_rows) * l.width *
                                       l.channels);
        for (std::uint32_t b = 0; b < l.bands(); ++b) {
            const std::uint32_t rows = read_band8(r, b, band.data());
            OMBRANT_FUZZ_CHECK(rows <= l.band_rows, "more rows than a band holds");
        }
    } catch (const TiffError&) {
    }
    try {
        write_frame0_twice(path, fuzz::scratch_path(".out.tif"));
    } catch (const TiffError&) {
    }
    OMBRANT_FUZZ_CHECK(read_file(path) == input, "the TIFF was changed");
    return 0;
}
