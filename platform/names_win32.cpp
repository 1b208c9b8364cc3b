#include "platform/names.h"

#include <windows.h>

#include <vector>

#include "platform/win32_util.h"

namespace ombrant {

std::optional<std::size_t> name_limit(const std::string& folder) {
    const std::wstring path = long_path(folder.empty() ? "." : folder);
    std::vector<wchar_t> root(path.size() + 2);
    if (!GetVolumePathNameW(path.c_str(), root.data(), static_cast<DWORD>(root.size())))
        return std::nullopt;
    DWORD limit = 0;
    if (!GetVolumeInformationW(root.data(), nullptr, 0, nullptr, &limit, nullptr, nullptr, 0) ||
        limit == 0)
        return std::nullopt;
    return static_cast<std::size_t>(limit);
}

std::size_t name_length(std::string_view name) {
    return widen(name).size();
}

} // namespace ombrant
