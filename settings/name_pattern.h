// File-name patterns where "*" stands for any run of characters (none included) and
// every other character for itself. The pattern covers the whole name, and letters match
// regardless of case, as Windows compares file names.
#pragma once

#include <string_view>

namespace ombrant {

bool name_matches(std::string_view pattern, std::string_view name);

} // namespace ombrant
