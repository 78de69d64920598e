// The image reader behind inspect and verify on any bytes. Properties: it
// gives a refusal naming the image or a description every view of which
// lies inside the image's bytes; no allocation of the reading is larger than
// the image (a size field cannot make it reserve more); and inspect's record,
// text and JSON show exactly the manifest the description holds. The debug
// link that placing a release reads comes from the bytes too.

#include "base/utf.hpp"
#include "fuzz_support.hpp"
#include "pack/image/bootstrapper_image.hpp"
#include "pack/image/debug_link.hpp"
#include "pack/record/package_record.hpp"

#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace vellumary;

// The largest block allocated while measuring is on.
bool measuring = false;
std::size_t largest_allocation = 0;

void on_allocation(const volatile void*, std::size_t size)
{
    if (measuring)
        largest_allocation = std::max(largest_allocation, size);
}

void on_release(const volatile void*)
{
}

[[maybe_unused]] const int hooks_installed = __sanitizer_install_malloc_and_free_hooks(on_allocation, on_release);

bool inside(std::span<const std::byte> file, const void* data, std::size_t size)
{
    const auto* begin = static_cast<const std::byte*>(data);
    return size == 0 || (begin >= file.data() && begin <= file.data() + file.size() &&
                         size <= static_cast<std::size_t>(file.data() + file.size() - begin));
}

bool inside(std::span<const std::byte> file, std::string_view text)
{
    return inside(file, text.data(), text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto* first = reinterpret_cast<const std::byte*>(data);
    std::vector<std::byte> bytes(first, first + size);

    const std::span<const std::byte> raw(bytes);
    if (const auto link = pack::debug_link(raw))
        FUZZ_REQUIRE(!link->file_name.empty() && link->file_name.size() + 4 < size,
                     "a debug link's name and CRC come from the file");

    largest_allocation = 0;
    measuring = true;
    auto image = pack::BootstrapperImage::from_bytes(std::move(bytes), "image.exe");
    measuring = false;
    // Texts of a refusal and of the record are small; a block beyond that and
    // beyond the image's own size came from a size field.
    FUZZ_REQUIRE(largest_allocation <= std::max<std::size_t>(size, 4096), "no allocation beyond the image's size");

    if (!image) {
        FUZZ_REQUIRE(image.error().text().starts_with("\"image.exe\": "), "a refusal names the image");
        return 0;
    }
    const std::span<const std::byte> file = image->bytes();
    FUZZ_REQUIRE(file.size() == size, "the description reads the image as given");
    const EmbeddedPackage& package = image->package();
    FUZZ_REQUIRE(inside(file, package.compressed_stream.data(), package.compressed_stream.size()),
                 "the stream lies inside the image");
    FUZZ_REQUIRE(inside(file, package.stream_digest) && inside(file, package.payload_digest) &&
                     inside(file, package.package_id) && inside(file, package.installer_name),
                 "the package's texts lie inside the image");
    for (const ManifestEntry& entry : package.manifest)
        FUZZ_REQUIRE(inside(file, entry.path) && inside(file, entry.digest),
                     "every entry's texts lie inside the image");

    // inspect: the record lists the manifest as it is, in stored order.
    const pack::PackageRecord record = pack::record_of(package, image->tool_version());
    FUZZ_REQUIRE(record.entries.size() == package.manifest.size(), "inspect lists every entry");
    for (std::size_t i = 0; i < record.entries.size(); ++i) {
        const pack::PackedEntry& shown = record.entries[i];
        const ManifestEntry& entry = package.manifest[i];
        FUZZ_REQUIRE(shown.path == entry.path && shown.digest == entry.digest && shown.offset == entry.offset &&
                         shown.size == entry.size,
                     "inspect shows each entry as the manifest holds it");
    }
    const std::string json = pack::record_json(record);
    FUZZ_REQUIRE(is_valid_utf8(json), "inspect --json prints well-formed UTF-8 whatever the image holds");
    FUZZ_REQUIRE(!pack::record_text(record).empty(), "inspect prints the record");
    return 0;
}
