/*
 * Builds bootstrapper PE images in memory, with matching debug files and JSON records, for host
 * tests. A package description is serialised into the bytes of a .rdata section by hand, with
 * absolute addresses, and pe_file wraps the sections into an image. make_release makes the debug
 * file first, because the image carries its checksum, then parses the finished image and derives
 * the record from what the parser read. image_of wraps a caller's package with neither debug link
 * nor certificate, and write_built puts a finished release on disk.
 */
#include "release_fixture.hpp"

#include "pack/image/bootstrapper_image.hpp"
#include "pack/record/package_record.hpp"
#include "test_support.hpp"

#include <lzma.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vellumary::pack::testing {
namespace {

namespace fs = std::filesystem;

// Where test_support's pe_file puts the first section, at its preferred base.
constexpr std::uint64_t image_base = 0x140000000;
constexpr std::uint32_t section_alignment = 0x1000;

// Grows the string when the write ends past it, filling any gap with zeros, so fields can be
// written at fixed offsets in any order. The value must not point into the same string, since
// resizing may move it.
void put(std::string& bytes, std::size_t at, const void* value, std::size_t size)
{
    if (bytes.size() < at + size)
        bytes.resize(at + size);
    std::memcpy(bytes.data() + at, value, size);
}

// Writes the host's own byte order. Callers name T explicitly because it sets the field's width: a
// size_t passed without it would take whatever width the host gives it.
template <class T>
void put_number(std::string& bytes, std::size_t at, T value)
{
    put(bytes, at, &value, sizeof value);
}

// Pads with zeros before the blob, not after it, and returns where the blob itself begins: 61
// bytes with align 8 become 64, and 64 is returned. An align of 0 would divide by zero.
std::size_t append(std::string& bytes, std::string_view blob, std::size_t align = 1)
{
    while (bytes.size() % align != 0)
        bytes.push_back('\0');
    const std::size_t at = bytes.size();
    bytes.append(blob);
    return at;
}

// The .rdata of a bootstrapper: the package header, the stream beside it,
// the texts, the manifest and the package record, at section_alignment.
std::string package_section(const PackedPackage& package)
{
    const std::uint64_t base = image_base + section_alignment;
    std::string section;
    // Reserved as zeros now and overwritten at the end, because the header holds the record's
    // offset, known only once everything else is placed.
    const std::size_t header_at = append(section, std::string(64, '\0'));
    const std::string_view stream(reinterpret_cast<const char*>(package.stream.data()), package.stream.size());
    const std::size_t stream_at = append(section, stream);
    // Appends the characters to the section and returns a 16-byte field: length first, then
    // absolute address. The stream and manifest fields below use the opposite order, address then
    // length. Operands of + may be evaluated in either order, which only changes where the
    // characters land, as each field carries its own address.
    const auto text = [&](std::string_view value) {
        const std::size_t at = append(section, value);
        std::string field(16, '\0');
        put_number<std::uint64_t>(field, 0, value.size());
        put_number<std::uint64_t>(field, 8, base + at);
        return field;
    };
    std::string entries;
    for (const PackedEntry& entry : package.entries) {
        std::string record = text(entry.path) + text(entry.digest);
        put_number<std::uint64_t>(record, 32, entry.offset);
        put_number<std::uint64_t>(record, 40, entry.size);
        entries += record;
    }
    std::string record(16, '\0');
    put_number<std::uint64_t>(record, 0, base + stream_at);
    put_number<std::uint64_t>(record, 8, stream.size());
    record += text(package.stream_digest);
    std::string payload_size(8, '\0');
    put_number<std::uint64_t>(payload_size, 0, package.payload.size());
    record += payload_size + text(package.payload_digest) + text(package.package_id) + text(INSTALLER_NAME);
    // Entries are gathered apart and appended in one piece, since text() grows the section between
    // them and the manifest must be contiguous.
    const std::size_t manifest_at = append(section, entries, 8);
    std::string manifest(16, '\0');
    put_number<std::uint64_t>(manifest, 0, base + manifest_at);
    put_number<std::uint64_t>(manifest, 8, package.entries.size());
    record += manifest;
    const std::size_t record_at = append(section, record, 8);

    // The signature fills exactly 16 bytes, so the numeric fields start at 16.
    std::string header = "\x89VLMY-PACKAGE\r\n\x1A";
    header.resize(64, '\0');
    put_number<std::uint32_t>(header, 16, 1);
    put_number<std::uint32_t>(header, 20, 64);
    // Relative to this field's own position, not to the header's start: a record at 512 with the
    // header at 0 gives 512 - 24 = 488.
    put_number<std::int32_t>(header, 24, static_cast<std::int32_t>(record_at - (header_at + 24)));
    // Byte size of the record built above: 16 for the stream, 16 for its digest, 8 for the payload
    // size, 48 for three texts, 16 for the manifest. Adding a field means changing this; the next
    // number is likewise the size of one entry, 32 + 8 + 8.
    put_number<std::uint32_t>(header, 28, 104);
    put_number<std::uint32_t>(header, 32, 48);
    put_number<std::uint32_t>(header, 36, static_cast<std::uint32_t>(package.entries.size()));
    put_number<std::uint64_t>(header, 40, stream.size());
    put(header, 48, "0.1.0", 5);
    put(section, header_at, header.data(), header.size());
    return section;
}

// A package of one installer whose stream is a stand-in: enough for what
// reads the description alone, never for verify.
PackedPackage stand_in_package(std::string_view package_id, std::size_t stream_size)
{
    const std::string content = "MZ stand-in installer";
    PackedPackage package;
    package.entries = {{std::string(INSTALLER_NAME), independent_sha256(content), 0, content.size()}};
    package.payload.resize(content.size());
    std::memcpy(package.payload.data(), content.data(), content.size());
    package.payload_digest = independent_sha256(content);
    package.stream.resize(stream_size);
    // Bytes depend on position and id, so the stream is repeatable: id "abc" at i = 2 gives (262 +
    // 99) & 0xFF = 105. The id must not be empty unless stream_size is 0, or the modulo divides by
    // zero.
    for (std::size_t i = 0; i < stream_size; ++i)
        package.stream[i] = static_cast<std::byte>((i * 131 + package_id[i % package_id.size()]) & 0xFF);
    package.stream_digest = independent_sha256(package.stream);
    package.package_id = std::string(package_id);
    return package;
}

std::string debug_link_section(std::string_view debug)
{
    std::string link = "vellumary-setup.exe.debug";
    // Leaves at least one terminating NUL and aligns the checksum to 4: the 25-character name
    // grows to (25 + 4) & ~3 = 28, and the CRC takes bytes 28 to 31.
    link.resize((link.size() + 4) & ~std::size_t{3}, '\0');
    const std::uint32_t crc = lzma_crc32(reinterpret_cast<const std::uint8_t*>(debug.data()), debug.size(), 0);
    put_number<std::uint32_t>(link, link.size(), crc);
    return link;
}

constexpr std::uint32_t code = 0x60000020;
constexpr std::uint32_t read_only_data = 0x40000040;
constexpr std::uint32_t debug_data = 0x42000040;  // discardable

}  // namespace

