// A package folder packed: shared contents in three folders, the default and
// the listed stored order, digests against an independent computation and
// the package id; a file whose size changed since the walk.

#include "pack/common/posix_file.hpp"
#include "pack/packing/pack.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace vellumary::pack {
namespace {

namespace fs = std::filesystem;
using testing::Succeeded;
using testing::TempFolder;
using testing::write_file;

// The stored order is kept, so comparing the result with a list checks the order as well as the
// names.
std::vector<std::string> paths_of(const PackedPackage& package)
{
    std::vector<std::string> paths;
    for (const PackedEntry& entry : package.entries)
        paths.push_back(entry.path);
    return paths;
}

// The size is passed along with the pointer, so NUL bytes in the payload are kept and do not end
// the string.
std::string payload_text(const PackedPackage& package)
{
    return std::string(reinterpret_cast<const char*>(package.payload.data()), package.payload.size());
}

// Every distinct offset starts where the previous group ended, from 0 to the
// end of the payload, and every entry of a group agrees with the first.
void expect_groups_tile_payload(const PackedPackage& package)
{
    // The map is sorted by offset, so the second loop walks the groups in payload order, whatever
    // order the entries are stored in.
    std::map<std::uint64_t, const PackedEntry*> groups;
    for (const PackedEntry& entry : package.entries) {
        // try_emplace keeps the first entry seen at an offset and leaves it alone when another
        // arrives. That first entry is what later ones are compared with.
        auto [it, inserted] = groups.try_emplace(entry.offset, &entry);
        if (!inserted) {
            EXPECT_EQ(entry.size, it->second->size) << entry.path;
            EXPECT_EQ(entry.digest, it->second->digest) << entry.path;
        }
    }
    // With the contents Z, 2, an installer of n bytes and 1, the offsets must be 0, 1, 2 and 2 +
    // n, and the running end must finish at 3 + n. A gap or an overlap shows at the first group
    // that is out of place.
    std::uint64_t running = 0;
    for (const auto& [offset, head] : groups) {
        EXPECT_EQ(offset, running) << head->path;
        running = offset + head->size;
    }
    // The loop cannot notice bytes after the last group, so the end is compared with the payload's
    // size.
    EXPECT_EQ(running, package.payload.size());
}

// Six files hold four contents. The three libraries lie at different depths, so sharing has to go
// by content and not by folder.
TEST(PackFolder, IdenticalFilesInThreeFoldersFormOneGroup)
{
    TempFolder root;
    const std::string installer = testing::installer_stand_in();
    write_file(root / "in/Vellumary-Installer.exe", installer);
    write_file(root / "in/mt4/runtime.dll", "runtime library bytes");
    write_file(root / "in/mt5/runtime.dll", "runtime library bytes");
    write_file(root / "in/runtime.dll", "runtime library bytes");
    write_file(root / "in/mt4/expert.ex4", "expert four");
    write_file(root / "in/mt5/expert.ex5", "expert five");

    const auto package = pack_folder(root / "in", std::nullopt);
    ASSERT_THAT(package, Succeeded());
    ASSERT_EQ(package->entries.size(), 6u);

    // The pointers refer into package->entries, which stays unchanged for the rest of the test.
    std::vector<const PackedEntry*> runtime;
    for (const PackedEntry& entry : package->entries) {
        if (entry.path.ends_with("runtime.dll"))
            runtime.push_back(&entry);
    }
    // The loop below reads runtime[0], so a wrong count has to end the test here.
    ASSERT_EQ(runtime.size(), 3u);
    for (const PackedEntry* entry : runtime) {
        EXPECT_EQ(entry->offset, runtime[0]->offset) << entry->path;
        EXPECT_EQ(entry->digest, runtime[0]->digest) << entry->path;
    }
    // Four distinct contents, each stored once.
    EXPECT_EQ(package->payload.size(), (installer + "runtime library bytes"
                                                    "expert four"
                                                    "expert five")
                                           .size());
    expect_groups_tile_payload(*package);
}

// Each file's content is a digit that tells it apart, so the payload text shows the order in which
// the contents were stored.
TEST(PackFolder, DefaultOrderIsInstallerFirstThenBytewise)
{
    TempFolder root;
    write_file(root / "in/a.txt", "1");
    write_file(root / "in/a/b.txt", "2");       // '/' sorts after '.'
    write_file(root / "in/B.txt", "3");         // upper case sorts before lower case
    write_file(root / "in/\xC3\xA9.txt", "4");  // é sorts after every ASCII name
    write_file(root / "in/z.txt", "5");
    const std::string installer = testing::installer_stand_in("6");
    write_file(root / "in/Vellumary-Installer.exe", installer);

    const auto package = pack_folder(root / "in", std::nullopt);
    ASSERT_THAT(package, Succeeded());
    EXPECT_EQ(paths_of(*package), (std::vector<std::string>{"Vellumary-Installer.exe", "B.txt", "a.txt", "a/b.txt",
                                                            "z.txt", "\xC3\xA9.txt"}));
    // The digits follow the sorted paths: B.txt gives 3, a.txt 1, a/b.txt 2, z.txt 5 and é.txt 4.
    EXPECT_EQ(payload_text(*package), installer + "31254");
}

// With a list file the installer gets no special place: it stays third, where the list puts it.
TEST(PackFolder, ListFileFixesStoredAndPayloadOrder)
{
    TempFolder root;
    const std::string installer = testing::installer_stand_in("I");
    write_file(root / "in/Vellumary-Installer.exe", installer);
    write_file(root / "in/lib/one.dll", "1");
    write_file(root / "in/lib/two.dll", "2");
    write_file(root / "in/two-again.dll", "2");
    write_file(root / "in/z-first.txt", "Z");
    write_file(root / "order.txt", "z-first.txt\ntwo-again.dll\nVellumary-Installer.exe\nlib/one.dll\nlib/two.dll\n");

    const auto package = pack_folder(root / "in", root / "order.txt");
    ASSERT_THAT(package, Succeeded());
    EXPECT_EQ(paths_of(*package), (std::vector<std::string>{"z-first.txt", "two-again.dll", "Vellumary-Installer.exe",
                                                            "lib/one.dll", "lib/two.dll"}));
    // The content 2 is stored where two-again.dll first needs it, so lib/two.dll, last in the
    // list, adds nothing after the 1.
    EXPECT_EQ(payload_text(*package), "Z2" + installer + "1");
    // Entry 4 is lib/two.dll and entry 1 is two-again.dll. Both point at offset 1, just after the
    // Z.
    EXPECT_EQ(package->entries[4].offset, package->entries[1].offset);
    expect_groups_tile_payload(*package);
}

// Sizes, digests and payload slices are checked against the files on disk, and the stream is
// decoded apart from the packer.
TEST(PackFolder, DigestsMatchAnIndependentComputation)
{
    TempFolder root;
    write_file(root / "in/Vellumary-Installer.exe", testing::installer_stand_in(std::string(5000, 'i') + "end"));
    // The explicit length of 4 keeps the leading NUL, which would otherwise leave an empty string.
    // b.bin has the same bytes, so the slice check below also covers an entry that shares its
    // content.
    write_file(root / "in/payload/a.bin", std::string("\0\1\2\3", 4));
    write_file(root / "in/payload/b.bin", std::string("\0\1\2\3", 4));
    write_file(root / "in/payload/c.txt", "licence text\n");

    const auto package = pack_folder(root / "in", std::nullopt);
    ASSERT_THAT(package, Succeeded());
    for (const PackedEntry& entry : package->entries) {
        const std::string on_disk = testing::read_file(root / "in" / entry.path);
        EXPECT_EQ(entry.digest, testing::independent_sha256(on_disk)) << entry.path;
        EXPECT_EQ(entry.size, on_disk.size()) << entry.path;
        EXPECT_EQ(payload_text(*package).substr(entry.offset, entry.size), on_disk) << entry.path;
    }
    EXPECT_EQ(package->stream_digest, testing::independent_sha256(package->stream));

    const auto decoded = testing::decode_single_stream(package->stream);
    // The decoded result is dereferenced next, so a failed decode must end the test.
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->payload, payload_text(*package));
    // The digest is compared with one taken of the decoded bytes, not of package->payload. That
    // ties it to what a reader of the stream will get.
    EXPECT_EQ(package->payload_digest, testing::independent_sha256(decoded->payload));
}

