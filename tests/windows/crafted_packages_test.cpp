// The crafted-package table under Wine: the bootstrapper's own walk, as its
// --verify-package runs it and as install mode runs it with an action, must
// end every row with exactly the row's text, handing the action only entries
// it has proven.

#include "crafted_packages.hpp"
#include "hash/sha256.hpp"
#include "solid/walk.hpp"
#include "support.hpp"
#include "walk_handover.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vellumary {
namespace {

using testing::failure_text;

std::string cng_digest(std::span<const std::byte> bytes)
{
    return *sha256_hex(bytes);
}

TEST(CraftedPackages, TheBootstrapperSaysEachRowsText)
{
    for (const crafted::Row& row : crafted::rows()) {
        crafted::CraftedPackage crafted(cng_digest);
        if (row.craft)
            row.craft(crafted);
        const std::string expected = row.bootstrapper_text.empty() ? "<success>" : std::string(row.bootstrapper_text);
        EXPECT_EQ(failure_text(walk_payload(crafted.get())), expected) << row.name;
        // Install mode walks the same package to the same verdict.
        const EmbeddedPackage package = crafted.get();
        handover::Recorder recorder(cng_digest);
        const Result<void> walked = walk_payload(package, recorder.action());
        EXPECT_EQ(failure_text(walked), expected) << row.name << ", with an action";
        EXPECT_EQ(handover::fault_in(package, recorder.calls, {walked.has_value()}), "") << row.name;
    }
}

}  // namespace
}  // namespace vellumary
