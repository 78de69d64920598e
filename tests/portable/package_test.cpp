/*
 * Holds the rules a package manifest must meet and the order in which its entries are visited.
 * Table rows put one path, or one offset and size, at a time through entry_is_valid, with the
 * other fields fixed to values that pass. manifest_is_valid is then tried on whole packages, and
 * visit_order on entries stored out of payload order. The tests share two constants and no
 * changing state.
 */
#include "package/package.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace vellumary {
namespace {

constexpr std::uint64_t shipped_payload_size = 57'808'050;
// Every entry here carries this digest, so two verdicts can differ by path, offset or size alone.
constexpr std::string_view any_digest = "0000000000000000000000000000000000000000000000000000000000000000";

TEST(EntryIsValid, PathRules)
{
    struct Row {
        std::string_view path;
        bool valid;
    };
    const Row rows[] = {
        {"Vellumary-Installer.exe", true},
        {"payload/mt4/MQL4/Experts/Vellumary/Vellumary Expert v1.0.1.ex4", true},
        {".config", true},
        {" leading space", true},
        {"a/.hidden/b", true},
        {"\u0646\u0635\u0628\u200c\u06a9\u0646\u0646\u062f\u0647/file.txt", true},
        {"", false},
        {"/abs", false},
        {"trailing/", false},
        {"double//slash", false},
        {".", false},
        {"..", false},
        {"a/../b", false},
        {"a/./b", false},
        {"name.", false},
        {"name ", false},
        {"dir./file", false},
        {"C:file", false},
        {"C:/Windows/x", false},
        {"a:b", false},
        {"a\\b", false},
        {"\\\\server\\share\\x", false},
        // Device names open the device wherever they stand, whatever follows the stem.
        {"COM1", false},
        {"nul.txt", false},
        {"payload/Aux/x.dll", false},
        {"CON .txt", false},
        {"lpt\xC2\xB9", false},
        {"CONOUT$", false},
        // The stem ends at the first dot, whatever follows, in any letter case.
        {"NUL.tar.gz", false},
        {"con.a.b", false},
        {"Aux.x.y.z", false},
        {"payload/cOm7.backup.dll", false},
        {"pRn .a.b", false},
        {"ConIn$.log.old", false},
        {"lPt\xC2\xB3.x.y", false},
        {"a/NuL.Tar.Gz/b", false},
        {"COM10", true},
        {"CONSOLE.txt", true},
        {"LPT", true},
        {"a/nul-device/b", true},
        {"x.NUL.txt", true},
        {"readme.con.txt", true},
        {"Nulled.tar.gz", true},
        {"COM1x.a.b", true},
    };
    // Offset 0 and size 1 fit the payload, so the path alone decides the result.
    for (const Row& row : rows)
        EXPECT_EQ(entry_is_valid({row.path, any_digest, 0, 1}, shipped_payload_size), row.valid)
            << "path: " << row.path;
}

TEST(EntryIsValid, SizeAndRangeRules)
{
    struct Row {
        const char* name;
        std::uint64_t offset;
        std::uint64_t size;
        bool valid;
    };
    // The end, offset plus size, may equal the payload size: 57'802'016 + 6'034 = 57'808'050
    // passes. The last two rows overflow 64 bits: UINT64_MAX + 1 gives 0 and UINT64_MAX - 1 + 10
    // gives 8, ends that a plain sum would take as inside the payload.
    const Row rows[] = {
        {"empty file", 0, 0, false},
        {"32 MiB", 0, 33'554'432, true},
        {"one over 32 MiB", 0, 33'554'433, false},
        {"last byte of the payload", 57'808'049, 1, true},
        {"past the payload", 57'808'050, 1, false},
        {"ends exactly at the payload end", 57'808'050 - 6'034, 6'034, true},
        {"wraps around", UINT64_MAX, 1, false},
        {"wraps to a small value", UINT64_MAX - 1, 10, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(entry_is_valid({"x", any_digest, row.offset, row.size}, shipped_payload_size), row.valid) << row.name;
}

TEST(ManifestIsValid, EmptyPassesAndOneBadEntryFails)
{
    // Two one-byte entries at offsets 0 and 1 exactly fill the payload of 2 set below, so the
    // second list can fail by its path b/.. alone.
    const ManifestEntry good[] = {{"a", any_digest, 0, 1}, {"b", any_digest, 1, 1}};
    const ManifestEntry bad[] = {{"a", any_digest, 0, 1}, {"b/..", any_digest, 1, 1}};
    EmbeddedPackage package{};
    package.payload_size = 2;
    // The manifest has no entries yet, and that counts as valid.
    EXPECT_TRUE(manifest_is_valid(package));
    package.manifest = good;
    EXPECT_TRUE(manifest_is_valid(package));
    package.manifest = bad;
    EXPECT_FALSE(manifest_is_valid(package));
}

TEST(VisitOrder, ByOffsetWithSharedContentInStoredOrder)
{
    // Stored order differs from payload order; "c" and "a" share one content.
    const ManifestEntry manifest[] = {
        {"installer", any_digest, 0, 5},
        {"c", any_digest, 9, 2},
        {"b", any_digest, 5, 4},
        {"a", any_digest, 9, 2},
    };
    std::vector<std::string_view> visited;
    // Offsets 0, 5, 9 and 9 give installer, b, then c and a: the tie keeps stored order, which an
    // unstable sort could swap.
    for (const ManifestEntry* entry : visit_order(manifest))
        visited.push_back(entry->path);
    EXPECT_EQ(visited, (std::vector<std::string_view>{"installer", "b", "c", "a"}));
    EXPECT_TRUE(visit_order(PackageManifest{}).empty());
}

}  // namespace
}  // namespace vellumary
