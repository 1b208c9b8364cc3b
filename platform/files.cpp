#include "platform/files.h"

#include <cerrno>

#include "platform/failure.h"

namespace ombrant {

bool is_path_separator(char c); // per platform

std::string path_join(std::string_view a, std::string_view b) {
    std::string out(a);
    if (!out.empty() && !is_path_separator(out.back())) out += path_separator();
    out += b;
    return out;
}

std::string path_parent(std::string_view path) {
    for (size_t i = path.size(); i > 0; --i)
        if (is_path_separator(path[i - 1])) return std::string(path.substr(0, i - 1));
    return {};
}

std::string path_name(std::string_view path) {
    for (size_t i = path.size(); i > 0; --i)
        if (is_path_separator(path[i - 1])) return std::string(path.substr(i));
    return std::string(path);
}

std::filesystem::path to_fs(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string from_fs(const std::filesystem::path& p) {
    std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

std::string absolute_path(const std::string& path) {
    if (path.empty()) return path;
    return from_fs(std::filesystem::absolute(to_fs(path)));
}

bool path_exists(const std::string& path) {
    return is_file(path) || is_dir(path);
}

SystemError same_file_error(const std::string& src, const std::string& dst) {
    return SystemError(EINVAL, std::nullopt, "Source and target are the same file", src, dst);
}

SystemError not_a_regular_file(const std::string& path) {
    return SystemError(EINVAL, std::nullopt, "Not a regular file", path);
}

} // namespace ombrant
