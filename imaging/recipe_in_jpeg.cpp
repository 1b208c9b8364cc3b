#include "imaging/recipe_in_jpeg.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "imaging/jpeg_conversion.h"
#include "imaging/sidecar.h"
#include "platform/failure.h"
#include "platform/file_creation.h"
#include "platform/files.h"
#include "settings/log.h"

namespace ombrant {

namespace {

constexpr unsigned char APP15 = 0xEF;
constexpr std::string_view IDENTIFIER{"OmbrantRecipe\0", 14};
// Length field (2), identifier, number and count (1 each): what a segment holds besides
// its piece of the recipe, within a segment's 65535 bytes.
constexpr std::size_t PIECE_MAX = 65535 - 2 - IDENTIFIER.size() - 2;

unsigned byte_at(std::string_view s, std::size_t i) {
    return static_cast<unsigned char>(s[i]);
}

// One marker segment of the header: [begin, end) of its bytes, marker included.
struct Segment {
    unsigned marker = 0;
    std::size_t begin = 0, end = 0;
};

// The segment at pos, or nothing where the bytes do not hold a whole one there.
std::optional<Segment> segment_at(std::string_view jpeg, std::size_t pos) {
    if (pos + 4 > jpeg.size() || byte_at(jpeg, pos) != 0xFF) return std::nullopt;
    std::size_t length = byte_at(jpeg, pos + 2) << 8 | byte_at(jpeg, pos + 3);
    if (length < 2 || pos + 2 + length > jpeg.size()) return std::nullopt;
    return Segment{byte_at(jpeg, pos + 1), pos, pos + 2 + length};
}

bool is_application(unsigned marker) {
    return marker >= 0xE0 && marker <= 0xEF;
}

bool is_recipe(std::string_view jpeg, const Segment& s) {
    return s.marker == APP15 && s.end - s.begin >= 4 + IDENTIFIER.size() + 2 &&
           jpeg.substr(s.begin + 4, IDENTIFIER.size()) == IDENTIFIER;
}

bool starts_as_jpeg(std::string_view jpeg) {
    return jpeg.size() >= 2 && byte_at(jpeg, 0) == 0xFF && byte_at(jpeg, 1) == 0xD8;
}

// The header's segments from SOI up to the first that is not an application segment, a
// comment or one of ours (that one is not included).
std::vector<Segment> leading_segments(std::string_view jpeg) {
    std::vector<Segment> found;
    for (std::size_t pos = 2;;) {
        std::optional<Segment> s = segment_at(jpeg, pos);
        if (!s || !(is_application(s->marker) || s->marker == 0xFE)) return found;
        found.push_back(*s);
        pos = s->end;
    }
}

// The recipe jpeg carries, when it is whole and reads as JSON; logs why not otherwise.
std::optional<std::string> usable_recipe(const std::string& jpeg) {
    std::string bytes;
    try {
        bytes = read_file(jpeg);
    } catch (const SystemError& e) {
        logger.warning("Could not read the JPEG for its recipe: %s", failure_text(e));
        return std::nullopt;
    }
    RecipeInJpeg found = find_recipe_segments(bytes);
    if (found.state == RecipeInJpeg::State::absent) return std::nullopt;
    if (found.state == RecipeInJpeg::State::whole) {
        try {
            check_json(found.recipe);
            return found.recipe;
        } catch (const std::exception& e) {
            found.why = kind_and_text(e);
        }
    }
    logger.warning("The recipe in the JPEG is damaged and was not used: %s (%s)", jpeg, found.why);
    return std::nullopt;
}

} // namespace

std::vector<std::string> recipe_segment_payloads(std::string_view recipe) {
    if (recipe.size() > RECIPE_IN_JPEG_LIMIT)
        throw JpegError("recipe of " + std::to_string(recipe.size()) + " bytes is too large");
    std::size_t count = recipe.empty() ? 1 : (recipe.size() + PIECE_MAX - 1) / PIECE_MAX;
    std::vector<std::string> payloads;
    for (std::size_t n = 0; n < count; ++n) {
        std::string p(IDENTIFIER);
        p += static_cast<char>(n + 1);
        p += static_cast<char>(count);
        p += recipe.substr(n * PIECE_MAX, PIECE_MAX);
        payloads.push_back(std::move(p));
    }
    return payloads;
}

std::optional<std::string> recover_sidecar(const std::string& sidecar,
                                           const std::vector<std::string>& jpegs) {
    if (path_exists(sidecar)) return std::nullopt; // the sidecar always wins
    std::vector<std::pair<std::int64_t, std::string>> newest_first;
    for (const std::string& jpeg : jpegs) {
        if (!is_file(jpeg)) continue;
        try {
            newest_first.emplace_back(file_status(jpeg).mtime, jpeg);
        } catch (const SystemError&) {
            continue;
        }
    }
    std::sort(newest_first.begin(), newest_first.end(), std::greater<>());
    for (const auto& [mtime, jpeg] : newest_first) {
        std::optional<std::string> recipe = usable_recipe(jpeg);
        if (!recipe) continue;
        write_file_if_absent(sidecar, *recipe);
        logger.info("Recipe recovered from the JPEG: %s", jpeg);
        return jpeg;
    }
    return std::nullopt;
}

std::string with_recipe_segments(std::string_view jpeg, std::string_view recipe) {
    if (!starts_as_jpeg(jpeg)) throw JpegError("not a JPEG: no start of image");
    const std::vector<std::string> payloads = recipe_segment_payloads(recipe);
    std::string out(jpeg.substr(0, 2));
    std::size_t rest = 2;
    for (const Segment& s : leading_segments(jpeg)) {
        if (!is_recipe(jpeg, s)) out += jpeg.substr(s.begin, s.end - s.begin);
        rest = s.end;
    }
    for (const std::string& p : payloads) {
        const std::size_t length = 2 + p.size();
        out += '\xFF';
        out += static_cast<char>(APP15);
        out += static_cast<char>(length >> 8);
        out += static_cast<char>(length & 0xFF);
        out += p;
    }
    out += jpeg.substr(rest);
    return out;
}

RecipeInJpeg find_recipe_segments(std::string_view jpeg) {
    RecipeInJpeg found;
    if (!starts_as_jpeg(jpeg)) return found;
    std::vector<std::string_view> pieces;
    std::size_t count = 0;
    auto damaged = [&](std::string why) {
        found.state = RecipeInJpeg::State::damaged;
        found.recipe.clear();
        found.why = std::move(why);
        return found;
    };
    for (const Segment& s : leading_segments(jpeg)) {
        if (!is_recipe(jpeg, s)) continue;
        std::size_t at = s.begin + 4 + IDENTIFIER.size();
        std::size_t number = byte_at(jpeg, at), of = byte_at(jpeg, at + 1);
        if (count == 0) count = of;
        if (of == 0 || of != count) return damaged("segment counts disagree");
        if (number != pieces.size() + 1) return damaged("segment out of order or missing");
        pieces.push_back(jpeg.substr(at + 2, s.end - at - 2));
    }
    if (pieces.empty()) return found;
    if (pieces.size() != count) return damaged("segment missing");
    for (std::size_t n = 0; n + 1 < pieces.size(); ++n)
        if (pieces[n].size() != PIECE_MAX) return damaged("segment cut short");
    found.state = RecipeInJpeg::State::whole;
    for (std::string_view p : pieces)
        found.recipe += p;
    return found;
}

} // namespace ombrant
