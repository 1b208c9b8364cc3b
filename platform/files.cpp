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

std::string scratch_path_for(std::string_view path) {
    return std::string(path) + ".omb-tmp";
}

namespace {

// Makes the entry of path in its folder last: worth trying, never worth failing for.
void flush_folder_of(const std::string& path) {
    const std::string folder = path_parent(path);
    try {
        flush_folder(folder.empty() ? std::string(".") : folder);
    } catch (const SystemError&) {
    }
}

} // namespace

void replace_file_via(const std::string& path,
                      const std::function<void(const std::string& scratch)>& write,
                      const std::string& scratch_name, const RenameRunner& run_rename) {
    // Beside the target, so the rename stays on one volume.
    const std::string scratch = scratch_name.empty() ? scratch_path_for(path) : scratch_name;
    try {
        remove_entry(scratch);
        write(scratch);
        flush_to_disk(scratch);
        if (run_rename)
            run_rename([&] { rename_over(scratch, path); });
        else
            rename_over(scratch, path);
    } catch (...) {
        try {
            remove_file(scratch);
        } catch (...) {
        }
        throw;
    }
    // The rename is done: make it last.
    flush_folder_of(path);
}

void snapshot_file(const std::string& src, const std::string& dst, const std::string& scratch) {
    // The new name alone goes to the disk, so that the rename over src that follows can
    // never outlast it; a scratch copy left by an interrupted run goes either way.
    if (link_file(src, dst)) {
        remove_entry(scratch);
        flush_folder_of(dst);
        return;
    }
    replace_file_via(
        dst, [&](const std::string& s) { copy_file_with_times(src, s); }, scratch);
}

void write_file_replacing(const std::string& path, std::string_view bytes,
                          const RenameRunner& run_rename) {
    replace_file_via(
        path, [&](const std::string& scratch) { write_new_file(scratch, bytes); }, {}, run_rename);
}

} // namespace ombrant
