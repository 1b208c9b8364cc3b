// How much memory the machine has, so that readers can refuse what could never fit
// before they try to allocate it.
#pragma once

#include <cstdint>
#include <optional>

namespace ombrant {

// The machine's physical memory in bytes, or nothing when the system does not say.
std::optional<std::uint64_t> physical_memory_bytes();

} // namespace ombrant
