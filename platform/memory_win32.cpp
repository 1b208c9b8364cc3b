#include "platform/memory.h"

#include <windows.h>

namespace ombrant {

std::optional<std::uint64_t> physical_memory_bytes() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status) || status.ullTotalPhys == 0) return std::nullopt;
    return status.ullTotalPhys;
}

} // namespace ombrant
