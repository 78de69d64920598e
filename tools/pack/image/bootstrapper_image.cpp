/*
 * Recovers the package description from the bytes of a finished x64 PE32+ executable. from_bytes()
 * takes over the bytes, maps the sections, finds the header by its magic, follows the header's
 * relative offset to the package record, and goes from there to the stream, the texts and the
 * manifest. The addresses it follows pass through RecordReader::bytes_at(), which turns each into
 * a file offset and accepts it only when the whole range lies in the file-backed part of one
 * section. The first step that does not hold ends the reading with a refusal.
 */
#include "pack/image/bootstrapper_image.hpp"

#include "pack/common/image_format.hpp"
#include "pack/common/pe_headers.hpp"
#include "pack/common/posix_file.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

namespace vellumary::pack {
namespace {

namespace format = image_format;

// One section's place in memory and in the file. pe_layout() has checked that the raw data ends
// within the file, so an offset inside mapped_size needs no further check against the file's size.
struct Section {
    std::uint32_t virtual_address;
    std::uint32_t mapped_size;  // the part backed by file bytes
    std::uint32_t file_offset;
};

// The parts of a PE32+ image that locating bytes by address needs.
struct PeLayout {
    std::uint64_t image_base = 0;
    std::vector<Section> sections;
};

// Compares the room left after at, because at + sizeof(T) could wrap for a huge at. With 10 bytes
// and at 4, 6 are left: a u32 fits and a u64 gives nullopt.
template <class T>
std::optional<T> read_number(std::span<const std::byte> bytes, std::uint64_t at) noexcept
{
    if (at > bytes.size() || bytes.size() - at < sizeof(T))
        return std::nullopt;
    return pe::number_at<T>(bytes, at);
}

std::optional<PeLayout> pe_layout(std::span<const std::byte> file)
{
    const auto headers = pe::read_headers(file, file.size());
    if (!headers || headers->machine != pe::machine_amd64 || headers->optional_magic != pe::magic_pe32_plus)
        return std::nullopt;
    PeLayout layout;
    layout.image_base = headers->image_base;
    for (const pe::Section& section : headers->sections) {
        // The loader refuses a file that ends inside a section; so does this reader.
        if (std::uint64_t{section.raw_offset} + section.raw_size > file.size())
            return std::nullopt;
        // Memory past the raw data is zero fill with no place in the file, and raw data past the
        // virtual size is padding, so the smaller size counts: virtual 0x1234 with raw 0x1400 maps
        // 0x1234 bytes.
        const std::uint32_t mapped = std::min(section.virtual_size, section.raw_size);
        layout.sections.push_back(Section{section.virtual_address, mapped, section.raw_offset});
    }
    return layout;
}

// The file offset of size bytes at relative virtual address rva, when all
// of them lie in the file-backed part of one section.
std::optional<std::uint64_t> file_offset_of(const PeLayout& layout, std::uint64_t rva, std::uint64_t size) noexcept
{
    for (const Section& section : layout.sections) {
        // The order of the tests keeps each subtraction from wrapping: rva is at or past the
        // start, then within the mapped part, and only then is size held against what remains. In
        // a section at 0x1000 with 0x200 bytes mapped, rva 0x11F0 has room for 0x10 bytes but not
        // for 0x11.
        if (rva >= section.virtual_address && rva - section.virtual_address <= section.mapped_size &&
            size <= section.mapped_size - (rva - section.virtual_address))
            return section.file_offset + (rva - section.virtual_address);
    }
    return std::nullopt;
}

// The relative virtual address of the byte at file offset at.
std::optional<std::uint64_t> rva_of(const PeLayout& layout, std::uint64_t at) noexcept
{
    for (const Section& section : layout.sections) {
        // Strictly less, because a byte has to exist at this offset; the section's end is not one
        // of its bytes.
        if (at >= section.file_offset && at - section.file_offset < section.mapped_size)
            return section.virtual_address + (at - section.file_offset);
    }
    return std::nullopt;
}

// Reads the records the header leads to. Each failure is a damaged
// description, named by what did not hold.
class RecordReader {
public:
    RecordReader(std::span<const std::byte> file, const PeLayout& layout, std::string_view subject)
        : file_(file), layout_(layout), subject_(subject)
    {
    }

