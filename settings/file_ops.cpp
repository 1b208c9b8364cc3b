#include "settings/file_ops.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/failure.h"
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
// named: read-only, hidden, and the marks of cloud placeholder files. Known as _FILE_ATTRS;
// a name of an underscore and a capital is reserved to the implementation, so the code
// spells it without the underscore.
constexpr FileAttr FILE_ATTRS[] = {
    {"READONLY", 0x1},           {"HIDDEN", 0x2},
    {"REPARSE_POINT", 0x400},    {"OFFLINE", 0x1000},
    {"RECALL_ON_OPEN", 0x40000}, {"RECALL_ON_DATA_ACCESS", 0x400000},
};

} // namespace

std::function<void(double seconds)> retry_sleep = [](double seconds) {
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
        retry_sleep(FILE_OP_RETRY_DELAY);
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

std::string _file_info(const FileStatus& st) {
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
        logger.info("File diagnostics for %s: %s", path, _file_info(st));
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

} // namespace ombrant
