#pragma once

// What Windows itself says about a failure code, in the program's texts.

#include "base/result.hpp"

#include <cstdint>
#include <string>

namespace vellumary {

// The system's description of a Windows error code, then " (os error N)".
[[nodiscard]] std::string os_error_text(std::int32_t code);

// os_error_text of a code, as a failure.
[[nodiscard]] inline std::unexpected<BootstrapError> fail_os(std::uint32_t code)
{
    return fail(os_error_text(static_cast<std::int32_t>(code)));
}

// The description of an NT status in ntdll's message table, as Windows gives
// it (trailing line breaks included); empty when there is none.
[[nodiscard]] std::wstring ntstatus_description(std::uint32_t status);

}  // namespace vellumary
