#include "platform/file_creation.h"

#include <cerrno>
#include <chrono>

#include "platform/failure.h"
#include "platform/file_lock.h"
#include "platform/files.h"

namespace ombrant {

SystemError not_a_regular_file(const std::string& path); // files.cpp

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
                      const std::string& scratch_name, const RenameRunner& run_rename,
                      Lasting lasting) {
    // Beside the target, so the rename stays on one volume.
    const std::string scratch = scratch_name.empty() ? scratch_path_for(path) : scratch_name;
    try {
        remove_entry(scratch);
        write(scratch);
        if (lasting == Lasting::flushed) flush_to_disk(scratch);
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
    if (lasting == Lasting::flushed) flush_folder_of(path);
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

void write_file_if_absent(const std::string& path, std::string_view bytes) {
    if (is_own_file(path)) return;
    // A holder that never lets go is not a competitor worth waiting for longer.
    const std::optional<FileLock> turn =
        FileLock::acquire(path + ".lock", std::chrono::seconds(10));
    if (!turn) throw errno_error(EBUSY, path + ".lock");
    if (is_own_file(path)) return; // a competitor made it meanwhile
    if (entry_exists(path)) throw not_a_regular_file(path);
    const std::string scratch = scratch_path_for(path);
    try {
        remove_entry(scratch); // left by an interrupted run: the lock says it is nobody's
        write_new_file(scratch, bytes);
        flush_to_disk(scratch);
        if (!rename_no_replace(scratch, path)) throw not_a_regular_file(path);
    } catch (const SystemError&) {
        try {
            remove_file(scratch);
        } catch (const SystemError&) {
        }
        throw;
    }
}

} // namespace ombrant
