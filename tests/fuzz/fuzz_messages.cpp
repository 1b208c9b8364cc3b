// The message catalogue lookup `t` and its placeholder filling.
// Properties: no input crashes; the filling agrees with a plain reference and is all or
// nothing: either every placeholder is filled or the text comes back unchanged.
#include <limits>

#include "settings/settings_store.h"
#include "tests/fuzz/fuzz_support.h"
#include "ui/messages.h"

using namespace ombrant;

namespace {

// Reference: read the text left to right; "{" up to the next "}" with no "{" between
// is a field that must be decimal digits naming a given value.
std::optional<std::string> reference_fill(std::string_view text,
                                          const std::vector<std::string>& values) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '{') {
            out += text[i];
            continue;
        }
        std::size_t j = i + 1;
        while (j < text.size() && text[j] != '{' && text[j] != '}')
            ++j;
        if (j == text.size() || text[j] == '{') {
            out += '{'; // opens no field
            continue;
        }
        std::string_view field = text.substr(i + 1, j - i - 1);
        if (field.empty()) return std::nullopt;
        std::size_t index = 0;
        for (char c : field) {
            if (c < '0' || c > '9') return std::nullopt;
            if (index > values.size()) continue; // already past every value
            index = index * 10 + static_cast<std::size_t>(c - '0');
        }
        if (index >= values.size()) return std::nullopt;
        out += values[index];
        i = j;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in{fuzz::as_text(data, size)};
    const std::uint8_t mode = in.byte();
    std::vector<std::string> values;
    const int n = in.byte() % 4;
    for (int k = 0; k < n; ++k)
        values.push_back(in.piece(16));

    if (mode & 1) {
        // A catalogue key (or a made-up one) in one of the languages (or an unknown one).
        static const std::vector<std::string> keys = [] {
            std::vector<std::string> k;
            for (const auto& [key, text] : TRANSLATIONS.at("en"))
                k.push_back(key);
            return k;
        }();
        const std::uint8_t pick = in.byte();
        std::string key = pick < keys.size() ? keys[pick] : std::string(in.rest);
        const char* langs[] = {"en", "it", "pt", ""};
        Settings.LANG = langs[(mode >> 1) & 3];
        const std::string bare = t(key);
        bool known = false;
        for (const auto& [lang, table] : TRANSLATIONS)
            known = known || table.count(key);
        if (!known) OMBRANT_FUZZ_CHECK(bare == key, key);
        if (!values.empty())
            OMBRANT_FUZZ_CHECK(t_values(key, values) == fill_placeholders(bare, values), key);
        return 0;
    }

    const std::string_view text = in.rest;
    const std::string filled = fill_placeholders(text, values);
    const std::optional<std::string> expected = reference_fill(text, values);
    OMBRANT_FUZZ_CHECK(filled == expected.value_or(std::string(text)), text);
    return 0;
}