    // Returns the bare unexpected value, which converts to a Result of any type, so the methods
    // below and from_bytes() can all return it directly.
    std::unexpected<Failure> damaged(std::string_view what) const
    {
        return refusal(subject_, "the package description is damaged: " + std::string(what));
    }

    // The bytes of size at virtual address address (at the preferred base).
    Result<std::span<const std::byte>> bytes_at(std::uint64_t address, std::uint64_t size, std::string_view what) const
    {
        // An empty range is accepted whatever address is stored with it, zero included, since no
        // byte of it will be read.
        if (size == 0)
            return std::span<const std::byte>();
        // Without this test the subtraction below would wrap to a huge relative address.
        if (address < layout_.image_base)
            return damaged(std::string(what) + " lies outside the image");
        const auto at = file_offset_of(layout_, address - layout_.image_base, size);
        if (!at)
            return damaged(std::string(what) + " lies outside the image's sections");
        return file_.subspan(*at, size);
    }

    // The u64 at record[at], which the record's fixed size guarantees.
    static std::uint64_t number(std::span<const std::byte> record, std::size_t at)
    {
        return *read_number<std::uint64_t>(record, at);
    }

    // A string view stored at record[at]: its length, then its address.
    Result<std::string_view> text(std::span<const std::byte> record, std::size_t at, std::string_view what) const
    {
        const std::uint64_t length = *read_number<std::uint64_t>(record, at);
        const std::uint64_t address = *read_number<std::uint64_t>(record, at + 8);
        const auto bytes = VELLUMARY_TRY(bytes_at(address, length, what));
        return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }

