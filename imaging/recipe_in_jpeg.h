// The recipe carried inside the JPEG, so that the file users keep still holds the edit when
// the sidecar is lost: APP15 segments that begin with "OmbrantRecipe" and a NUL, then the
// segment's number (from 1) and the number of segments, then a piece of the recipe. Other
// programs skip an application segment they do not know, and ExifTool keeps it when it
// copies metadata into the JPEG.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrant {

// A recipe larger than this is not carried (one warning in the log instead).
inline constexpr std::size_t RECIPE_IN_JPEG_LIMIT = std::size_t{1} << 20;

// The recipe's segments, each as libjpeg's marker writer takes it: without the marker and
// the length. Throws JpegError for a recipe over RECIPE_IN_JPEG_LIMIT.
std::vector<std::string> recipe_segment_payloads(std::string_view recipe);

// The JPEG with the recipe's segments inserted after its leading application segments
// (JFIF, ICC profile), before its tables; any recipe segments it held are dropped first.
// Every other byte stays as it was. Throws JpegError for bytes that do not begin as a
// JPEG, and for a recipe over RECIPE_IN_JPEG_LIMIT.
std::string with_recipe_segments(std::string_view jpeg, std::string_view recipe);

struct RecipeInJpeg {
    enum class State { absent, whole, damaged };
    State state = State::absent;
    std::string recipe; // when whole
    std::string why;    // when damaged: what is wrong, for the log
};

// The recipe the JPEG's header carries. Segments missing, repeated, out of their count or
// cut short make it damaged; a JPEG without any is absent. Never throws for bad bytes.
RecipeInJpeg find_recipe_segments(std::string_view jpeg);

// For a session that finds no sidecar: the newest of jpegs (the JPEGs the image's last
// session may have written) that carries a whole recipe which reads as JSON gives the
// sidecar its bytes, written only while nothing stands at the sidecar's path. Returns that JPEG's
// path, or nothing when none carries one; a damaged or unreadable one is logged and passed over.
// Throws SystemError when the sidecar cannot be written.
std::optional<std::string> recover_sidecar(const std::string& sidecar,
                                           const std::vector<std::string>& jpegs);

} // namespace ombrant
