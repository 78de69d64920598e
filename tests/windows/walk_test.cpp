#include "base/messages.hpp"
#include "hash/sha256.hpp"
#include "solid/cng_walk.hpp"
#include "solid/decoder.hpp"
#include "support.hpp"

#include <gmock/gmock.h>

#include <algorithm>
#include <deque>
#include <map>

namespace vellumary {
namespace {

using testing::failure_text;
using testing::succeeded;

// A package made from the built one, with its own copies of whatever a test
// changes. Entries keep pointing into `texts`, which never moves its strings.
struct CraftedPackage {
    CraftedPackage() : entries(embedded_package().manifest.begin(), embedded_package().manifest.end())
    {
        stream.assign(embedded_package().compressed_stream.begin(), embedded_package().compressed_stream.end());
    }

    EmbeddedPackage get() const
    {
        EmbeddedPackage package = embedded_package();
        package.compressed_stream = stream;
        package.manifest = entries;
        if (stream_digest)
            package.stream_digest = *stream_digest;
        if (payload_size)
            package.payload_size = *payload_size;
        if (payload_digest)
            package.payload_digest = *payload_digest;
        return package;
    }

    std::string_view keep(std::string text) { return texts.emplace_back(std::move(text)); }

    // The stream with one byte changed, its digest made to match again.
    void corrupt_stream_keeping_digest(std::size_t at, std::byte value)
    {
        stream.at(at) = value;
        stream_digest = keep(*sha256_hex(stream));
    }

    // Drops every entry of the group at the given offset.
    void drop_group(std::uint64_t offset)
    {
        std::erase_if(entries, [&](const ManifestEntry& e) { return e.offset == offset; });
    }

    std::vector<std::byte> stream;
    std::vector<ManifestEntry> entries;
    std::optional<std::string_view> stream_digest;
    std::optional<std::uint64_t> payload_size;
    std::optional<std::string_view> payload_digest;
    std::deque<std::string> texts;
};

std::vector<std::uint64_t> group_offsets()
{
    std::vector<std::uint64_t> offsets;
    for (const ManifestEntry& e : embedded_package().manifest)
        offsets.push_back(e.offset);
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    return offsets;
}

// Records every call of the action; can be told to fail on one of them.
struct RecordingAction {
    std::vector<std::string> paths;
    int fail_on_call = 0;
    EntryAction action()
    {
        return [this](const ManifestEntry& entry, std::span<const std::byte>) -> Result<void> {
            paths.emplace_back(entry.path);
            if (static_cast<int>(paths.size()) == fail_on_call)
                return fail("action failed here");
            return {};
        };
    }
};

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
    ASSERT_TRUE(succeeded(outcome));

