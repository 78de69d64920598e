/*
 * Decodes a PE file's headers from its first bytes into one Headers value. Control runs forward
 * from the MZ header to the signature, the COFF header, the optional header and the section table,
 * since each tells where the next one lies. A range is checked against the bytes given before it
 * is read, because number_at checks nothing itself. A failed check ends the call with a
 * HeaderFault that tells a damaged file from a caller who must supply more bytes.
 */
#include "pack/common/pe_headers.hpp"

namespace vellumary::pack::pe {
namespace {

constexpr std::uint64_t coff_header_size = 20;
constexpr std::uint64_t section_header_size = 40;
// Optional header offsets, the same in PE32 and PE32+ up to the subsystem.
constexpr std::uint64_t optional_image_base_pe32_plus = 24;
constexpr std::uint64_t optional_image_base_pe32 = 28;
constexpr std::uint64_t optional_subsystem = 68;
// Where the data directories start and how many there are, per format.
constexpr std::uint64_t optional_directories_pe32_plus = 112;
constexpr std::uint64_t optional_directories_pe32 = 96;
constexpr std::uint64_t certificate_directory = 4;
constexpr std::uint64_t symbol_size = 18;

}  // namespace

std::expected<Headers, HeaderFault> read_headers(std::span<const std::byte> bytes, std::uint64_t file_size)
{
    // What it means that the headers need bytes up to end and the bytes given
    // stop short of it: either the file stops short too, or the caller has
    // not read far enough.
    const auto short_of = [&](std::uint64_t end) {
        // With 4096 bytes given of a 10000-byte file, an end of 5000 gives beyond_bytes, and an
        // end of 12000 gives cut_short.
        return std::unexpected(end > file_size ? HeaderFault::cut_short : HeaderFault::beyond_bytes);
    };
    if (file_size < 2)
        return std::unexpected(HeaderFault::no_mz);
    if (bytes.size() < 2)
        return short_of(2);
    if (bytes[0] != std::byte{'M'} || bytes[1] != std::byte{'Z'})
        return std::unexpected(HeaderFault::no_mz);
    if (bytes.size() < mz_header_pointer + 4)
        return short_of(mz_header_pointer + 4);

    // Held in 64 bits, so adding to a pointer near the 32-bit maximum cannot wrap around and slip
    // past the checks below.
    const std::uint64_t signature = number_at<std::uint32_t>(bytes, mz_header_pointer);
    // Compared with the file's size first: a pointer that leads outside the file is no_pe_header,
    // and reading more would not help.
    if (signature + 4 > file_size)
        return std::unexpected(HeaderFault::no_pe_header);
    if (signature + 4 > bytes.size())
        return short_of(signature + 4);
    if (number_at<std::uint32_t>(bytes, signature) != 0x00004550)  // "PE\0\0"
        return std::unexpected(HeaderFault::no_pe_header);

    const std::uint64_t coff = signature + 4;
    if (coff + coff_header_size > bytes.size())
        return short_of(coff + coff_header_size);
    Headers headers;
    headers.machine = number_at<std::uint16_t>(bytes, coff);
    const std::uint16_t section_count = number_at<std::uint16_t>(bytes, coff + 2);
    const std::uint16_t optional_size = number_at<std::uint16_t>(bytes, coff + 16);
    headers.characteristics = number_at<std::uint16_t>(bytes, coff + 18);

    const std::uint64_t optional = coff + coff_header_size;
    const std::uint64_t table = optional + optional_size;
    // For example, a signature at 128 puts coff at 132 and optional at 152; with an optional_size
    // of 240 and 3 sections, table is 392 and table_end 512.
    const std::uint64_t table_end = table + section_count * section_header_size;
    // This one check covers the optional header and the whole table, so the reads below only have
    // to ask whether optional_size reaches their field.
    if (table_end > bytes.size())
        return short_of(table_end);

    if (optional_size >= 2)
        headers.optional_magic = number_at<std::uint16_t>(bytes, optional);
    if (headers.optional_magic == magic_pe32_plus && optional_size >= optional_image_base_pe32_plus + 8)
        headers.image_base = number_at<std::uint64_t>(bytes, optional + optional_image_base_pe32_plus);
    else if (headers.optional_magic == magic_pe32 && optional_size >= optional_image_base_pe32 + 4)
        headers.image_base = number_at<std::uint32_t>(bytes, optional + optional_image_base_pe32);
    if (optional_size >= optional_subsystem + 2)
        headers.subsystem = number_at<std::uint16_t>(bytes, optional + optional_subsystem);
    const std::uint64_t directories = headers.optional_magic == magic_pe32_plus ? optional_directories_pe32_plus
                                      : headers.optional_magic == magic_pe32    ? optional_directories_pe32
                                                                                : 0;
    // In PE32+ this is 112 + 8 * 4 = 144, so the optional header must be at least 152 bytes long
    // to hold the entry.
    const std::uint64_t certificate = directories + 8 * certificate_directory;
    // The directory count sits in the 4 bytes before the first directory, and it must exceed 4 for
    // entry 4 to exist.
    if (directories != 0 && optional_size >= certificate + 8 &&
        number_at<std::uint32_t>(bytes, optional + directories - 4) > certificate_directory) {
        headers.certificate_offset = number_at<std::uint32_t>(bytes, optional + certificate);
        headers.certificate_size = number_at<std::uint32_t>(bytes, optional + certificate + 4);
    }
    // The string table follows the last symbol: symbols at 1000 and a count of 10 give 1000 + 18 *
    // 10 = 1180. The sum is not compared with file_size here.
    if (const std::uint32_t symbols = number_at<std::uint32_t>(bytes, coff + 8); symbols != 0)
        headers.string_table = symbols + symbol_size * number_at<std::uint32_t>(bytes, coff + 12);

    for (std::uint64_t at = table; at < table_end; at += section_header_size) {
        Section section;
        const auto* name = reinterpret_cast<const char*>(bytes.data() + at);
        // A name that fills all 8 bytes has no terminating null, so the length is bounded by the
        // field.
        section.name.assign(name, strnlen(name, 8));
        section.virtual_size = number_at<std::uint32_t>(bytes, at + 8);
        section.virtual_address = number_at<std::uint32_t>(bytes, at + 12);
        section.raw_size = number_at<std::uint32_t>(bytes, at + 16);
        section.raw_offset = number_at<std::uint32_t>(bytes, at + 20);
        section.characteristics = number_at<std::uint32_t>(bytes, at + 36);
        headers.sections.push_back(std::move(section));
    }
    return headers;
}

}  // namespace vellumary::pack::pe
