// The crafted-package table on the build machine: for every row the
// bootstrapper's walk, run here over libcrypto, gives the row's catalogue
// text, hands an action the row's entries and only what it has proven, and
// verify fails in the row's class or, for the intact fixture, succeeds.

#include "crafted_packages.hpp"
#include "pack/common/sha256.hpp"
#include "pack/image/verify.hpp"
#include "solid/payload_walk.hpp"
#include "test_support.hpp"
#include "walk_handover.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <variant>

namespace vellumary::pack {
namespace {

using testing::Succeeded;

std::string libcrypto_digest(std::span<const std::byte> bytes)
{
    return testing::independent_sha256(bytes);
}

// What the bootstrapper would print after the walk: its catalogue text for
// a fault, a hashing failure as it is, nothing for success.
std::string bootstrapper_text(const std::expected<void, WalkFailure>& walked)
{
    if (walked)
        return "";
    if (const WalkFault* fault = std::get_if<WalkFault>(&walked.error()))
        return std::string(catalogue_text(*fault));
    return std::get_if<Result<>::error_type>(&walked.error())->text();
}

TEST(CraftedPackages, VerifyNamesTheClassOfWhatTheBootstrapperSays)
{
    for (const crafted::Row& row : crafted::rows()) {
        crafted::CraftedPackage crafted(libcrypto_digest);
        if (row.craft)
            row.craft(crafted);
        const EmbeddedPackage package = crafted.get();
        EXPECT_EQ(bootstrapper_text(walk_package<LibcryptoHashing>(package, {})), row.bootstrapper_text) << row.name;
        crafted::RecordingAction recorder;
        EXPECT_EQ(bootstrapper_text(walk_package<LibcryptoHashing>(package, recorder.action())), row.bootstrapper_text)
            << row.name << ", with an action";
        EXPECT_EQ(recorder.paths, crafted::first_visited(package, row.actions)) << row.name;
        const Result<> verified = verify_package(package, "crafted.exe");
        if (row.verify_class.empty()) {
            EXPECT_THAT(verified, Succeeded()) << row.name;
            continue;
        }
        ASSERT_FALSE(verified) << row.name;
        EXPECT_TRUE(verified.error().text().starts_with("\"crafted.exe\": " + std::string(row.verify_class)))
            << row.name << ": " << verified.error().text();
    }
}

// Install mode hands these bytes to the cache writer: a refused row may have
// handed over only entries proven before the fault, an accepted one all.
TEST(CraftedPackages, TheWalkHandsItsActionOnlyWhatItHasProven)
{
    for (const crafted::Row& row : crafted::rows()) {
        crafted::CraftedPackage crafted(libcrypto_digest);
        if (row.craft)
            row.craft(crafted);
        const EmbeddedPackage package = crafted.get();
        handover::Recorder recorder(libcrypto_digest);
        const auto walked = walk_package<LibcryptoHashing>(package, recorder.action());
        EXPECT_EQ(walked.has_value(), row.bootstrapper_text.empty()) << row.name;
        EXPECT_EQ(handover::fault_in(package, recorder.calls, handover::outcome_of(walked)), "") << row.name;
    }
}

}  // namespace
}  // namespace vellumary::pack
