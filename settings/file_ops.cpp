#include "settings/file_ops.h"
#include "settings/file_ops_detail.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "platform/failure.h"
#include "platform/file_creation.h"
#include "platform/files.h"
#include "platform/process.h"
#include "settings/log.h"

namespace ombrant {

namespace {

struct FileAttr {
    const char* name;
    std::uint32_t bit;
};

// The attribute bits worth naming when a file operation fails, in the order they are
// named: read-only, hidden, and the marks of cloud placeholder files. Known to the
// diagnostics as _FILE_ATTRS; spelt without the underscore, since a leading underscore
// before a capital letter is reserved to the compiler and its library.
constexpr FileAttr FILE_ATTRS[] = {
    {"READONLY", 0x1},           {"HIDDEN", 0x2},
    {"REPARSE_POINT", 0x400},    {"OFFLINE", 0x1000},
    {"RECALL_ON_OPEN", 0x40000}, {"RECALL_ON_DATA_ACCESS", 0x400000},
};

} // namespace

std::function<void(double seconds)> detail::retry_sleep = [](double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
};

bool _is_lock_error(const std::exception& e) {
    auto* se = dynamic_cast<const SystemError*>(&e);
    if (!se) return false;
    // A program that may not be run says nothing about a file being held.
    if (dynamic_cast<const ProgramStartError*>(&e)) return false;
    // Where Windows gave its own code, that code decides: the C runtime's errno 13 also
    // stands for a write-protected medium (19) and other faults no retry mends.
    if (se->winerror) return *se->winerror == 5 || *se->winerror == 32 || *se->winerror == 33;
    return se->err_no && *se->err_no == 13;
}

void retry_on_lock_void(const std::function<void()>& fn, std::string_view description) {
    std::exception_ptr last_lock;
    for (int attempt = 1; attempt <= FILE_OP_RETRIES; ++attempt) {
        bool done = false;
        try {
            fn();
            done = true;
        } catch (const std::exception& e) {
            if (!_is_lock_error(e)) throw;
            last_lock = std::current_exception();
            logger.warning("%s locked (winerror=%s), retry %d/%d in %.1fs", description,
                           dynamic_cast<const SystemError&>(e).winerror, attempt, FILE_OP_RETRIES,
                           FILE_OP_RETRY_DELAY);
        }
        if (done) {
            if (attempt > 1)
                logger.info("%s succeeded on attempt %d/%d", description, attempt, FILE_OP_RETRIES);
            return;
        }
        detail::retry_sleep(FILE_OP_RETRY_DELAY);
    }
    logger.error("%s still locked after %d attempts (%.1fs)", description, FILE_OP_RETRIES,
                 FILE_OP_RETRIES * FILE_OP_RETRY_DELAY);
    std::rethrow_exception(last_lock);
}

RenameRunner rename_on_lock(std::string description) {
    return [description = std::move(description)](const std::function<void()>& rename) {
        retry_on_lock_void(rename, description);
    };
}

void _remove_quiet(const std::string& path) {
    if (path.empty()) return;
    try {
        remove_file(path);
    } catch (const std::exception&) {
        // Missing, locked or a folder: dropping it is only a courtesy.
    }
}

std::string detail::file_info(const FileStatus& st) {
    std::string info = "size=" + std::to_string(st.size);
    if (!st.attributes) return info;
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(*st.attributes));
    std::string names;
    for (const FileAttr& a : FILE_ATTRS)
        if (*st.attributes & a.bit) names += (names.empty() ? "" : ",") + std::string(a.name);
    return info + " attrs=0x" + hex + " [" + (names.empty() ? "normal" : names) + "]";
}

void log_file_diagnostics(const std::string& path) {
    try {
        FileStatus st;
        try {
            st = file_status(path);
        } catch (const std::exception& e) {
            logger.warning("stat() failed for %s: %s", path, failure_text(e));
            return;
        }
        logger.info("File diagnostics for %s: %s", path, detail::file_info(st));
    } catch (...) {
        // Diagnostics never add a failure of their own.
    }
}

void log_oserror_details(const std::exception& e) {
    auto* se = dynamic_cast<const SystemError*>(&e);
    if (!se) return;
    try {
        logger.error(se->kind + " detail: errno=%s winerror=%s strerror=%r filename=%r", se->err_no,
                     se->winerror, se->description, se->filename);
    } catch (...) {
    }
}

namespace {

// Code 5 (or errno 13) is what a read-only folder and a denied write give; 32 and 33 are
// a file held open, whatever the folder allows.
bool is_denial(const std::exception& e) {
    auto* se = dynamic_cast<const SystemError*>(&e);
    if (!se || !_is_lock_error(e)) return false;
    if (se->winerror) return *se->winerror == 5;
    return true;
}

} // namespace

bool detail::folder_refuses_writing(const std::exception& failure,
                                    const std::function<void()>& try_new_file) {
    if (!is_denial(failure)) return false;
    try {
        try_new_file();
        return false;
    } catch (const std::exception& e) {
        return is_denial(e);
    }
}

std::optional<std::string> folder_refusing_writes(const std::exception& failure,
                                                  const std::string& file) {
    const std::string folder = path_parent(absolute_path(file));
    const bool refused = detail::folder_refuses_writing(failure, [&] {
        // A file of our own, under a name nobody else picks, made new and removed at once.
        const std::string probe =
            path_join(folder, ".ombrant-check-" + std::to_string(std::random_device{}()));
        write_new_file(probe, "");
        _remove_quiet(probe);
    });
    if (!refused) return std::nullopt;
    logger.error("The folder refuses new files too: %s", folder);
    return folder;
}

} // namespace ombrant
