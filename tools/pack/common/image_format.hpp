#pragma once

// How a built bootstrapper describes its package to tools that read the
// image: a small header placed immediately before the compressed stream, in
// the same read-only section (so a linker that drops unreferenced sections
// keeps it with the stream), found by its magic without any symbol. The header
// points at the package record the bootstrapper itself reads, so a reader
// sees exactly the manifest the program uses, not a copy of it.
//
// All numbers are little-endian. Header fields, by offset:
//    0  magic (16 bytes)
//   16  u32 format version
//   20  u32 header size; the stream starts this many bytes after the magic
//   24  i32 where the package record lies, relative to this field
//   28  u32 size of the package record (vellumary::EmbeddedPackage)
//   32  u32 size of one manifest record (vellumary::ManifestEntry)
//   36  u32 number of manifest entries
//   40  u64 size of the stream
//   48  the version of vellumary-pack that made it, ASCII, NUL-padded to 16 bytes
//
// The records have the layout g++ gives them for x86-64 Windows, which the
// generated source asserts (sizes and field offsets): a string view is its length then
// its address, a span its address then its length, addresses being virtual
// addresses at the image's preferred base.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vellumary::pack::image_format {

// PNG-style: a high byte, then CR LF and ^Z, so a text-mode transfer that
// would damage the image also breaks the magic.
inline constexpr std::string_view magic{"\x89VLMY-PACKAGE\r\n\x1A", 16};
inline constexpr std::uint32_t format_version = 1;
inline constexpr std::uint32_t header_size = 64;
inline constexpr std::size_t tool_version_size = 16;

inline constexpr std::size_t header_format_version = 16;
inline constexpr std::size_t header_header_size = 20;
inline constexpr std::size_t header_package_record = 24;
inline constexpr std::size_t header_package_record_size = 28;
inline constexpr std::size_t header_entry_record_size = 32;
inline constexpr std::size_t header_entry_count = 36;
inline constexpr std::size_t header_stream_size = 40;
inline constexpr std::size_t header_tool_version = 48;

// vellumary::EmbeddedPackage.
inline constexpr std::uint32_t package_record_size = 104;
inline constexpr std::size_t package_compressed_stream = 0;  // span
inline constexpr std::size_t package_stream_digest = 16;     // string view
inline constexpr std::size_t package_payload_size = 32;      // u64
inline constexpr std::size_t package_payload_digest = 40;    // string view
inline constexpr std::size_t package_package_id = 56;        // string view
inline constexpr std::size_t package_installer_name = 72;    // string view
inline constexpr std::size_t package_manifest = 88;          // span

// vellumary::ManifestEntry.
inline constexpr std::uint32_t entry_record_size = 48;
inline constexpr std::size_t entry_path = 0;     // string view
inline constexpr std::size_t entry_digest = 16;  // string view
inline constexpr std::size_t entry_offset = 32;  // u64
inline constexpr std::size_t entry_size = 40;    // u64

}  // namespace vellumary::pack::image_format
