#include "platform/code_page.h"

namespace ombrant {

bool arguments_pass_through_ansi_code_page() {
    return false;
}

bool ansi_representable(std::string_view) {
    return true;
}

std::optional<std::string> path_ansi_form(const std::string& path) {
    return path;
}

std::string ansi_to_utf8(std::string_view ansi) {
    return std::string(ansi);
}

} // namespace ombrant
