// The "*" name matcher of the executable lookup, against a plain recursive reference.
// Properties: no crash, whatever the pattern and name hold; on ASCII the matcher agrees
// with the reference (letters compared regardless of case); any text without "*"
// matches itself.
#include <map>

#include "platform/text.h"
#include "settings/name_pattern.h"
#include "tests/fuzz/fuzz_support.h"

using namespace ombrant;

namespace {

char fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Straight from the definition: "*" takes none or one more character; any other
// character must equal the next one of the name. Memoised so that many stars stay cheap.
bool reference_match(std::string_view p, std::string_view s, std::size_t i, std::size_t j,
                     std::map<std::pair<std::size_t, std::size_t>, bool>& memo) {
    if (i == p.size()) return j == s.size();
    auto key = std::make_pair(i, j);
    if (auto it = memo.find(key); it != memo.end()) return it->second;
    bool r;
    if (p[i] == '*')
        r = reference_match(p, s, i + 1, j, memo) ||
            (j < s.size() && reference_match(p, s, i, j + 1, memo));
    else
        r = j < s.size() && fold(p[i]) == fold(s[j]) && reference_match(p, s, i + 1, j + 1, memo);
    memo[key] = r;
    return r;
}

bool is_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in{fuzz::as_text(data, size)};
    const std::string pattern = in.piece(40);
    const std::string name(in.rest.substr(0, 200));
    const bool got = name_matches(pattern, name);
    if (is_ascii(pattern) && is_ascii(name)) {
        std::map<std::pair<std::size_t, std::size_t>, bool> memo;
        OMBRANT_FUZZ_CHECK(got == reference_match(pattern, name, 0, 0, memo),
                           pattern + " | " + name);
    }
    if (name.find('*') == std::string::npos) OMBRANT_FUZZ_CHECK(name_matches(name, name), name);
    return 0;
}
