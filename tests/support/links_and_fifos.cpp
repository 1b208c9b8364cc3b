#include "tests/support/links_and_fifos.h"

#include <filesystem>

#include "platform/files.h"

namespace ombrant {

bool make_symlink(const std::string& target, const std::string& link) {
    std::error_code ec;
    std::filesystem::create_symlink(to_fs(target), to_fs(link), ec);
    return !ec;
}

} // namespace ombrant
