#pragma once

// The headers of a PE file (a Windows program, a library, a debug file), as
// the loader reads them before anything else: the MZ header's pointer, the
// "PE\0\0" signature, the COFF header, the optional header and the section
// table. Read from a file's first bytes, so a caller that only wants to know
// what a file is reads a few kilobytes, not the file.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace vellumary::pack::pe {

// The number of type T stored at offset at of a PE file's bytes, which the
// caller has made sure are there.
template <class T>
[[nodiscard]] T number_at(std::span<const std::byte> bytes, std::uint64_t at) noexcept
{
    T value{};
    std::memcpy(&value, bytes.data() + at, sizeof(T));  // the host is little-endian, as the format is
    return value;
}

inline constexpr std::uint16_t machine_amd64 = 0x8664;
inline constexpr std::uint16_t machine_i386 = 0x014C;
inline constexpr std::uint16_t machine_arm64 = 0xAA64;
inline constexpr std::uint16_t magic_pe32 = 0x10B;
inline constexpr std::uint16_t magic_pe32_plus = 0x20B;
// COFF characteristics.
inline constexpr std::uint16_t executable_image = 0x0002;
inline constexpr std::uint16_t dll = 0x2000;
inline constexpr std::uint16_t subsystem_gui = 2;
inline constexpr std::uint16_t subsystem_console = 3;
// Section characteristics.
inline constexpr std::uint32_t section_code = 0x00000020;
inline constexpr std::uint32_t section_executable = 0x20000000;

// Where the MZ header keeps the file offset of the "PE\0\0" signature.
inline constexpr std::size_t mz_header_pointer = 0x3C;

struct Section {
    std::string name;  // the 8-byte field without its padding: "/4" for a long name (in the string table)
    std::uint32_t virtual_size = 0;
    std::uint32_t virtual_address = 0;
    std::uint32_t raw_size = 0;    // bytes the file holds for it
    std::uint32_t raw_offset = 0;  // where they start
    std::uint32_t characteristics = 0;
};

struct Headers {
    std::uint16_t machine = 0;
    std::uint16_t characteristics = 0;  // the COFF header's
    std::uint16_t optional_magic = 0;   // magic_pe32, magic_pe32_plus or anything else
    std::uint16_t subsystem = 0;        // 0 when the optional header is too short to hold it
    std::uint64_t image_base = 0;       // the preferred base, when the optional header holds it
    // A deque: its blocks stay small however many sections a damaged header
    // claims, where one vector of them could outgrow the file itself.
    std::deque<Section> sections;
    // Where the COFF string table starts, which holds the names of sections
    // longer than 8 bytes (a "/4" name is at offset 4 in it); 0 when the
    // header points to no symbol table. It lies past the headers, usually at
    // the file's end.
    std::uint64_t string_table = 0;
    // The certificate table a signature appends: its data directory, a file
    // offset (not an address) and a size; both 0 in an image nobody signed.
    std::uint32_t certificate_offset = 0;
    std::uint32_t certificate_size = 0;
};

enum class HeaderFault {
    no_mz,         // the file does not start with "MZ"
    cut_short,     // the file ends inside the headers
    no_pe_header,  // the MZ header leads outside the file, or to something else than "PE\0\0"
    beyond_bytes,  // the headers go on past the bytes given, inside the file: give more of it
};

// The headers of a file of file_size bytes whose first bytes are bytes (the
// whole file when bytes.size() == file_size). Little-endian, as the format.
[[nodiscard]] std::expected<Headers, HeaderFault> read_headers(std::span<const std::byte> bytes,
                                                               std::uint64_t file_size);

}  // namespace vellumary::pack::pe
