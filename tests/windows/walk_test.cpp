#include "crafted_packages.hpp"
#include "package/package.hpp"
#include "solid/cng_walk.hpp"
#include "solid/decoder.hpp"
#include "support.hpp"

#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <map>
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

}  // namespace
}  // namespace vellumary
