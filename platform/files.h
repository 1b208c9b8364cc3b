// Files and folders. Paths are UTF-8 texts; every failure throws SystemError.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrant {

// The platform's path separator: '\\' on Windows, '/' elsewhere.
char path_separator();
// The file-name pattern that matches every file in a file picker: "*.*" on Windows,
// where it matches names without a dot too; "*" elsewhere, where "*.*" is a plain glob.
const char* all_files_pattern();
// a + separator + b (no separator added when a is empty or already ends with one).
std::string path_join(std::string_view a, std::string_view b);
// Everything before the last separator ('/' too on Windows); empty when there is none.
std::string path_parent(std::string_view path);
// The last component (after the last separator).
std::string path_name(std::string_view path);
// The OS form of a UTF-8 path, and back (UTF-16 on Windows).
std::filesystem::path to_fs(std::string_view utf8);
std::string from_fs(const std::filesystem::path& p);
// The form of a path to open a file by with the standard library: to_fs, and on Windows
// the long form the system's file calls take whatever the path's length.
std::filesystem::path os_path(std::string_view utf8);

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

// Copy content and timestamps (access and modification) into a new file dst, after
// removing whatever entry stood at dst (never writing through it: a link there is
// replaced, not followed). A dst that is src itself, or another name of it, is refused.
void copy_file_with_times(const std::string& src, const std::string& dst);
// Copy content and permission bits (on Windows the read-only attribute), like
// copy_file_with_times; dst gets new timestamps.
void copy_file_with_mode(const std::string& src, const std::string& dst);
// Rename src to dst, replacing an existing dst.
void rename_over(const std::string& src, const std::string& dst);
void remove_file(const std::string& path);
// Removes whatever entry stands at path, without following it: a file, or a link (the
// link itself, never what it points to). Nothing there is fine; anything else that stops
// the removal (a folder, a file held by another program) throws SystemError.
void remove_entry(const std::string& path);
// Creates the folder and every missing parent; an existing folder is fine.
void create_dirs(const std::string& path);

// Whole-file reading and writing of bytes. write_file creates or truncates the file.
std::string read_file(const std::string& path);
// Reads a file of the program's own (in the data folder): never through a link (on
// Windows any reparse point), never waiting on a FIFO or a device; an entry that is not
// a regular file is refused with SystemError.
std::string read_own_file(const std::string& path);
// Whether any entry stands at path, a link (also one to nowhere) included; never fails.
bool entry_exists(const std::string& path);
// Whether the entry at path is itself a regular file: not a link (on Windows not any
// reparse point), a folder or a device; never fails.
bool is_own_file(const std::string& path);
void write_file(const std::string& path, std::string_view bytes);
// Flushes the file's content to the disk (fsync, FlushFileBuffers), so that it is there
// after a power cut. On POSIX flush_folder does the same for a folder's entries (a
// rename in it); elsewhere it does nothing.
void flush_to_disk(const std::string& path);
void flush_folder(const std::string& path);

// Sends a file that another handle is writing out to the disk as it grows, a step at a
// time, from a thread of its own. A rename over an older file waits until the file
// system has written out the new file, which takes a large file tens of milliseconds;
// sent ahead, most of it is on the disk by then. It is a hint only: it never fails and
// never changes the file. Where no thread can be started, each step is sent by the
// writing thread itself. It is inactive where the file cannot be opened or the system
// has no such call (Windows, whose cache writes behind by itself).
namespace detail {
struct WriteBehindAccess;
}
class WriteBehind {
  public:
    struct State;
    explicit WriteBehind(const std::string& path);
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    bool active() const noexcept { return state_ != nullptr; }
    // The file now holds at least bytes; a step's worth not yet sent goes on its way.
    void wrote(std::uint64_t bytes) noexcept;

  private:
    friend struct detail::WriteBehindAccess;
    std::unique_ptr<State> state_;
};

// The system's temporary folder.
std::string temp_dir();
// Creates a new file with a unique name in the temporary folder, ending in suffix, and
// writes content into it (through the file it created, never by its name again).
std::string make_temp_file(std::string_view prefix, std::string_view suffix,
                           std::string_view content = {});

// Creates a new folder with a unique name (prefix and random letters) in the temporary
// folder, readable by this user alone on POSIX.
std::string make_temp_dir(std::string_view prefix);
// The same in folder. With owner_only the new folder, and what is made in it, can be
// read and written by this user alone also on Windows (an explicit access list set as it
// is made, for folders other users can write into); POSIX folders are made so always.
std::string make_unique_dir(const std::string& folder, std::string_view prefix, bool owner_only);
// The folder every user of the machine may make folders in and that exists wherever the
// program runs: %ProgramData% on Windows; nothing elsewhere.
std::optional<std::string> shared_data_dir();
// Removes an empty folder.
void remove_dir(const std::string& path);
// The path made absolute against the current folder; an empty path stays empty.
std::string absolute_path(const std::string& path);

struct DirEntry {
    std::string name;
    bool is_dir = false;  // a real folder, not a link to one
    bool is_link = false; // a symbolic link or junction
};
// The entries of a folder, without "." and "..".
std::vector<DirEntry> list_dir(const std::string& path);

} // namespace ombrant

// How a file comes to be, for the callers that reach it through this header.
#include "platform/file_creation.h"
