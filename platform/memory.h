// What the machine offers: how much memory, so that readers can refuse what could never
// fit before they try to allocate it; how many cores this process may run on.
#pragma once

#include <cstdint>
#include <optional>

namespace ombrant {

// The machine's physical memory in bytes, or nothing when the system does not say.
std::optional<std::uint64_t> physical_memory_bytes();

// The number of cores this process may run on (its affinity), at least 1; the machine's
// count where the system does not say.
unsigned usable_cores();

} // namespace ombrant
