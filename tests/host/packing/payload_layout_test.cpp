// The manifest and payload the build step computes one file at a time:
// each content stored once, in order of first appearance.

#include "pack/packing/payload_layout.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vellumary::pack {
namespace {

using testing::Succeeded;

TEST(PayloadLayout, StoresEachContentOnceInOrderOfFirstAppearance)
{
    PayloadLayout layout;
    const std::pair<std::string, std::string> files[] = {
        {"first", "AAAA"}, {"second", "BB"}, {"again-first", "AAAA"}, {"third", "CCC"}, {"again-second", "BB"},
    };
    for (const auto& [path, content] : files)
        ASSERT_THAT(layout.add(path, testing::as_byte_span(content)), Succeeded());

    const std::string payload(reinterpret_cast<const char*>(layout.payload().data()), layout.payload().size());
    EXPECT_EQ(payload, "AAAABBCCC");
    const std::vector<std::uint64_t> expected_offsets{0, 4, 0, 6, 4};
    ASSERT_EQ(layout.entries().size(), expected_offsets.size());
    for (std::size_t i = 0; i < expected_offsets.size(); ++i) {
        EXPECT_EQ(layout.entries()[i].path, files[i].first);
        EXPECT_EQ(layout.entries()[i].offset, expected_offsets[i]) << files[i].first;
        EXPECT_EQ(layout.entries()[i].size, files[i].second.size()) << files[i].first;
    }
}

}  // namespace
}  // namespace vellumary::pack
