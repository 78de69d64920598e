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

constexpr std::uint64_t image_base = 0x140000000;
constexpr std::uint32_t headers_size = 0x200;
constexpr std::uint32_t file_alignment = 0x200;
constexpr std::uint32_t section_alignment = 0x1000;

void put(std::string& bytes, std::size_t at, const void* value, std::size_t size)
{
    if (bytes.size() < at + size)
        bytes.resize(at + size);
    std::memcpy(bytes.data() + at, value, size);
}

template <class T>
void put_number(std::string& bytes, std::size_t at, T value)
{
    put(bytes, at, &value, sizeof value);
}

std::size_t append(std::string& bytes, std::string_view blob, std::size_t align = 1)
{
    while (bytes.size() % align != 0)
        bytes.push_back('\0');
    const std::size_t at = bytes.size();
    bytes.append(blob);
    return at;
}

struct Section {
    std::string name;  // longer than 8: through the string table
    std::string bytes;
};

// A PE32+ x86-64 file of sections laid out one after another, with a
// certificate table of certificate bytes at its end when not empty.
std::string pe_file(const std::vector<Section>& sections, std::string_view certificate)
{
    std::string file(headers_size, '\0');
    file[0] = 'M';
    file[1] = 'Z';
    put_number<std::uint32_t>(file, 0x3C, 0x40);
    put(file, 0x40, "PE\0\0", 4);
    const std::size_t coff = 0x44;
    put_number<std::uint16_t>(file, coff, 0x8664);
    put_number<std::uint16_t>(file, coff + 2, static_cast<std::uint16_t>(sections.size()));
    put_number<std::uint16_t>(file, coff + 16, 240);
    put_number<std::uint16_t>(file, coff + 18, 0x22);
    const std::size_t optional = coff + 20;
    put_number<std::uint16_t>(file, optional, 0x20B);
    put_number<std::uint64_t>(file, optional + 24, image_base);
    put_number<std::uint32_t>(file, optional + 108, 16);

    std::string strings(4, '\0');
    std::uint32_t address = section_alignment;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const std::size_t header = optional + 240 + i * 40;
        std::string name = sections[i].name;
        if (name.size() > 8) {
            name = '/';
            name += std::to_string(strings.size());
            strings.append(sections[i].name).push_back('\0');
        }
        put(file, header, name.data(), name.size());
        const std::size_t at = append(file, sections[i].bytes, file_alignment);
        const auto size = static_cast<std::uint32_t>(sections[i].bytes.size());
        put_number<std::uint32_t>(file, header + 8, size);
        put_number<std::uint32_t>(file, header + 12, address);
        put_number<std::uint32_t>(file, header + 16, size);
        put_number<std::uint32_t>(file, header + 20, static_cast<std::uint32_t>(at));
        address += (size + section_alignment - 1) / section_alignment * section_alignment;
    }
    put_number<std::uint32_t>(strings, 0, static_cast<std::uint32_t>(strings.size()));
    put_number<std::uint32_t>(file, coff + 8, static_cast<std::uint32_t>(append(file, strings)));

    if (!certificate.empty()) {
        std::string table(8, '\0');
        put_number<std::uint32_t>(table, 0, static_cast<std::uint32_t>(8 + certificate.size()));
        put_number<std::uint16_t>(table, 4, 0x0200);  // WIN_CERT_REVISION_2_0
        put_number<std::uint16_t>(table, 6, 0x0002);  // WIN_CERT_TYPE_PKCS_SIGNED_DATA
        table.append(certificate);
        const std::size_t at = append(file, table, 8);
        put_number<std::uint32_t>(file, optional + 112 + 4 * 8, static_cast<std::uint32_t>(at));
        put_number<std::uint32_t>(file, optional + 112 + 4 * 8 + 4, static_cast<std::uint32_t>(table.size()));
    }
    return file;
}