    // A span stored at record[at]: its address, then its element count.
    Result<std::span<const std::byte>> array(std::span<const std::byte> record, std::size_t at,
                                             std::uint64_t element_size, std::string_view what) const
    {
        const std::uint64_t address = *read_number<std::uint64_t>(record, at);
        const std::uint64_t count = *read_number<std::uint64_t>(record, at + 8);
        // Dividing here keeps count * element_size from overflowing. With 24-byte elements a count
        // of 2^61 would multiply to exactly 0 modulo 2^64 and pass as an empty array.
        if (count > file_.size() / element_size)
            return damaged(std::string(what) + " is larger than the image");
        return bytes_at(address, count * element_size, what);
    }

private:
    std::span<const std::byte> file_;
    // Held by reference, so the layout must outlive the reader; in from_bytes() both are locals
    // and the layout is declared first.
    const PeLayout& layout_;
    std::string_view subject_;
};

// The file offset of the first package header inside a section, if any.
std::optional<std::uint64_t> find_header(std::span<const std::byte> file, const PeLayout& layout)
{
    const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    // A match outside the sections' file-backed bytes, or too close to a section's end to hold a
    // whole header, is passed over. The search resumes one byte further on, so a match overlapping
    // a rejected one is still found.
    for (std::size_t at = text.find(format::magic); at != std::string_view::npos;
         at = text.find(format::magic, at + 1)) {
        if (const auto rva = rva_of(layout, at); rva && file_offset_of(layout, *rva, format::header_size))
            return at;
    }
    return std::nullopt;
}

}  // namespace

Result<BootstrapperImage> BootstrapperImage::read(const std::filesystem::path& location)
{
    return from_bytes(VELLUMARY_TRY(read_file(location)), location.native());
}

Result<BootstrapperImage> BootstrapperImage::from_bytes(std::vector<std::byte> content, std::string_view subject)
{
    BootstrapperImage image;
    // Moved in before anything is parsed, so the views taken below point into the buffer the image
    // owns and not into the parameter.
    image.file_ = std::move(content);
    const std::span<const std::byte> file(image.file_);
    const auto layout = pe_layout(file);
    if (!layout)
        return refusal(subject, "is not a 64-bit Windows executable");
    const auto header_at = find_header(file, *layout);
    if (!header_at)
        return refusal(subject,
                       "holds no Vellumary package description; it is not a bootstrapper made by vellumary-pack");

    const std::span<const std::byte> header = file.subspan(*header_at, format::header_size);
    // Checked ahead of the sizes, so that an image of another format is refused by its version
    // number and not reported as damaged.
    const std::uint32_t version = *read_number<std::uint32_t>(header, format::header_format_version);
    if (version != format::format_version)
        return refusal(subject, "holds a package description of a format this vellumary-pack does not read: " +
                                    std::to_string(version));
    RecordReader reader(file, *layout, subject);
    // The field offsets and strides used below hold only for records of exactly these sizes; with
    // others, fields would be read from the wrong places.
    if (*read_number<std::uint32_t>(header, format::header_header_size) != format::header_size ||
        *read_number<std::uint32_t>(header, format::header_package_record_size) != format::package_record_size ||
        *read_number<std::uint32_t>(header, format::header_entry_record_size) != format::entry_record_size)
        return reader.damaged("the header's sizes are not those of its format");

    const char* version_text = reinterpret_cast<const char*>(header.data() + format::header_tool_version);
    // The length is capped at the field's size, so a version that fills the field with no NUL is
    // taken whole and the read stops there.
    image.tool_version_.assign(version_text, strnlen(version_text, format::tool_version_size));

    // Addresses from here on are virtual addresses at the preferred base, as
    // the records hold them.
    const std::uint64_t header_address = layout->image_base + *rva_of(*layout, *header_at);
    const std::uint64_t field_address = header_address + format::header_package_record;
    // A signed distance from the field's own address, so the record may lie before or after the
    // header. Widening to 64 bits first carries the sign: -16 becomes 2^64 - 16, and the unsigned
    // sum wraps to 16 bytes below the field.
    const auto relative = *read_number<std::int32_t>(header, format::header_package_record);
    const std::span<const std::byte> record =
        VELLUMARY_TRY(reader.bytes_at(field_address + static_cast<std::uint64_t>(std::int64_t{relative}),
                                      format::package_record_size, "the package record"));

    EmbeddedPackage& package = image.package_;
    const std::uint64_t stream_address = *read_number<std::uint64_t>(record, format::package_compressed_stream);
    const std::uint64_t stream_size = *read_number<std::uint64_t>(record, format::package_compressed_stream + 8);
    // The stream has to begin right where the header ends and have the size the header gives,
    // which ties the record to this header.
    if (stream_address != header_address + format::header_size ||
        stream_size != *read_number<std::uint64_t>(header, format::header_stream_size))
        return reader.damaged("the package record's stream is not the one beside the header");
    package.compressed_stream = VELLUMARY_TRY(reader.bytes_at(stream_address, stream_size, "the stream"));
    package.stream_digest = VELLUMARY_TRY(reader.text(record, format::package_stream_digest, "the stream digest"));
    package.payload_size = RecordReader::number(record, format::package_payload_size);
    package.payload_digest = VELLUMARY_TRY(reader.text(record, format::package_payload_digest, "the payload digest"));
    package.package_id = VELLUMARY_TRY(reader.text(record, format::package_package_id, "the package id"));
    package.installer_name = VELLUMARY_TRY(reader.text(record, format::package_installer_name, "the installer name"));

    const std::span<const std::byte> entries =
        VELLUMARY_TRY(reader.array(record, format::package_manifest, format::entry_record_size, "the manifest"));
    // The division is exact, as array() returns a whole number of records.
    const std::size_t count = entries.size() / format::entry_record_size;
    if (count != *read_number<std::uint32_t>(header, format::header_entry_count))
        return reader.damaged("the manifest's length is not the header's entry count");
    // array() has already bounded the count by the file's size, so a damaged count cannot ask for
    // an arbitrarily large reservation.
    image.entries_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::span<const std::byte> entry =
            entries.subspan(i * format::entry_record_size, format::entry_record_size);
        // Messages count from 1: a bad path in the record at index 0 is reported as "entry 1's
        // path".
        const std::string which = "entry " + std::to_string(i + 1) + "'s ";
        const std::string_view path = VELLUMARY_TRY(reader.text(entry, format::entry_path, which + "path"));
        const std::string_view digest = VELLUMARY_TRY(reader.text(entry, format::entry_digest, which + "digest"));
        const std::uint64_t offset = RecordReader::number(entry, format::entry_offset);
        const std::uint64_t size = RecordReader::number(entry, format::entry_size);
        image.entries_.push_back(ManifestEntry{path, digest, offset, size});
    }
    package.manifest = PackageManifest(image.entries_);
    return image;
}

}  // namespace vellumary::pack
