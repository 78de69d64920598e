#pragma once

// The parts of a 64-bit Windows executable (PE32+, x86-64) that the build
// step reads, and nothing more: where each section's bytes lie in the file,
// the sections' names (a long name through the COFF string table, as the GNU
// tools write them), the debug link the build leaves in the shipped image,
// and the certificate table a signature appends.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumary::pack {

// The little-endian number of type T at bytes[at], nullopt when the bytes end
// before it.
template <class T>
[[nodiscard]] std::optional<T> read_number(std::span<const std::byte> bytes, std::uint64_t at) noexcept
{
    if (at > bytes.size() || bytes.size() - at < sizeof(T))
        return std::nullopt;
    T value{};
    std::memcpy(&value, bytes.data() + at, sizeof(T));  // the host is little-endian, as the image is
    return value;
}

struct PeSection {
    std::string name;  // as the tools show it: a long name resolved, or the 8-byte field
    std::uint32_t virtual_address = 0;
    std::uint32_t mapped_size = 0;  // the part backed by file bytes
    std::uint32_t file_offset = 0;
};

struct PeFile {
    std::uint64_t image_base = 0;
    std::vector<PeSection> sections;
    // The certificate table's data directory: a file offset (not an address)
    // and a size, both 0 in an image nobody has signed.
    std::uint32_t certificate_offset = 0;
    std::uint32_t certificate_size = 0;

    // The first section called name, or nullptr.
    [[nodiscard]] const PeSection* section(std::string_view name) const noexcept;
};

// The layout of file when it is a PE32+ image for x86-64 whose sections all
// lie inside it, nullopt otherwise (not a Windows executable, another
// machine, 32-bit, or cut short: the loader refuses those too).
[[nodiscard]] std::optional<PeFile> read_pe(std::span<const std::byte> file);

// What a .gnu_debuglink section holds: the name of the file with the debug
// sections, and that file's CRC-32 (the one zlib and the GNU tools compute).
struct DebugLink {
    std::string file_name;
    std::uint32_t crc = 0;
};

// The debug link of image (read_pe's layout of file), nullopt when there is
// none or it is malformed.
[[nodiscard]] std::optional<DebugLink> debug_link(const PeFile& image, std::span<const std::byte> file);

// Whether file is a debug file as objcopy --only-keep-debug makes it from an
// image: a PE32+ x86-64 file that carries DWARF sections (.debug_*) with
// bytes in them.
[[nodiscard]] bool is_debug_file(std::span<const std::byte> file);

// The CRC-32 a debug link records for a file of these bytes.
[[nodiscard]] std::uint32_t debug_link_crc(std::span<const std::byte> bytes) noexcept;

}  // namespace vellumary::pack
