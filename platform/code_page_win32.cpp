#include <windows.h>

#include "platform/code_page.h"
#include "platform/win32_util.h"

namespace ombrant {

namespace {

// The ANSI bytes of wide, or nothing when a character has no exact counterpart there:
// best-fit mappings (an accented letter turned into a plain one) would name another file.
std::optional<std::string> to_ansi(std::wstring_view wide) {
    if (wide.empty()) return std::string();
    const UINT cp = GetACP();
    const int n = static_cast<int>(wide.size());
    // With a UTF-8 code page every character converts, and the flags below are refused.
    const bool utf8 = cp == CP_UTF8;
    BOOL used_default = FALSE;
    DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    int size = WideCharToMultiByte(cp, flags, wide.data(), n, nullptr, 0, nullptr,
                                   utf8 ? nullptr : &used_default);
    if (size <= 0 || used_default) return std::nullopt;
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(cp, flags, wide.data(), n, out.data(), size, nullptr,
                        utf8 ? nullptr : &used_default);
    if (used_default) return std::nullopt;
    // A round trip catches what the default-character check lets through (code pages
    // that map a character to a look-alike without reporting it).
    int back = MultiByteToWideChar(cp, 0, out.data(), size, nullptr, 0);
    std::wstring again(static_cast<size_t>(back > 0 ? back : 0), L'\0');
    if (back > 0) MultiByteToWideChar(cp, 0, out.data(), size, again.data(), back);
    if (again != wide) return std::nullopt;
    return out;
}

} // namespace

bool arguments_pass_through_ansi_code_page() {
    return true;
}

bool ansi_representable(std::string_view utf8) {
    return to_ansi(widen(utf8)).has_value();
}

std::optional<std::string> path_ansi_form(const std::string& path) {
    const std::wstring wide = widen(path);
    if (to_ansi(wide)) return path;
    // Where the volume makes no short names, the short form is the long one.
    DWORD size = GetShortPathNameW(wide.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring short_form(size, L'\0');
    DWORD got = GetShortPathNameW(wide.c_str(), short_form.data(), size);
    if (got == 0 || got >= size) return std::nullopt;
    short_form.resize(got);
    if (!to_ansi(short_form)) return std::nullopt;
    return narrow(short_form);
}

std::string ansi_to_utf8(std::string_view ansi) {
    if (ansi.empty()) return std::string();
    const int n = static_cast<int>(ansi.size());
    int size = MultiByteToWideChar(CP_ACP, 0, ansi.data(), n, nullptr, 0);
    if (size <= 0) return std::string();
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi.data(), n, wide.data(), size);
    return narrow(wide);
}

} // namespace ombrant
