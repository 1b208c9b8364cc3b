#include "platform/files.h"

#include "platform/failure.h"

namespace ombrant {

bool is_path_separator(char c);  // per platform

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

bool path_exists(const std::string& path) { return is_file(path) || is_dir(path); }

void write_file_replacing(const std::string& path, std::string_view bytes) {
    std::string parent = path_parent(path);
    std::string name = path_name(path);
    // A unique name beside the target: same folder, so the rename stays on one volume.
    std::string tmp;
    for (int i = 0;; ++i) {
        tmp = path_join(parent, "." + name + ".ombrant-" + std::to_string(i) + ".tmp");
        if (parent.empty()) tmp = "." + name + ".ombrant-" + std::to_string(i) + ".tmp";
        if (!path_exists(tmp)) break;
    }
    try {
        write_file(tmp, bytes);
        rename_over(tmp, path);
    } catch (...) {
        try {
            remove_file(tmp);
        } catch (...) {
        }
        throw;
    }
}

} // namespace ombrant
