/*
 * Parses the layout of an x86-64 PE32+ image from bytes in memory and reads its debug link.
 * read_pe checks the headers and section table and yields a PeFile whose sections all lie inside
 * those bytes; debug_link and is_debug_file rely on that check instead of repeating it. A number
 * the bytes are too short for ends the parse with nullopt, the certificate directory aside, which
 * then stays 0. debug_link_crc stands apart and needs only the bytes of a file.
 */
#include "pack/image/pe_file.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace vellumary::pack {
namespace {

// The text of the NUL-terminated (or field-filling) name at bytes[at, at + limit).
std::string fixed_text(std::span<const std::byte> bytes, std::uint64_t at, std::uint64_t limit)
{
    // A string table offset taken from the file can point anywhere; past the end it gives an empty
    // name, and strnlen below is limited to the bytes that remain.
    if (at >= bytes.size())
        return {};
    const char* start = reinterpret_cast<const char*>(bytes.data() + at);
    return std::string(start, strnlen(start, std::min<std::uint64_t>(limit, bytes.size() - at)));
}

// A section's name: "/<decimal>" points into the COFF string table, which
// GNU ld keeps in images for names longer than the 8-byte field.
std::string section_name(std::span<const std::byte> file, std::uint64_t field, std::optional<std::uint64_t> strings)
{
    std::string name = fixed_text(file, field, 8);
    if (name.size() < 2 || name.front() != '/' || !strings)
        return name;
    std::uint32_t offset = 0;
    // The whole rest of the field must be digits: "/4" becomes offset 4 in the string table, while
    // "/12x" is kept as the name itself.
    const auto [end, error] = std::from_chars(name.data() + 1, name.data() + name.size(), offset);
    if (error != std::errc() || end != name.data() + name.size())
        return name;
    return fixed_text(file, *strings + offset, 256);
}

// Entry i is byte i put through eight steps of the reflected polynomial, so the CRC takes one
// lookup per byte. For i = 128, seven shifts leave 1 and the eighth step gives 0xEDB88320.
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

// The pointer refers into sections, so it holds only as long as this PeFile lives and the vector
// is not changed.
const PeSection* PeFile::section(std::string_view name) const noexcept
{
    const auto found = std::ranges::find(sections, name, &PeSection::name);
    return found == sections.end() ? nullptr : &*found;
}

std::optional<PeFile> read_pe(std::span<const std::byte> file)
{
    constexpr std::uint16_t machine_amd64 = 0x8664;
    constexpr std::uint16_t optional_magic_pe32_plus = 0x20B;
    constexpr std::uint32_t certificate_directory = 4;
    // An empty optional compares unequal to any number, so a file too short for the field is
    // turned away by the same test.
    if (read_number<std::uint16_t>(file, 0) != 0x5A4D)  // "MZ"
        return std::nullopt;
    const auto pe = read_number<std::uint32_t>(file, 0x3C);
    if (!pe || read_number<std::uint32_t>(file, *pe) != 0x00004550)  // "PE\0\0"
        return std::nullopt;
    // The arithmetic is 64-bit so that a huge header offset cannot wrap. With the PE header at
    // 0x80, the COFF header is at 0x84 and the optional header at 0x98.
    const std::uint64_t coff = std::uint64_t{*pe} + 4;
    const auto machine = read_number<std::uint16_t>(file, coff);
    const auto section_count = read_number<std::uint16_t>(file, coff + 2);
    const auto symbol_table = read_number<std::uint32_t>(file, coff + 8);
    const auto symbol_count = read_number<std::uint32_t>(file, coff + 12);
    const auto optional_size = read_number<std::uint16_t>(file, coff + 16);
    const std::uint64_t optional_header = coff + 20;
    if (machine != machine_amd64 || !section_count || !optional_size ||
        read_number<std::uint16_t>(file, optional_header) != optional_magic_pe32_plus)
        return std::nullopt;

    PeFile layout;
    const auto image_base = read_number<std::uint64_t>(file, optional_header + 24);
    if (!image_base)
        return std::nullopt;
    layout.image_base = *image_base;
    // The data directories follow the 112 fixed bytes of a PE32+ optional header.
    const auto directory_count = read_number<std::uint32_t>(file, optional_header + 108);
    // Directory 4 occupies bytes 144 to 151 of the optional header, so both the directory count
    // and the recorded header size, at least 152, have to reach that far.
    if (directory_count && *directory_count > certificate_directory &&
        112 + 8 * (certificate_directory + 1) <= *optional_size) {
        const std::uint64_t entry = optional_header + 112 + 8 * certificate_directory;
        layout.certificate_offset = read_number<std::uint32_t>(file, entry).value_or(0);
        layout.certificate_size = read_number<std::uint32_t>(file, entry + 4).value_or(0);
    }

    // The string table follows the 18-byte symbol records: a symbol table at 4096 with 10 symbols
    // puts it at 4276. Without a symbol table, names such as "/4" stay unresolved.
    std::optional<std::uint64_t> strings;
    if (symbol_table && symbol_count && *symbol_table != 0)
        strings = std::uint64_t{*symbol_table} + std::uint64_t{*symbol_count} * 18;
    // The section table starts where the recorded size of the optional header ends, which need not
    // be a fixed distance.
    const std::uint64_t table = optional_header + *optional_size;
    for (std::uint16_t i = 0; i < *section_count; ++i) {
        const std::uint64_t at = table + std::uint64_t{i} * 40;
        const auto virtual_size = read_number<std::uint32_t>(file, at + 8);
        const auto virtual_address = read_number<std::uint32_t>(file, at + 12);
        const auto raw_size = read_number<std::uint32_t>(file, at + 16);
        const auto raw_offset = read_number<std::uint32_t>(file, at + 20);
        if (!virtual_size || !virtual_address || !raw_size || !raw_offset)
            return std::nullopt;
        // The loader refuses a file that ends inside a section; so does this reader.
        if (std::uint64_t{*raw_offset} + *raw_size > file.size())
            return std::nullopt;
        // raw_size is usually rounded up to the file alignment and virtual_size may include
        // zero-filled memory, so the smaller one counts the real bytes: 0x1C and 0x200 give 0x1C.
        const std::uint32_t mapped = std::min(*virtual_size, *raw_size);
        layout.sections.push_back(PeSection{section_name(file, at, strings), *virtual_address, mapped, *raw_offset});
    }
    return layout;
}

std::optional<DebugLink> debug_link(const PeFile& image, std::span<const std::byte> file)
{
    const PeSection* section = image.section(".gnu_debuglink");
    if (section == nullptr)
        return std::nullopt;
    // Within bounds only if image came from read_pe on this same file, since nothing is checked
    // again here.
    const std::span<const std::byte> bytes = file.subspan(section->file_offset, section->mapped_size);
    // The name, NUL-terminated and padded to a multiple of 4, then the CRC.
    const char* text = reinterpret_cast<const char*>(bytes.data());
    const std::size_t length = strnlen(text, bytes.size());
    if (length == 0 || length == bytes.size())
        return std::nullopt;
    // Rounds the name and its NUL up to a multiple of 4. A name of 25 characters has its NUL at 25
    // and its CRC at 28; one of 28 characters has its CRC at 32.
    const std::size_t crc_at = (length + 4) & ~std::size_t{3};
    const auto crc = read_number<std::uint32_t>(bytes, crc_at);
    if (!crc)
        return std::nullopt;
    return DebugLink{std::string(text, length), *crc};
}

bool is_debug_file(std::span<const std::byte> file)
{
    const auto layout = read_pe(file);
    // Names such as .debug_info do not fit the 8-byte field, so this match depends on read_pe
    // having resolved them through the string table.
    return layout && std::ranges::any_of(layout->sections, [](const PeSection& section) {
               return section.name.starts_with(".debug_") && section.mapped_size > 0;
           });
}

std::uint32_t debug_link_crc(std::span<const std::byte> bytes) noexcept
{
    // The register starts with all bits set and is inverted at the end, so empty input gives 0.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const std::byte byte : bytes)
        crc = crc_table[(crc ^ std::to_integer<std::uint32_t>(byte)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

}  // namespace vellumary::pack
