#include "session/folder_access.h"

#include <random>

#include "platform/failure.h"
#include "platform/file_creation.h"
#include "platform/files.h"
#include "settings/file_ops.h"
#include "settings/log.h"
#include "ui/messages.h"

namespace ombrant {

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

std::optional<std::string> folder_not_writable_message(const std::exception& failure,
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
    return t("err_folder_not_writable", folder);
}

} // namespace ombrant
