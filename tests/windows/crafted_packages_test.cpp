// The crafted-package table under Wine: the bootstrapper's own walk, as its
// --verify-package runs it and as install mode runs it with an action, must
// end every row with exactly the row's text, the action having received
// exactly the row's entries.

#include "crafted_packages.hpp"
#include "hash/sha256.hpp"
#include "solid/cng_walk.hpp"
#include "support.hpp"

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
        const EmbeddedPackage package = crafted.get();
        const std::string expected = row.bootstrapper_text.empty() ? "<success>" : std::string(row.bootstrapper_text);
        EXPECT_EQ(failure_text(walk_payload(package)), expected) << row.name;
        // Install mode walks the same package to the same verdict, and only
        // the entries checked before the fault reach its action.
        crafted::RecordingAction recorder;
        EXPECT_EQ(failure_text(walk_payload(package, recorder.action())), expected) << row.name << ", with an action";
        EXPECT_EQ(recorder.paths, crafted::first_visited(package, row.actions)) << row.name;
    }
}

}  // namespace
}  // namespace vellumary
