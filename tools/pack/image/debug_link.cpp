/*
 * Reads the debug file name and checksum that a PE image carries in its link section, and computes
 * the same kind of CRC-32 over given bytes, so that a caller can compare the two. debug_link()
 * finds the section by its full name and yields nothing when any part is absent or does not fit.
 */
#include "pack/image/debug_link.hpp"

#include "pack/common/pe_headers.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

namespace vellumary::pack {
namespace {

// At 14 characters this exceeds the 8-byte name field of a section header, hence the string table
// lookup in full_name().
constexpr std::string_view link_section = ".gnu_debuglink";

// The NUL-terminated text at bytes[at], or what is left of the bytes.
std::string_view text_at(std::span<const std::byte> bytes, std::uint64_t at) noexcept
{
    if (at >= bytes.size())
        return {};
    const char* start = reinterpret_cast<const char*>(bytes.data() + at);
    return {start, strnlen(start, bytes.size() - at)};
}

// A section's name as the tools show it: "/<decimal>" is an offset into the
// string table.
std::string_view full_name(std::span<const std::byte> image, const pe::Headers& headers, const pe::Section& section)
{
    const std::string_view name = section.name;
    if (name.size() < 2 || name.front() != '/' || headers.string_table == 0)
        return name;
    std::uint32_t offset = 0;
    const auto [end, error] = std::from_chars(name.data() + 1, name.data() + name.size(), offset);
    // The digits must run to the name's end: "/4" is looked up, while "/4x" stays as it is.
    if (error != std::errc() || end != name.data() + name.size())
        return name;
    return text_at(image, headers.string_table + offset);
}

// Each entry is a byte value's CRC after eight shifts, which lets debug_link_crc() take a whole
// byte per step.
constexpr std::array<std::uint32_t, 256> crc_table = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1) != 0 ? 0xEDB88320u ^ (value >> 1) : value >> 1;
        table[i] = value;
    }
    return table;
}();

}  // namespace

std::optional<DebugLink> debug_link(std::span<const std::byte> image)
{
    const auto headers = pe::read_headers(image, image.size());
    if (!headers)
        return std::nullopt;
    const auto section = std::ranges::find_if(headers->sections, [&](const pe::Section& candidate) {
        return full_name(image, *headers, candidate) == link_section;
    });
    if (section == headers->sections.end() || section->raw_offset > image.size())
        return std::nullopt;
    // The test above keeps the last subtraction from wrapping; the virtual size leaves out file
    // padding.
    const std::uint64_t size =
        std::min<std::uint64_t>({section->raw_size, section->virtual_size, image.size() - section->raw_offset});
    const std::span<const std::byte> bytes = image.subspan(section->raw_offset, size);
    // The name, NUL-terminated and padded to a multiple of 4, then the CRC.
    const std::string_view name = text_at(bytes, 0);
    // Adding 4 before rounding down always leaves room for the NUL: names of 8 and 9 characters
    // both put the CRC at 12.
    const std::size_t crc_at = (name.size() + 4) & ~std::size_t{3};
    if (name.empty() || crc_at + 4 > bytes.size())
        return std::nullopt;
    return DebugLink{std::string(name), pe::number_at<std::uint32_t>(bytes, crc_at)};
}

std::uint32_t debug_link_crc(std::span<const std::byte> bytes) noexcept
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const std::byte byte : bytes)
        crc = crc_table[(crc ^ std::to_integer<std::uint32_t>(byte)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

}  // namespace vellumary::pack