TEST(PackFolder, PackageIdFollowsContent)
{
    struct Row {
        std::string name;
        // Lambdas without captures convert to this plain function pointer, so a row gets the
        // folder as its argument and can hold no state.
        void (*change)(const fs::path& folder);
        bool id_changes;
    };
    // The renamed file still sorts between a.txt and twin.txt, so the payload bytes stay the same.
    // The id can differ in that row just because paths count towards it.
    const Row rows[] = {
        {"nothing changed", [](const fs::path&) {}, false},
        {"one byte of one file", [](const fs::path& f) { write_file(f / "payload/b.txt", "bravO"); }, true},
        {"a file renamed", [](const fs::path& f) { fs::rename(f / "payload/b.txt", f / "payload/c.txt"); }, true},
    };
    // Each row starts from a fresh folder, so one row's change cannot reach the next.
    for (const Row& row : rows) {
        TempFolder root;
        write_file(root / "in/Vellumary-Installer.exe", testing::installer_stand_in());
        write_file(root / "in/payload/a.txt", "alpha");
        write_file(root / "in/payload/twin.txt", "alpha");
        write_file(root / "in/payload/b.txt", "bravo");
        const auto before = pack_folder(root / "in", std::nullopt);
        ASSERT_THAT(before, Succeeded());
        row.change(root / "in");
        const auto after = pack_folder(root / "in", std::nullopt);
        ASSERT_THAT(after, Succeeded());

        EXPECT_EQ(after->package_id.size(), 64u) << row.name;
        EXPECT_TRUE(std::ranges::all_of(after->package_id, [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        })) << row.name;
        // Comparing two booleans checks both directions: the id must change when the row says so
        // and must stay equal otherwise.
        EXPECT_EQ(before->package_id != after->package_id, row.id_changes) << row.name;
    }
}

