// The scratch file an interrupted ExifTool run leaves beside the file it was writing.
#pragma once

#include <string>

#include "settings/file_ops.h"

namespace ombrant {

// ExifTool writes a file as {file}_exiftool_tmp and renames that over it, so a run ended
// abruptly (a crash, a kill, a power cut) leaves that file behind, with the file it
// would have replaced still whole; ExifTool then refuses every later write of the file.
// Called before a run that writes `target`; never fails.
inline void remove_exiftool_leftover(const std::string& target) {
    _remove_quiet(target + "_exiftool_tmp");
}

} // namespace ombrant
