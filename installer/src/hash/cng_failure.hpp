#pragma once

// The text of a CNG failure, as the program prints it.

#include <windows.h>
#include <bcrypt.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace vellumary {

// The CNG failure text for a negative status: description, then the status
// with bit 0x10000000 set as " (0xXXXXXXXX)"; the bare code without a description.
[[nodiscard]] std::string cng_failure_text(NTSTATUS status);

// The formatting half of cng_failure_text, given the description already found.
[[nodiscard]] std::string format_cng_failure(std::uint32_t status, std::wstring_view description);

}  // namespace vellumary
