// What the failures' tests reach into.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ombrant::detail {

// A system message with its inserts filled: "%1" by the last component of the first file
// name and "%2" by that of the second, any other insert, or one without a name, dropped
// with the blank before it; "%%", "%n", "%." and "%!" stand for "%", a blank, "." and "!".
// The system's own texts hold such inserts ("Bad EXE format for %1.") when they are
// taken without arguments to fill them.
std::string fill_message_inserts(std::string_view text, const std::optional<std::string>& name1,
                                 const std::optional<std::string>& name2);

} // namespace ombrant::detail
