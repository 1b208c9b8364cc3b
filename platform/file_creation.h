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

// The scratch name beside path under which a replacement of it is written: the name
// and ".omb-tmp", a few bytes more than the name, so it fits wherever names a little
// longer than the final one fit.
std::string scratch_path_for(std::string_view path);
// Makes the file at path by write(scratch), where scratch (by default
// scratch_path_for(path)) is beside it and write creates it new (write_new_file,
// copy_file_with_times, create_new_filebuf); whatever entry stood at the scratch name
// is removed first, so a scratch file left by an interrupted run goes. The scratch file
// is flushed to the disk and renamed over path, and the folder flushed: a file under the
// final name is always whole, the old one or the new one, even after a power cut. On
// failure the scratch file is removed, path is left as it was, and the failure goes on.
// The rename over path runs through run_rename when one is given (to retry it while
// another program holds either file), else once.
using RenameRunner = std::function<void(const std::function<void()>& rename)>;
void replace_file_via(const std::string& path,
                      const std::function<void(const std::string& scratch)>& write,
                      const std::string& scratch = {}, const RenameRunner& run_rename = {});
// Makes dst a whole copy of src, content and timestamps, for a src that from now on is
// only ever replaced by a rename, never written in place: a second name of src's file
// then serves, with nothing copied and nothing new to flush (the file's data reach the
// disk as src's would have). Where the volume has no such names, a copy is written via
// scratch and flushed, as replace_file_via writes it. Whatever entry stood at dst is
// replaced, never written through, and whatever stood at scratch is removed.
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
