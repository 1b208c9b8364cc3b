// What the log's tests reach into.
#pragma once

#include <functional>

namespace ombrant::detail {

// Called right before a record that is due to roll the log over waits for its turn, so
// that a test can play another instance rolling it over meanwhile. Empty in the program.
extern std::function<void()> before_roll_over_turn;

} // namespace ombrant::detail
