// Files and folders. Paths are UTF-8 texts; every failure throws SystemError.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrant {

// The platform's path separator: '\\' on Windows, '/' elsewhere.
char path_separator();
// a + separator + b (no separator added when a is empty or already ends with one).
std::string path_join(std::string_view a, std::string_view b);
// Everything before the last separator ('/' too on Windows); empty when there is none.
std::string path_parent(std::string_view path);
// The last component (after the last separator).
std::string path_name(std::string_view path);
// The OS form of a UTF-8 path, and back (UTF-16 on Windows).
std::filesystem::path to_fs(std::string_view utf8);
std::string from_fs(const std::filesystem::path& p);

struct FileStatus {
    std::uint64_t size = 0;
    // Modification time at full resolution: nanoseconds since 1970 on POSIX,
    // 100-ns ticks since 1601 on Windows. Compared exactly, never converted.
    std::int64_t mtime = 0;
    // The Windows attribute word; absent where the platform has none.
    std::optional<std::uint32_t> attributes;
    bool is_dir = false;
};

// Status of the file at path, following links.
FileStatus file_status(const std::string& path);
// True when path names an existing regular file (or folder); never fails.
bool is_file(const std::string& path);
bool is_dir(const std::string& path);
bool path_exists(const std::string& path);

// Copy content and timestamps (access and modification), replacing dst.
void copy_file_with_times(const std::string& src, const std::string& dst);
// Copy content and permission bits (on Windows the read-only attribute), replacing dst;
// dst gets new timestamps.
void copy_file_with_mode(const std::string& src, const std::string& dst);
// Rename src to dst, replacing an existing dst.
void rename_over(const std::string& src, const std::string& dst);
void remove_file(const std::string& path);
// Creates the folder and every missing parent; an existing folder is fine.
void create_dirs(const std::string& path);

// Whole-file reading and writing of bytes.
std::string read_file(const std::string& path);
void write_file(const std::string& path, std::string_view bytes);
// Makes the file at path by write(scratch), where scratch is "{path}.ombrant-tmp" beside
// it, then renames the scratch file over path: a file under the final name is always
// whole. On failure the scratch file is removed, path is left as it was, and the failure
// goes on. A scratch file left by an interrupted run is overwritten.
void replace_file_via(const std::string& path,
                      const std::function<void(const std::string& scratch)>& write);
// replace_file_via with the bytes as the new content.
void write_file_replacing(const std::string& path, std::string_view bytes);

// The system's temporary folder.
std::string temp_dir();
// Creates a new empty file with a unique name in the temporary folder, ending in suffix.
std::string make_temp_file(std::string_view prefix, std::string_view suffix);

struct DirEntry {
    std::string name;
    bool is_dir = false;  // a real folder, not a link to one
    bool is_link = false; // a symbolic link or junction
};
// The entries of a folder, without "." and "..".
std::vector<DirEntry> list_dir(const std::string& path);

// Sets the modification time (same unit as FileStatus::mtime); for tests and restores.
void set_mtime(const std::string& path, std::int64_t mtime);

} // namespace ombrant
