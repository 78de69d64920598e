#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vellumary {

// A SHA-256 digest: 64 lowercase hexadecimal characters, high nibble first.
// Digests are compared as these texts, exactly and case-sensitively.
using HexDigest = std::string;

// Lowercase hex of the given bytes, two digits a byte, high nibble first.
[[nodiscard]] std::string to_hex(std::span<const std::byte> bytes);

// Lowercase hex of value in exactly count digits, high nibble first: a
// number as a checksum or a header field is written (nibbles past count
// are dropped).
[[nodiscard]] std::string to_hex(std::uint32_t value, std::size_t count);

}  // namespace vellumary
