// The message catalogue: every text shown to the user, in English, Italian, French, German
// and Spanish, looked up
// by key in the current language (Settings.LANG) with numbered placeholders filled in.
#pragma once

#include <array>
#include <concepts>
#include <exception>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace ombrant {

// The project version the build was configured with.
inline constexpr std::string_view VERSION = OMBRANT_VERSION;

// Display name and code, in the order the settings window offers them.
// Each language by its own name.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> LANGUAGES{{
    {"English", "en"},
    {"Italiano", "it"},
    {"Fran\u00e7ais", "fr"},
    {"Deutsch", "de"},
    {"Espa\u00f1ol", "es"},
}};
inline constexpr std::string_view DEFAULT_LANG = "en";

using MessageTable = std::map<std::string, std::string, std::less<>>;
// Language code -> key -> text. Fixed at start, never changed.
extern const std::map<std::string, MessageTable, std::less<>> TRANSLATIONS;

// The text form of a value put into a placeholder: texts and paths as they are, whole
// numbers in decimal, a failure as its text.
template <class V> std::string message_value(const V& value) {
    if constexpr (std::is_base_of_v<std::exception, V>) {
        return value.what();
    } else if constexpr (std::is_same_v<V, std::filesystem::path>) {
        const std::u8string utf8 = value.u8string();
        return std::string(utf8.begin(), utf8.end());
    } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
        return std::string(std::string_view(value));
    } else if constexpr (std::integral<V> && !std::is_same_v<V, bool> && !std::is_same_v<V, char> &&
                         !std::is_same_v<V, char8_t> && !std::is_same_v<V, char16_t> &&
                         !std::is_same_v<V, char32_t> && !std::is_same_v<V, wchar_t>) {
        return std::to_string(value);
    } else {
        static_assert(!sizeof(V), "a message value is a text, a path, a whole number or a failure");
    }
}

// Replaces every {N} by values[N]. When a placeholder cannot be filled (an index past the
// values, or anything other than digits between the braces) the text comes back
// unchanged: a half-filled message would be worse than the bare one. Inserted values
// are not scanned again, so braces inside them stay.
std::string fill_placeholders(std::string_view text, const std::vector<std::string>& values);

// The catalogue text for key in Settings.LANG, else in English, else key itself;
// returned as it is, "{0}" included.
std::string t(std::string_view key);
std::string t_values(std::string_view key, const std::vector<std::string>& values);
// The same lookup in the given language instead of Settings.LANG (a window that must fit
// the texts of every language measures them all).
std::string t_in(std::string_view code, std::string_view key);

// The catalogue text with its placeholders filled from values.
template <class... V>
    requires(sizeof...(V) > 0)
std::string t(std::string_view key, const V&... values) {
    return t_values(key, std::vector<std::string>{message_value(values)...});
}

} // namespace ombrant
