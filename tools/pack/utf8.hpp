#pragma once

#include <string>
#include <string_view>

namespace vellumary::pack {

// True when text is well-formed UTF-8: no overlong form, no surrogate, nothing
// above U+10FFFF. Only such names survive the trip to UTF-16 on Windows.
[[nodiscard]] bool is_valid_utf8(std::string_view text) noexcept;

// The code points of text, which must be well-formed UTF-8.
[[nodiscard]] std::u32string decode_utf8(std::string_view text);

// text in double quotes for a message: well-formed UTF-8 characters stay as
// they are; quotes, backslashes, control characters and bytes that are not
// part of a well-formed character become escapes, so the message stays one
// printable line whatever the name holds.
[[nodiscard]] std::string quoted_name(std::string_view text);

}  // namespace vellumary::pack