// What is packed of a file is the size the folder's walk saw: a file that
// has grown or shrunk since, as a copy still running makes it, is refused
// by its name, never packed cut short (its digests, taken of the bytes
// read, would verify).
TEST(PackFolder, AFileWhoseSizeChangedSinceTheWalkIsRefusedByName)
{
    struct Row {
        const char* name;
        std::size_t seen;  // by the walk
        std::size_t now;
    };
    // No column holds the expected outcome: a row should succeed exactly when seen equals now. The
    // pairs one byte apart check the limit on both sides, and the pairs with 0 cover empty files.
    const Row rows[] = {
        {"as seen", 100, 100},      {"empty, as seen", 0, 0},
        {"a byte more", 100, 101},  {"grown past the first read", 100, 300'000},
        {"grown from empty", 0, 1}, {"a byte less", 100, 99},
        {"emptied", 100, 0},
    };
    TempFolder root;
    for (const Row& row : rows) {
        const std::string content(row.now, 'x');
        write_file(root / "docs/notes.txt", content);
        // The size is handed in directly, as if a walk had seen it earlier. This plays the change
        // between walk and read without any timing.
        const auto bytes = read_package_file(root / "docs/notes.txt", row.seen, "docs/notes.txt");
        if (row.seen == row.now) {
            EXPECT_THAT(bytes, Succeeded()) << row.name;
            // EXPECT_THAT does not stop the test, so the result is tested again before it is
            // dereferenced.
            if (bytes) {
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size()), content)
                    << row.name;
            }
        } else {
            EXPECT_FALSE(bytes.has_value()) << row.name;
            if (!bytes) {
                // The error must begin with the name given as the third argument, quoted, and not
                // with the file's full path in the temporary folder.
                EXPECT_TRUE(bytes.error().text().starts_with("\"docs/notes.txt\": "))
                    << row.name << ": " << bytes.error().text();
            }
        }
    }
}

}  // namespace
}  // namespace vellumary::pack
