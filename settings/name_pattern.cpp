#include "settings/name_pattern.h"

#include <string>

#include "platform/text.h"

namespace ombrant {

namespace {

// Greedy match with one back-track point: the last "*" seen. Linear in practice and
// never worse than the product of the lengths, whatever the pattern holds. Working on
// bytes is sound for UTF-8: a literal can only line up at the start of a character.
bool wildcard_match(std::string_view p, std::string_view s) {
    size_t pi = 0, si = 0;
    size_t star = std::string_view::npos, resume = 0;
    while (si < s.size()) {
        if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            resume = si;
        } else if (pi < p.size() && p[pi] == s[si]) {
            ++pi;
            ++si;
        } else if (star != std::string_view::npos) {
            pi = star + 1;
            si = ++resume;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*')
        ++pi;
    return pi == p.size();
}

} // namespace

bool name_matches(std::string_view pattern, std::string_view name) {
    return wildcard_match(utf8_lower(pattern), utf8_lower(name));
}

} // namespace ombrant