std::string make_debug_file(std::string_view text)
{
    // As objcopy --only-keep-debug leaves it: the image's sections without
    // their bytes, and the DWARF sections with theirs.
    PeShape shape;
    shape.sections = {{".rdata", std::string(64, '\0'), read_only_data, false},
                      {".text", std::string(16, '\xC3'), code, false},
                      {".debug_info", std::string(text), debug_data}};
    return pe_file(shape);
}

ReleaseFiles make_release(const ReleaseShape& shape)
{
    ReleaseFiles files;
    files.package_id = independent_sha256(shape.seed);
    files.debug = make_debug_file("DWARF of " + std::string(shape.seed));
    // The package's section first: package_section places it at the first
    // section's address.
    PeShape pe;
    pe.sections = {{".rdata", package_section(stand_in_package(files.package_id, shape.stream_size)), read_only_data},
                   {".text", std::string("\x31\xC0\xC3", 3), code},
                   {".gnu_debuglink", debug_link_section(files.debug), debug_data}};
    if (shape.signed_image)
        pe.certificate = "a PKCS#7 signature stands here";
    files.image = pe_file(pe);
    // Reading the image back ties the record to what the parser finds in it, so the two cannot
    // drift apart when the layout changes.
    const auto image = BootstrapperImage::from_bytes(
        std::vector<std::byte>(as_byte_span(files.image).begin(), as_byte_span(files.image).end()), "fixture");
    if (!image)
        std::abort();  // the fixture itself is wrong
    files.record = record_json(record_of(image->package(), image->tool_version()));
    return files;
}

std::string image_of(const PackedPackage& package)
{
    PeShape pe;
    pe.sections = {{".rdata", package_section(package), read_only_data},
                   {".text", std::string("\x31\xC0\xC3", 3), code}};
    return pe_file(pe);
}

BuiltRelease write_built(const ReleaseFiles& files, const fs::path& folder, std::string_view name)
{
    // Extensions are appended rather than replaced, so dots in the name survive. The link inside
    // the image keeps its fixed file name whatever name is given here.
    const BuiltRelease built{folder / (std::string(name) + ".exe"), folder / (std::string(name) + ".json"),
                             folder / (std::string(name) + ".exe.debug")};
    write_file(built.image, files.image);
    write_file(built.record, files.record);
    write_file(built.debug, files.debug);
    return built;
}

}  // namespace vellumary::pack::testing
