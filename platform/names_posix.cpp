#include "platform/names.h"

#include <unistd.h>

namespace ombrant {

std::optional<std::size_t> name_limit(const std::string& folder) {
    const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    if (limit <= 0) return std::nullopt;
    return static_cast<std::size_t>(limit);
}

std::size_t name_length(std::string_view name) {
    return name.size();
}

} // namespace ombrant
