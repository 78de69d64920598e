// verify on packages the build step made, each row changing one thing the
// bootstrapper's verification would catch: the first failure must be the
// one that check reports, in the bootstrapper's class.

#include "pack/common/sha256.hpp"
#include "pack/image/verify.hpp"
#include "pack/packing/pack.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vellumary::pack {
namespace {

namespace fs = std::filesystem;
using testing::FailsMentioning;
using testing::Succeeded;

// A package as the bootstrapper sees it, with views into values the rows
// may change.
struct PackageUnderTest {
    // The rows change these owned values, and package only shows them. paths and digests are kept
    // apart from packed.entries and must stay the same length and order, since refresh() pairs the
    // three by index.
    PackedPackage packed;
    std::vector<std::string> paths;
    std::vector<std::string> digests;
    std::vector<ManifestEntry> entries;
    EmbeddedPackage package{};

    // Rebuilds package from the owned values and must run after every change to them: a change can
    // move the storage that package views, and payload_size is a plain number taken at this
    // moment. No digest is recomputed here, so a row that alters bytes keeps the old digest unless
    // it restamps it. The manifest is set only after the loop, because push_back may move the
    // entries.
    void refresh()
    {
        entries.clear();
        for (std::size_t i = 0; i < packed.entries.size(); ++i)
            entries.push_back(ManifestEntry{paths[i], digests[i], packed.entries[i].offset, packed.entries[i].size});
        package = EmbeddedPackage{
            .compressed_stream = packed.stream,
            .stream_digest = packed.stream_digest,
            .payload_size = packed.payload.size(),
            .payload_digest = packed.payload_digest,
            .package_id = packed.package_id,
            .installer_name = "Vellumary-Installer.exe",
            .manifest = entries,
        };
    }

    // After changing the stream, its recorded digest follows, so the rows
    // reach the checks after the first.
    void restamp_stream() { packed.stream_digest = *sha256_hex(packed.stream); }
};

// Packs a small folder that is gone again on return, so the rows work on memory alone. The two
// shared.bin files have equal content and therefore form one group, which lets rows damage a later
// member of a group without touching its first.
PackageUnderTest make_package()
{
    testing::TempFolder root;
    testing::write_file(root / "in/Vellumary-Installer.exe", testing::installer_stand_in(std::string(5000, 'i')));
    testing::write_file(root / "in/a/shared.bin", "shared content");
    testing::write_file(root / "in/b/shared.bin", "shared content");
    testing::write_file(root / "in/z.txt", "last");
    PackageUnderTest p;
    p.packed = *pack_folder(root / "in", std::nullopt);
    for (const PackedEntry& entry : p.packed.entries) {
        p.paths.push_back(entry.path);
        p.digests.push_back(entry.digest);
    }
    // This comes last because the views would not survive the vectors growing in the loop above.
    p.refresh();
    return p;
}

// Every row gets a freshly made package, so changes never add up. A change often breaks more than
// one rule, and the expected text then shows which check has to speak first.
TEST(Verify, ReportsTheFirstFaultInTheBootstrappersClass)
{
    struct Row {
        std::string name;
        std::function<void(PackageUnderTest&)> change;  // empty: the intact package
        std::string failure;                            // a piece of the text; empty: succeeds
    };
    // Stored order: installer, a/shared.bin, b/shared.bin (same group), z.txt.
    const Row rows[] = {
        {"intact", {}, ""},
        {"stream digest differs", [](PackageUnderTest& p) { p.packed.stream_digest[0] ^= 1; },
         "package damaged: the stream's SHA-256"},
        {"stream byte changed",
         [](PackageUnderTest& p) { p.packed.stream[p.packed.stream.size() / 2] ^= std::byte{1}; },
         "package damaged: the stream's SHA-256"},
        {"entry path escapes", [](PackageUnderTest& p) { p.paths[3] = "../z.txt"; },
         "package damaged: the entry \"../z.txt\" fails the entry rule"},
        {"entry past the payload", [](PackageUnderTest& p) { p.packed.entries[3].offset += 1; },
         "package damaged: the entry \"z.txt\""},
        {"group starts late",
         [](PackageUnderTest& p) {
             // With a payload of P bytes, z.txt covers P-4 to P. Moved by one it ends at P+1,
             // which on its own is the row "entry past the payload".
             p.packed.entries[3].offset += 1;
             // The recorded payload size grows to P+1 as well, so the entry fits again and the
             // check reached is the one on where a group starts. The stream itself is unchanged.
             p.packed.payload.push_back(std::byte{0});
         },
         "layout invalid: the entry \"z.txt\" starts at"},
        {"entry digest changed", [](PackageUnderTest& p) { p.digests[2][5] = p.digests[2][5] == '0' ? '1' : '0'; },
         "file damaged: the entry \"b/shared.bin\" records SHA-256"},
        {"entry size differs from its group", [](PackageUnderTest& p) { p.packed.entries[2].size -= 1; },
         "file damaged: the entry \"b/shared.bin\" is 13 bytes"},
        {"payload larger than the entries", [](PackageUnderTest& p) { p.packed.payload.push_back(std::byte{0}); },
         "package incomplete: the entries cover"},
        {"payload digest differs", [](PackageUnderTest& p) { p.packed.payload_digest[7] ^= 1; },
         "package incomplete: the payload's SHA-256"},
        {"stream holds more than the entries",
         [](PackageUnderTest& p) {
             // The last entry leaves all three lists together, or refresh() would pair them
             // wrongly.
             p.packed.entries.pop_back();
             p.paths.pop_back();
             p.digests.pop_back();
             // The four bytes are the content of z.txt, "last". Without them the recorded size
             // equals what the remaining entries cover, so the coverage check passes and the
             // untouched stream is found to decode to four bytes more.
             p.packed.payload.erase(p.packed.payload.end() - 4, p.packed.payload.end());
         },
         "package incomplete: the stream holds more"},
        {"stream cut short",
         [](PackageUnderTest& p) {
             p.packed.stream.erase(p.packed.stream.end() - 20, p.packed.stream.end());
             // Without the new digest the shortened stream would already fail the SHA-256 check
             // and never reach the decoder.
             p.restamp_stream();
         },
         "stream undecodable: "},
    };
    for (const Row& row : rows) {
        PackageUnderTest p = make_package();
        // The intact row has an empty function, and calling one throws std::bad_function_call.
        if (row.change) {
            row.change(p);
            p.refresh();
        }
        if (row.failure.empty())
            EXPECT_THAT(verify_package(p.package, "setup.exe"), Succeeded()) << row.name;
        else
            EXPECT_THAT(verify_package(p.package, "setup.exe"), FailsMentioning("\"setup.exe\": ", row.failure))
                << row.name;
    }
}

}  // namespace
}  // namespace vellumary::pack
