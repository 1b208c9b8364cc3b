// The INI reader and writer of config.ini.
// Properties: no input crashes; a document the reader accepts is written and read back
// to the same sections, keys and values; a document built from the input that the writer
// agrees to write reads back to the same values.
#include <set>

#include "platform/text.h"
#include "settings/ini.h"
#include "tests/fuzz/fuzz_support.h"

using namespace ombrant;

namespace {

bool same_document(const IniDocument& a, const IniDocument& b) {
    if (a.sections.size() != b.sections.size()) return false;
    for (std::size_t k = 0; k < a.sections.size(); ++k)
        if (a.sections[k].name != b.sections[k].name ||
            a.sections[k].entries != b.sections[k].entries)
            return false;
    return true;
}

void check_round_trip(const IniDocument& doc) {
    std::string written;
    try {
        written = format_ini(doc);
    } catch (const IniError&) {
        return; // the writer refuses what would not read back
    }
    IniDocument again;
    try {
        again = parse_ini(written);
    } catch (const IniError& e) {
        fuzz::property_failed("what the writer wrote does not read back", e.text + "\n" + written);
    }
    OMBRANT_FUZZ_CHECK(same_document(doc, again), written);
}

// A document from the input: distinct section names, distinct lower-case keys, values
// as the settings store writes them (trimmed, as it trims every text it keeps).
IniDocument build_document(fuzz::Input& in) {
    IniDocument doc;
    std::set<std::string> names;
    while (!in.empty() && doc.sections.size() < 4) {
        std::string name = in.piece(12);
        if (!names.insert(name).second) continue;
        IniSection& s = doc.sections.emplace_back();
        s.name = name;
        std::set<std::string> keys;
        const int n = in.byte() % 6;
        for (int k = 0; k < n && !in.empty(); ++k) {
            std::string key = utf8_lower(in.piece(10));
            std::string value = trim(in.piece(24));
            if (keys.insert(key).second) s.entries.emplace_back(std::move(key), std::move(value));
        }
    }
    return doc;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    try {
        check_round_trip(parse_ini(input));
    } catch (const IniError&) {
    }
    fuzz::Input in{input};
    check_round_trip(build_document(in));
    return 0;
}