    std::vector<std::string> expected;
    for (const ManifestEntry* e : visit_order(package.manifest))
        expected.emplace_back(e->path);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(seen.size(), package.manifest.size());
}

TEST(WalkPayload, WithoutActionTheIntactPackagePasses)
{
    EXPECT_TRUE(succeeded(walk_payload(embedded_package())));
}

TEST(WalkPayload, CraftedPackagesFailWithTheirTexts)
{
    const auto offsets = group_offsets();
    ASSERT_GE(offsets.size(), 3u);
    const EmbeddedPackage& real = embedded_package();
    const std::uint64_t last_offset = offsets.back();

    struct Row {
        const char* name;
        std::function<void(CraftedPackage&)> craft;
        std::string text;
        std::size_t actions;  // how many entries reached the action first
    };
    auto entries_before = [&](std::uint64_t offset) {
        return static_cast<std::size_t>(std::count_if(real.manifest.begin(), real.manifest.end(),
                                                      [&](const ManifestEntry& e) { return e.offset < offset; }));
    };
    auto first_of_group = [](CraftedPackage& p, std::uint64_t offset, int which) -> ManifestEntry& {
        int seen = 0;
        for (ManifestEntry& e : p.entries) {
            if (e.offset == offset && seen++ == which)
                return e;
        }
        throw std::logic_error("no such entry");
    };
    // The rows below alter the second and third member of one group, so they
    // need a content the demo package places at least three times.
    std::uint64_t shared_offset = 0;
    for (std::uint64_t o : offsets) {
        if (std::count_if(real.manifest.begin(), real.manifest.end(), [&](auto& e) { return e.offset == o; }) >= 3) {
            shared_offset = o;
            break;
        }
    }
    ASSERT_NE(shared_offset, 0u) << "the demo package needs a content placed three times";

    const Row rows[] = {
        {"changed stream byte", [](CraftedPackage& p) { p.stream[p.stream.size() / 2] ^= std::byte{0x01}; },
         std::string(messages::package_damaged), 0},
        {"invalid entry path", [](CraftedPackage& p) { p.entries.back().path = "payload/../escape"; },
         std::string(messages::package_damaged), 0},
        {"entry beyond the payload", [](CraftedPackage& p) { p.entries.back().offset = UINT64_MAX; },
         std::string(messages::package_damaged), 0},
        {"first group not at zero", [&](CraftedPackage& p) { p.drop_group(0); }, std::string(messages::layout_invalid),
         0},
        {"gap after the first group", [&](CraftedPackage& p) { p.drop_group(offsets[1]); },
         std::string(messages::layout_invalid), entries_before(offsets[1])},
        {"overlap with the previous group",
         [&](CraftedPackage& p) {
             p.entries.push_back({"overlap.bin", p.entries[0].digest, 1, 1});
         },
         std::string(messages::layout_invalid), entries_before(1)},
        {"group member of another size", [&](CraftedPackage& p) { first_of_group(p, shared_offset, 1).size += 1; },
         std::string(messages::file_damaged), entries_before(shared_offset) + 1},
        {"group member with another digest",
         [&](CraftedPackage& p) { first_of_group(p, shared_offset, 2).digest = p.keep(std::string(64, 'a')); },
         std::string(messages::file_damaged), entries_before(shared_offset) + 2},
        {"digest in upper case",
         [&](CraftedPackage& p) {
             ManifestEntry& e = first_of_group(p, offsets[1], 0);
             std::string upper(e.digest);
             std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
             e.digest = p.keep(upper);
         },
         std::string(messages::file_damaged), entries_before(offsets[1])},
        {"stream shorter than the groups need",
         [&](CraftedPackage& p) {
             p.payload_size = real.payload_size + 10;
             p.entries.push_back({"more.bin", p.entries[0].digest, real.payload_size, 10});
         },
         std::string(messages::fill_failed), real.manifest.size()},
        {"stream longer than the payload",
         [&](CraftedPackage& p) {
             p.drop_group(last_offset);
             p.payload_size = last_offset;
         },
         std::string(messages::package_incomplete), entries_before(last_offset)},
        {"groups end before the payload size", [&](CraftedPackage& p) { p.payload_size = real.payload_size + 1; },
         std::string(messages::package_incomplete), real.manifest.size()},
        {"wrong payload digest", [&](CraftedPackage& p) { p.payload_digest = p.keep(std::string(64, '0')); },
         std::string(messages::package_incomplete), real.manifest.size()},
        {"empty manifest", [](CraftedPackage& p) { p.entries.clear(); }, std::string(messages::package_incomplete), 0},
        {"malformed stream header, digest matching",
         [](CraftedPackage& p) { p.corrupt_stream_keeping_digest(0, std::byte{0x00}); },
         std::string(decoder_error_text(LZMA_FORMAT_ERROR)), 0},
        {"changed stream flags, digest matching",
         [](CraftedPackage& p) { p.corrupt_stream_keeping_digest(7, std::byte{0x0F}); },
         std::string(decoder_error_text(LZMA_DATA_ERROR)), 0},
        {"corrupt compressed data, digest matching",
         [](CraftedPackage& p) {
             p.corrupt_stream_keeping_digest(p.stream.size() / 2, p.stream[p.stream.size() / 2] ^ std::byte{0x55});
         },
         "", 0},
    };
    for (const Row& row : rows) {
        CraftedPackage crafted;
        row.craft(crafted);
        RecordingAction recorder;
        auto outcome = walk_payload(crafted.get(), recorder.action());
        ASSERT_FALSE(outcome.has_value()) << row.name;
        if (row.text.empty()) {
            // Damage inside the data is caught by the decoder's own checks
            // or by a group digest, whichever comes first.
            EXPECT_THAT(outcome.error().text(), ::testing::AnyOf(std::string(decoder_error_text(LZMA_DATA_ERROR)),
                                                                 std::string(messages::file_damaged)))
                << row.name;
            continue;
        }
        EXPECT_EQ(outcome.error().text(), row.text) << row.name;
        EXPECT_EQ(recorder.paths.size(), row.actions) << row.name;
    }
}

TEST(WalkPayload, AnActionFailingOnTheSecondEntryOfAGroupStopsTheWalkAtOnce)
{
    const EmbeddedPackage& package = embedded_package();
    RecordingAction recorder;
    // Entry 1 of the demo package shares its content with entry 2.
    ASSERT_EQ(package.manifest[1].offset, package.manifest[2].offset);
    std::size_t before = std::count_if(package.manifest.begin(), package.manifest.end(),
                                       [&](const ManifestEntry& e) { return e.offset < package.manifest[1].offset; });
    recorder.fail_on_call = static_cast<int>(before) + 2;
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