// The .rdata of a bootstrapper: the package header, the stream beside it,
// the texts, the manifest and the package record, at section_alignment.
std::string package_section(std::string_view package_id, std::size_t stream_size)
{
    const std::uint64_t base = image_base + section_alignment;
    std::string section;
    const std::size_t header_at = append(section, std::string(64, '\0'));
    std::string stream(stream_size, '\0');
    for (std::size_t i = 0; i < stream.size(); ++i)
        stream[i] = static_cast<char>((i * 131 + package_id[i % package_id.size()]) & 0xFF);
    const std::size_t stream_at = append(section, stream);
    const auto text = [&](std::string_view value) {
        const std::size_t at = append(section, value);
        std::string field(16, '\0');
        put_number<std::uint64_t>(field, 0, value.size());
        put_number<std::uint64_t>(field, 8, base + at);
        return field;
    };
    const std::string content = "MZ stand-in installer";
    std::string entry = text("Vellumary-Installer.exe") + text(independent_sha256(content));
    put_number<std::uint64_t>(entry, 32, 0);
    put_number<std::uint64_t>(entry, 40, content.size());
    std::string record(16, '\0');
    put_number<std::uint64_t>(record, 0, base + stream_at);
    put_number<std::uint64_t>(record, 8, stream.size());
    record += text(independent_sha256(stream));
    std::string payload_size(8, '\0');
    put_number<std::uint64_t>(payload_size, 0, content.size());
    record += payload_size + text(independent_sha256(content)) + text(package_id) + text("Vellumary-Installer.exe");
    const std::size_t manifest_at = append(section, entry, 8);
    std::string manifest(16, '\0');
    put_number<std::uint64_t>(manifest, 0, base + manifest_at);
    put_number<std::uint64_t>(manifest, 8, 1);
    record += manifest;
    const std::size_t record_at = append(section, record, 8);

    std::string header = "\x89VLMY-PACKAGE\r\n\x1A";
    header.resize(64, '\0');
    put_number<std::uint32_t>(header, 16, 1);
    put_number<std::uint32_t>(header, 20, 64);
    put_number<std::int32_t>(header, 24, static_cast<std::int32_t>(record_at - (header_at + 24)));
    put_number<std::uint32_t>(header, 28, 104);
    put_number<std::uint32_t>(header, 32, 48);
    put_number<std::uint32_t>(header, 36, 1);
    put_number<std::uint64_t>(header, 40, stream.size());
    put(header, 48, "0.1.0", 5);
    put(section, header_at, header.data(), header.size());
    return section;
}

std::string debug_link_section(std::string_view debug)
{
    std::string link = "vellumary-setup.exe.debug";
    link.resize((link.size() + 4) & ~std::size_t{3}, '\0');
    const std::uint32_t crc = lzma_crc32(reinterpret_cast<const std::uint8_t*>(debug.data()), debug.size(), 0);
    put_number<std::uint32_t>(link, link.size(), crc);
    return link;
}

}  // namespace

std::string make_debug_file(std::string_view text)
{
    return pe_file({{".text", std::string(16, '\xC3')}, {".debug_info", std::string(text)}}, {});
}

ReleaseFiles make_release(const ReleaseShape& shape)
{
    ReleaseFiles files;
    files.package_id = independent_sha256(shape.seed);
    files.debug = make_debug_file("DWARF of " + std::string(shape.seed));
    files.image = pe_file({{".rdata", package_section(files.package_id, shape.stream_size)},
                           {".gnu_debuglink", debug_link_section(files.debug)}},
                          shape.signed_image ? "a PKCS#7 signature stands here" : "");
    const auto image = BootstrapperImage::from_bytes(
        std::vector<std::byte>(as_byte_span(files.image).begin(), as_byte_span(files.image).end()), "fixture");
    if (!image)
        std::abort();  // the fixture itself is wrong
    files.record = record_json(record_of(image->package(), image->tool_version()));
    return files;
}

BuiltRelease write_built(const ReleaseFiles& files, const fs::path& folder, std::string_view name)
{
    const BuiltRelease built{folder / (std::string(name) + ".exe"), folder / (std::string(name) + ".json"),
                             folder / (std::string(name) + ".exe.debug")};
    write_file(built.image, files.image);
    write_file(built.record, files.record);
    write_file(built.debug, files.debug);
    return built;
}

}  // namespace vellumary::pack::testing
