// What only the tests of platform/files need.
#pragma once

#include <cstdint>

#include "platform/files.h"

namespace ombrant::detail {

// The number of bytes a write-behind moves on at a time.
inline constexpr std::uint64_t WRITE_BEHIND_STEP = 16 << 20;
// While on, every WriteBehind made runs as where no thread can be started.
void write_behind_without_thread(bool on);
// Whether it sends from a thread of its own, and how many bytes it has sent so far.
bool write_behind_has_thread(const WriteBehind& w);
std::uint64_t write_behind_sent(const WriteBehind& w);

} // namespace ombrant::detail
