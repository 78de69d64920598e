#pragma once

// What Windows itself says about a failure code, in the program's texts.

#include "base/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace vellumary {

// The system's description of a Windows error code, then " (os error N)".
[[nodiscard]] std::string os_error_text(std::int32_t code);

// os_error_text of a code, as a failure.
[[nodiscard]] inline std::unexpected<BootstrapError> fail_os(std::uint32_t code)
{
    return fail(os_error_text(static_cast<std::int32_t>(code)));
}

// text without the blanks a message table leaves at its end: space, tab,
// line feed, vertical tab, form feed and carriage return.
[[nodiscard]] std::wstring_view without_trailing_blanks(std::wstring_view text) noexcept;

// The description of an NT status in ntdll's message table, as Windows gives
// it (trailing line breaks included); empty when there is none.
[[nodiscard]] std::wstring ntstatus_description(std::uint32_t status);

}  // namespace vellumary
