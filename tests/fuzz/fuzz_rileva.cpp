// rileva_plugin_da_json: the plug-in a sidecar's text names.
// Properties: no crash for any file content; the result is one of PLUGINS or nothing;
// on ASCII text it is the first name of PLUGINS occurring in the lower-cased text.
#include <algorithm>
#include <cctype>

#include "session/plugin_choice.h"
#include "settings/nik_install.h"
#include "tests/fuzz/fuzz_support.h"

using namespace ombrant;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    const std::optional<std::string> got =
        rileva_plugin_da_json(fuzz::write_scratch(input, ".json"));
    if (got)
        OMBRANT_FUZZ_CHECK(std::find(PLUGINS.begin(), PLUGINS.end(), *got) != PLUGINS.end(), *got);
    if (std::all_of(input.begin(), input.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string lower(input);
        for (char& c : lower)
            c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        std::optional<std::string> expected;
        for (std::string_view p : PLUGINS) {
            std::string name(p);
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (lower.find(name) != std::string::npos) {
                expected = std::string(p);
                break;
            }
        }
        OMBRANT_FUZZ_CHECK(got == expected, input);
    }
    return 0;
}
