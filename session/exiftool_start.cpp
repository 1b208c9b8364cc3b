#include "session/exiftool_start.h"

#include "imaging/exiftool.h"
#include "settings/log.h"
#include "ui/messages.h"

namespace ombrant {

std::optional<std::string> exiftool_start_problem(const std::string& exiftool) {
    const std::optional<std::string> folder = exiftool_unreadable_folder(exiftool);
    if (!folder) return std::nullopt;
    logger.error("ExifTool cannot be started from a folder outside the ANSI code page: %s",
                 *folder);
    return t("err_exiftool_folder", *folder);
}

std::optional<std::string> exiftool_start_folder(const std::string& exiftool_setting) {
    const std::optional<std::string> exiftool = find_exiftool_for(exiftool_setting);
    if (!exiftool) return std::nullopt;
    return exiftool_unreadable_folder(*exiftool);
}

} // namespace ombrant
