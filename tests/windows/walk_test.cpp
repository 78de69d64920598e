#include "crafted_packages.hpp"
#include "package/package.hpp"
#include "solid/cng_walk.hpp"
#include "solid/decoder.hpp"
#include "support.hpp"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vellumary {
namespace {

using testing::failure_text;
using testing::Succeeded;

TEST(WalkPayload, HandsEveryEntryItsOwnBytesInOffsetThenStoredOrder)
{
    const EmbeddedPackage& package = embedded_package();
    std::vector<std::string> seen;
    std::map<std::string, std::uint64_t> offsets;
    auto outcome =
        walk_payload(package, [&](const ManifestEntry& entry, std::span<const std::byte> bytes) -> Result<void> {
            seen.emplace_back(entry.path);
            offsets[std::string(entry.path)] = entry.offset;
            // The bytes are exactly the file the package was built from.
            auto expected =
                testing::read_file(std::filesystem::path(VELLUMARY_PACKAGE_FOLDER) / std::string(entry.path));
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), expected.begin(), expected.end())) << entry.path;
            return {};
        });
    ASSERT_THAT(outcome, Succeeded());

    std::vector<std::string> expected;
    for (const ManifestEntry* e : visit_order(package.manifest))
        expected.emplace_back(e->path);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(seen.size(), package.manifest.size());
}

TEST(WalkPayload, WithoutActionTheIntactPackagePasses)
{
    EXPECT_THAT(walk_payload(embedded_package()), Succeeded());
}

TEST(WalkPayload, AnActionFailingOnTheSecondEntryOfAGroupStopsTheWalkAtOnce)
{
    const EmbeddedPackage& package = embedded_package();
    crafted::RecordingAction recorder;
    // Entry 1 of the demo package shares its content with entry 2.
    ASSERT_EQ(package.manifest[1].offset, package.manifest[2].offset);
    std::size_t before = std::count_if(package.manifest.begin(), package.manifest.end(),
                                       [&](const ManifestEntry& e) { return e.offset < package.manifest[1].offset; });
    recorder.fail_on_call = before + 2;
    auto outcome = walk_payload(package, recorder.action());
    EXPECT_EQ(failure_text(outcome), "action failed here");
    EXPECT_EQ(recorder.paths.size(), before + 2);
    EXPECT_EQ(recorder.paths.back(), package.manifest[2].path);
}

TEST(PayloadDecoder, EndsWithZeroReadsAfterTheFooter)
{
    const EmbeddedPackage& package = embedded_package();
    PayloadDecoder decoder(package.compressed_stream);
    std::vector<std::byte> all(package.payload_size + 100);
    auto first = decoder.read(all);
    ASSERT_TRUE(first.has_value()) << decoder_error_text(first.error());
    EXPECT_EQ(*first, package.payload_size);
    for (int i = 0; i < 2; ++i) {
        auto more = decoder.read(all);
        ASSERT_TRUE(more.has_value()) << decoder_error_text(more.error());
        EXPECT_EQ(*more, 0u);
    }
}

TEST(PayloadDecoder, IgnoresWhatFollowsTheFirstStream)
{
    // Bytes after the footer (a second stream) are never looked at; the
    // stream digest is what refuses them in a real package.
    const EmbeddedPackage& package = embedded_package();
    std::vector<std::byte> doubled(package.compressed_stream.begin(), package.compressed_stream.end());
    doubled.insert(doubled.end(), package.compressed_stream.begin(), package.compressed_stream.end());
    PayloadDecoder decoder(doubled);
    std::vector<std::byte> all(package.payload_size * 2);
    auto first = decoder.read(all);
    ASSERT_TRUE(first.has_value()) << decoder_error_text(first.error());
    EXPECT_EQ(*first, package.payload_size);
}

// The stream with its block's LZMA2 dictionary size replaced by the one
// property stands for, the block header's CRC-32 made to match: the
// compressed data is as valid with a larger dictionary as with its own.
std::vector<std::byte> with_dictionary(std::span<const std::byte> stream, std::uint8_t property)
{
    std::vector<std::byte> bytes(stream.begin(), stream.end());
    constexpr std::size_t block = 12;  // after the stream header
    const std::size_t header_size = (std::to_integer<std::size_t>(bytes[block]) + 1) * 4;
    std::size_t at = block + 1;
    const auto flags = std::to_integer<unsigned>(bytes[at++]);
    const auto skip_number = [&] {
        while ((std::to_integer<unsigned>(bytes[at++]) & 0x80) != 0) {}
    };
    const auto number = [&] {
        const std::size_t value = std::to_integer<std::size_t>(bytes[at]);
        skip_number();
        return value;
    };
    if ((flags & 0x40) != 0)
        skip_number();  // compressed size
    if ((flags & 0x80) != 0)
        skip_number();  // uncompressed size
    bool found = false;
    for (unsigned filter = 0; filter <= (flags & 3); ++filter) {
        const std::size_t id = number();
        const std::size_t properties = number();
        if (id == 0x21) {
            bytes[at] = std::byte{property};
            found = true;
        }
        at += properties;
    }
    EXPECT_TRUE(found) << "the block holds no LZMA2 filter";
    const std::uint32_t crc = lzma_crc32(reinterpret_cast<const std::uint8_t*>(&bytes[block]), header_size - 4, 0);
    for (int i = 0; i < 4; ++i)
        bytes[block + header_size - 4 + i] = std::byte(static_cast<std::uint8_t>(crc >> (8 * i)));
    return bytes;
}

// The decoder takes at most 49,152 KiB: a 32 MiB dictionary, the largest the
// packer writes, fits with the decoder's own state; the next size up a
// stream can name does not, nor does any larger.
TEST(PayloadDecoder, RefusesAStreamWhoseDictionaryNeedsMoreThanItsMemoryLimit)
{
    struct Row {
        const char* name;
        std::uint8_t property;
        std::optional<lzma_ret> refusal;
    };
    const Row rows[] = {
        {"16 MiB", 24, std::nullopt},           {"32 MiB", 26, std::nullopt},
        {"48 MiB", 27, LZMA_MEMLIMIT_ERROR},    {"64 MiB", 28, LZMA_MEMLIMIT_ERROR},
        {"4 GiB - 1", 40, LZMA_MEMLIMIT_ERROR},
    };
    const EmbeddedPackage& package = embedded_package();
    for (const Row& row : rows) {
        const std::vector<std::byte> stream = with_dictionary(package.compressed_stream, row.property);
        PayloadDecoder decoder(stream);
        std::vector<std::byte> all(package.payload_size + 1);
        const auto read = decoder.read(all);
        if (row.refusal) {
            EXPECT_FALSE(read.has_value()) << row.name << ": decoded " << *read << " bytes";
            if (!read.has_value())
                EXPECT_EQ(read.error(), *row.refusal) << row.name << ": " << decoder_error_text(read.error());
        } else {
            ASSERT_TRUE(read.has_value()) << row.name << ": " << decoder_error_text(read.error());
            EXPECT_EQ(*read, package.payload_size) << row.name;
        }
    }
}

}  // namespace
}  // namespace vellumary
