#include "session/folder_access.h"

#include "settings/file_ops.h"
#include "ui/messages.h"

namespace ombrant {

std::optional<std::string> folder_not_writable_message(const std::exception& failure,
                                                       const std::string& file) {
    const std::optional<std::string> folder = folder_refusing_writes(failure, file);
    if (!folder) return std::nullopt;
    return t("err_folder_not_writable", *folder);
}

} // namespace ombrant
