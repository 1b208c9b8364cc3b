// leggi_tag_da_tiff on mutated TIFFs (seeds from make_tiff_seeds).
// Properties: no crash, no hang, bounded memory; every failure is a TIFF error or a
// UTF-8 decoding error; the file is left as it was; a text found is UTF-8.
#include "imaging/json.h"
#include "imaging/recipe_tag.h"
#include "imaging/tiff_io.h"
#include "platform/text.h"
#include "tests/fuzz/fuzz_support.h"

using namespace ombrant;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    const std::string& path = fuzz::write_scratch(input, ".tif");
    try {
        const std::optional<std::string> text = leggi_tag_da_tiff(path);
        if (text) OMBRANT_FUZZ_CHECK(is_valid_utf8(*text), *text);
    } catch (const TiffError&) {
    } catch (const UnicodeDecodeError&) {
    }
    OMBRANT_FUZZ_CHECK(read_file(path) == input, "the TIFF was changed");
    return 0;
}
