#pragma once

// The debug link the build leaves in the shipped image: objcopy moves the
// symbols and debug sections to a file of their own and names that file, with
// its CRC-32, in a .gnu_debuglink section. The CRC is what ties an image to
// its debug file (the name stays vellumary-setup.exe.debug whatever the
// release is called).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vellumary::pack {

struct DebugLink {
    std::string file_name;
    std::uint32_t crc = 0;
};

// The debug link of the PE image whose bytes are image; nullopt when it is
// not a PE image, has no .gnu_debuglink section (looked up by its long name,
// through the string table), or the section is malformed.
[[nodiscard]] std::optional<DebugLink> debug_link(std::span<const std::byte> image);

// The CRC-32 a debug link records for a file of these bytes (the one zlib
// and the GNU tools compute).
[[nodiscard]] std::uint32_t debug_link_crc(std::span<const std::byte> bytes) noexcept;

}  // namespace vellumary::pack
