#pragma once

#include <string>
#include <string_view>

namespace vellumary::pack {

// text in double quotes for a message: well-formed UTF-8 characters stay as
// they are; quotes, backslashes, control characters and bytes that are not
// part of a well-formed character become escapes, so the message stays one
// printable line whatever the name holds.
[[nodiscard]] std::string quoted_name(std::string_view text);

}  // namespace vellumary::pack
