// For tests that end a program abruptly: a program started in a session of its own (on
// Windows, a job), so that it can be stopped and killed at one instant together with
// every process it has started (those in process groups of their own included), as a
// power cut ends them; and the file events of folders, to time such a kill. Linux and
// Windows have them; elsewhere process_tree_supported() is false and every call throws
// SystemError.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/os_handle.h"

namespace ombrant {

bool process_tree_supported();

struct ProcessTree {
    std::int64_t leader = 0; // the process id of the program started, its session's id
};

// Makes this process the one that collects the exit of every process its children
// leave behind, so that nothing killed lingers unreaped. Call before start_process_tree.
void adopt_orphans();

// Starts argv[0] (never looked up on the search path) in a new session, at a lower
// scheduling priority than this process, with standard input, output and error on the
// null device. env_changes apply over this process's
// environment: "NAME=VALUE" sets a variable, a bare "NAME" removes it.
ProcessTree start_process_tree(const std::vector<std::string>& argv,
                               const std::vector<std::string>& env_changes);

// Stops every running process of the tree, then kills them all; returns once none of
// them runs any more and the system has closed every file they held.
void kill_process_tree(const ProcessTree& tree);

// Collects every child of this process that has ended (adopted ones included) and
// returns the tree leader's exit code once it has been collected: its status, or the
// signal number negated. Waits at most `limit` for the leader.
std::optional<int> reap_until_leader(const ProcessTree& tree, std::chrono::microseconds limit);

// Collects every remaining child, waiting until this process has none left.
void reap_all_children();

// Whether a folder's file events reach a FolderWatch while the writer goes on, close
// enough to time a kill by them. Not on Windows: ReadDirectoryChangesW hands its notices
// over in batches, under wine often only after the writer has gone several steps on.
bool file_events_timely();

// The file events of some folders: creations, writes, closes after writing, renames in
// and out, deletions and attribute changes of the files in them (not of subfolders).
struct FolderWatch {
    explicit FolderWatch(const std::vector<std::string>& folders); // throws SystemError
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // The next event, waiting at most `limit`: a word for what happened and the file's
    // name, e.g. "CREATE photo.tif.Ombrant.bak"; nothing when none came in time.
    std::optional<std::string> next(std::chrono::microseconds limit);

  private:
    UniqueFile handle_;             // the inotify instance on Linux
    std::shared_ptr<void> folders_; // on Windows, each folder's handle and buffer
    std::vector<std::string> pending_;
};

} // namespace ombrant
