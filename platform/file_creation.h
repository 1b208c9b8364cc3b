// How a file of ours comes to be: made new (never through an entry already there), moved
// into place without replacing anything, given a second name, or replaced durably by a
// whole file written beside it under its scratch name. Every failure throws SystemError.
#pragma once

#include <fstream>
#include <functional>
#include <string>
#include <string_view>

namespace ombrant {

// Creates the file new and writes the bytes: never through an entry that is already
// there (a file or a link of that name makes it fail with SystemError).
void write_new_file(const std::string& path, std::string_view bytes);
// A new file opened for reading and writing, made as write_new_file makes it.
std::filebuf create_new_filebuf(const std::string& path);

// Makes dst a second name of src's file (a hard link; a link at src is followed), after
// removing whatever entry stood at dst; a dst that already is a name of it is left as
// it is. False, with nothing made, where the system will not (no hard links on the
// volume, another owner's file under protected links): the caller copies then.
bool link_file(const std::string& src, const std::string& dst);
// Renames src to dst only when nothing exists at dst: false when something does (both are
// left alone).
bool rename_no_replace(const std::string& src, const std::string& dst);

// The one scratch name of path: the name and ".omb-tmp", beside it. Fixed per target, so
// a leftover of an interrupted run is found and removed; writers that may race on one
// target take its lock first.
std::string scratch_path_for(std::string_view path);
// Writes a new path whole: write(scratch) creates the scratch file new (write_new_file,
// copy_file_with_times, create_new_filebuf), after whatever entry stood at that name is
// removed; it is then flushed, renamed over path (through run_rename when given, which
// may retry it while another program holds a file) and the folder flushed. The file under
// path is the old one or the new one, whole, even after a power cut; on failure the
// scratch file goes and the failure goes on. scratch defaults to scratch_path_for(path).
// A file that is replaced again before anything depends on it (the JPEG that ExifTool
// rewrites next) is made whole but not flushed: a flush of it would protect nothing.
using RenameRunner = std::function<void(const std::function<void()>& rename)>;
enum class Lasting { flushed, replaced_next };
void replace_file_via(const std::string& path,
                      const std::function<void(const std::string& scratch)>& write,
                      const std::string& scratch = {}, const RenameRunner& run_rename = {},
                      Lasting lasting = Lasting::flushed);
// Makes dst a whole copy of src, content and timestamps, for a src that from now on is only
// replaced by renames, never written in place: a second name of src's file where the
// volume has them (nothing copied, nothing new to flush), else a copy written via scratch
// as replace_file_via writes it. An entry at dst is replaced, never written through; one at
// scratch is removed.
void snapshot_file(const std::string& src, const std::string& dst, const std::string& scratch);
// replace_file_via with the bytes as the new content.
void write_file_replacing(const std::string& path, std::string_view bytes,
                          const RenameRunner& run_rename = {});

// Makes path hold these bytes when no file is there yet, for processes that may race to
// make the same file: one at a time (a lock beside it) writes it whole under its scratch
// name and moves it into place, and the others then find it. A file already there is
// left as it is; anything else in the way (a link, a folder) is refused.
void write_file_if_absent(const std::string& path, std::string_view bytes);

} // namespace ombrant
