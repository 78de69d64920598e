// vellumary-pack diff: the difference between two packages, records and
// images, its exit codes and its refusals.

#include "pack/packing/pack.hpp"
#include "pack/record/package_record.hpp"
#include "release_fixture.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vellumary::pack {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// Drives the tool's diff command over packages built from two small folders and checks its exit
// status, its text and its JSON. SetUp makes old and new equal, and a test that needs a difference
// edits new or gives it an order file before packing, since a record or image shows the folder as
// it stood when packed. record_of_folder gets a record by running the tool itself, while images_of
// packs in process so that it can also damage the image it built. The files made from packing lie
// beside the packed folders under one temporary root.
class PackageDiffTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        write_file(root / "old/Vellumary-Installer.exe", testing::installer_stand_in(std::string(2000, 'i')));
        write_file(root / "old/data/a.bin", std::string(5000, 'a'));
        write_file(root / "old/data/b.bin", std::string(3000, 'b'));
        write_file(root / "old/docs/notes.txt", "notes");
        // Copied last, once old is complete, so that new starts with the same files and any
        // difference a test finds is one it made itself.
        fs::copy(root / "old", root / "new", fs::copy_options::recursive);
    }

    // The record of packing folder (relative to root), with an order file
    // when order is not empty.
    fs::path record_of_folder(const std::string& folder, const std::string& order = {}) const
    {
        // The folder's name is part of the output path, so the records of old and new can exist
        // side by side. Packing the same folder twice in one test would reuse the same paths.
        const fs::path out = root / ("out-" + folder);
        std::vector<std::string> arguments{
            "--input",      (root / folder).native(), "--out-source", (out / "p.cpp").native(),
            "--out-asm",    (out / "p.S").native(),   "--out-stream", (out / "p.xz").native(),
            "--out-record", (out / "p.json").native()};
        // The order file is written beside the folder, as old.order and not inside old, so it does
        // not become one more file of the package.
        if (!order.empty()) {
            write_file(root / (folder + ".order"), order);
            arguments.insert(arguments.end(), {"--order", (root / (folder + ".order")).native()});
        }
        const auto result = testing::run_pack_tool(arguments);
        // An EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // function that returns a path. After a failed run the path is still returned and the test
        // goes on.
        EXPECT_EQ(result.exit_status, 0) << result.standard_error;
        return out / "p.json";
    }

    // An image carrying the package of folder (relative to root), the
    // record of that package, and two copies of the image whose
    // descriptions still read as whole: one with a byte in the middle of
    // its stream changed, one whose manifest names another SHA-256 for
    // data/a.bin.
    struct Images {
        fs::path image;
        fs::path record;
        fs::path stream_damaged;
        fs::path manifest_damaged;
    };
    // Packs the folder once and derives all four files from that one package, so the image and the
    // record describe the same bytes and each damaged copy differs from the image in a single
    // byte.
    Images images_of(const std::string& folder) const
    {
        const Images files{root / (folder + ".exe"), root / (folder + ".record.json"),
                           root / (folder + "-stream-byte.exe"), root / (folder + "-manifest-digest.exe")};
        // No order file is given, unlike in record_of_folder with an order, so the packer's own
        // order applies.
        const auto packed = pack_folder(root / folder, std::nullopt);
        EXPECT_TRUE(packed.has_value()) << packed.error().text();
        const std::string image = testing::image_of(*packed);
        write_file(files.image, image);
        write_file(files.record, record_json(record_of(*packed)));

        const std::string stream(reinterpret_cast<const char*>(packed->stream.data()), packed->stream.size());
        // Finds the stream's place inside the image by searching for up to 32 bytes taken from its
        // middle. The middle is used to stay away from the stream's header and footer at its two
        // ends.
        const std::size_t stream_middle = image.find(stream.substr(stream.size() / 2, 32));
        EXPECT_NE(stream_middle, std::string::npos);
        std::string damaged = image;
        // Flipping one bit gives a different byte whatever the old value was, and the image keeps
        // its length, so nothing after it moves.
        damaged[stream_middle] ^= 0x20;
        write_file(files.stream_damaged, damaged);

        // The manifest holds the digest as text, so the digest of data/a.bin, worked out by the
        // test's own helper, serves as the search key for its place in the image.
        const std::string digest = testing::independent_sha256(read_file(root / folder / "data/a.bin"));
        const std::size_t digest_at = image.find(digest);
        EXPECT_NE(digest_at, std::string::npos);
        // The first and the last match must be the same place. With a second copy in the image,
        // the byte changed below might not be the manifest's.
        EXPECT_EQ(digest_at, image.rfind(digest)) << "the digest is not held once";
        // Starts again from the whole image, so this copy has only the manifest damage and not the
        // stream damage as well.
        damaged = image;
        // A '0' becomes '1' and any other digit becomes '0', so the character always changes and
        // is still a hex digit. The digest stays well formed and is merely the wrong one.
        damaged[digest_at + 10] = damaged[digest_at + 10] == '0' ? '1' : '0';
        write_file(files.manifest_damaged, damaged);
        return files;
    }

    // Holds the inputs and everything made from them. SetUp fills it anew for each test, because
    // the test framework builds a fresh fixture object every time.
    TempFolder root;
};

TEST_F(PackageDiffTool, SamePackagesExitZero)
{
    const fs::path before = record_of_folder("old");
    const fs::path after = record_of_folder("new");
    const auto result = testing::run_pack_tool({"diff", before.native(), after.native()});
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_NE(result.standard_output.find("the packages are the same"), std::string::npos) << result.standard_output;
    // The option stands before the files here and after them in the next test, so both places are
    // covered.
    const auto json = testing::run_pack_tool({"diff", "--json", before.native(), after.native()});
    EXPECT_EQ(json.exit_status, 0);
    EXPECT_NE(json.standard_output.find("\"same\": true"), std::string::npos) << json.standard_output;
}

// One file added first in the stored order moves every later offset; only
// the added file may show, and each change names both digests.
TEST_F(PackageDiffTool, FilesAddedRemovedAndChangedByPath)
{
    const fs::path before = record_of_folder("old");
    write_file(root / "new/aaa-first.txt", "added first");
    fs::remove(root / "new/docs/notes.txt");
    // One byte longer and of another letter, so both the size and the digest of data/b.bin differ
    // and the report has to show two of each.
    write_file(root / "new/data/b.bin", std::string(3001, 'B'));
    // Lists the four files new holds after the edits; the removed docs/notes.txt is not among
    // them.
    const fs::path after = record_of_folder("new", "aaa-first.txt\nVellumary-Installer.exe\ndata/a.bin\ndata/b.bin\n");

    const auto result = testing::run_pack_tool({"diff", before.native(), after.native()});
    EXPECT_EQ(result.exit_status, 1) << result.standard_error;
    const std::string& text = result.standard_output;
    // The expected digests come from the test's own SHA-256 helper and not from the record, so a
    // wrong digest in both the record and the report would still be noticed.
    const std::string b_old = testing::independent_sha256(std::string(3000, 'b'));
    const std::string b_new = testing::independent_sha256(std::string(3001, 'B'));
    // The spaces are part of the expected text: each label is padded to nine characters, "added"
    // with four spaces and "removed" and "changed" with two, so that the paths line up.
    EXPECT_NE(text.find("added    \"aaa-first.txt\"  11 bytes, " + testing::independent_sha256("added first")),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("removed  \"docs/notes.txt\"  5 bytes, "), std::string::npos) << text;
    EXPECT_NE(text.find("changed  \"data/b.bin\"  3000 bytes, " + b_old + " -> 3001 bytes, " + b_new),
              std::string::npos)
        << text;
    // Searches for the bare path, so a mention of the file under any label fails the test,
    // including one caused only by its moved offset.
    EXPECT_EQ(text.find("data/a.bin"), std::string::npos) << "an unchanged file listed:\n" << text;
    EXPECT_EQ(text.find("Vellumary-Installer.exe"), std::string::npos) << "an unchanged file listed:\n" << text;
    EXPECT_NE(text.find("1 added, 1 removed, 1 changed"), std::string::npos) << text;

    const auto json = testing::run_pack_tool({"diff", before.native(), after.native(), "--json"});
    EXPECT_EQ(json.exit_status, 1);
    EXPECT_NE(json.standard_output.find("\"same\": false"), std::string::npos);
    // Matches the whole object as one string, so the order of its members and the spacing are
    // checked too.
    EXPECT_NE(json.standard_output.find("{\"path\": \"data/b.bin\", \"old\": {\"size\": 3000, \"sha256\": \"" + b_old +
                                        "\"}, \"new\": {\"size\": 3001, \"sha256\": \"" + b_new + "\"}}"),
              std::string::npos)
        << json.standard_output;
    // Both ids, each the one its record holds.
    for (const fs::path& record : {before, after}) {
        const std::string doc = read_file(record);
        // The searched text, from the quote before package_id to the quote that opens the value,
        // is 15 characters long, so adding 15 lands on the first of the 64 hex digits.
        const std::string id = doc.substr(doc.find("\"package_id\": \"") + 15, 64);
        EXPECT_NE(json.standard_output.find("\"package_id\": \"" + id + "\""), std::string::npos) << id;
    }
}

TEST_F(PackageDiffTool, OrderAloneDiffers)
{
    const fs::path before = record_of_folder("old");
    // The same four files with the same contents, only laid out in another order, so the order is
    // the one thing left to report.
    const fs::path after = record_of_folder("new", "Vellumary-Installer.exe\ndocs/notes.txt\ndata/b.bin\ndata/a.bin\n");
    const auto result = testing::run_pack_tool({"diff", before.native(), after.native()});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.standard_output.find("the stored order differs"), std::string::npos) << result.standard_output;
    // The counts go by path and content and stay at zero, although the exit status is 1. A caller
    // cannot conclude from three zeros that the packages are the same.
    EXPECT_NE(result.standard_output.find("0 added, 0 removed, 0 changed"), std::string::npos);
}

// Neither an image nor a record, or not given right: exit 2, never the 1 of
// "they differ".
TEST_F(PackageDiffTool, UnreadableInputsAndWrongCommandLinesExitTwo)
{
    // A sound record stands on the other side of each bad file, so the refusal can only be about
    // the bad one.
    const fs::path good = record_of_folder("old");
    // Valid JSON with the right tool name but without the remaining fields, so it gets past the
    // parsing and fails on its content.
    write_file(root / "text.json", "{\"tool\": \"vellumary-pack\", \"package_id\": \"x\"}");
    write_file(root / "broken.json", "{\"tool\": ");
    write_file(root / "other.txt", "hello");
    struct Case {
        std::string name;
        std::vector<std::string> arguments;
        std::string named;  // what the first line on standard error names
    };
    // The first four rows must name the file at fault, once as the first argument and otherwise as
    // the second. The last three are wrong command lines, where the command or the option is named
    // instead.
    const Case cases[] = {
        {"record without fields",
         {"diff", good.native(), (root / "text.json").native()},
         (root / "text.json").native()},
        {"JSON cut short", {"diff", (root / "broken.json").native(), good.native()}, (root / "broken.json").native()},
        {"not a package at all", {"diff", good.native(), (root / "other.txt").native()}, (root / "other.txt").native()},
        {"missing file", {"diff", good.native(), (root / "nothing.exe").native()}, (root / "nothing.exe").native()},
        {"one file only", {"diff", good.native()}, "diff"},
        {"three files", {"diff", good.native(), good.native(), good.native()}, "diff"},
        {"unknown option", {"diff", "--text", good.native(), good.native()}, "--text"},
    };
    for (const Case& c : cases) {
        const auto result = testing::run_pack_tool(c.arguments);
        EXPECT_EQ(result.exit_status, 2) << c.name << ": " << result.standard_error;
        // Only the opening of the line is compared, up to and including the name; the wording of
        // the reason is left open.
        EXPECT_TRUE(result.standard_error.starts_with("vellumary-pack: " + testing::line(c.named, "")))
            << c.name << ": " << result.standard_error;
        EXPECT_TRUE(result.standard_output.empty()) << c.name;
    }
}

// An image is proven as verify proves it before anything is compared: a
// damaged image's description can equal its record exactly, and "the same"
// must not vouch for bytes the bootstrapper refuses. Either side, either
// form of output: refused with verify's own line, naming the image, exit 2
// (no answer, as for a file that is neither), nothing on standard output.
TEST_F(PackageDiffTool, ImagesAreProvenBeforeTheyAreCompared)
{
    // One folder is enough, since all the files made from it describe the same package; a
    // comparison of descriptions alone would find no difference for the damaged stream.
    const Images old_files = images_of("old");
    struct Case {
        std::string name;
        fs::path before;
        fs::path after;
        fs::path refused;  // the image refused; empty: compared, and the same
    };
    // The first three rows show that whole images are compared normally. The damaged stream
    // against itself is the sharpest of the others: both inputs are the same bytes, and the answer
    // must still be a refusal.
    const Case cases[] = {
        {"image and its record", old_files.image, old_files.record, {}},
        {"record and its image", old_files.record, old_files.image, {}},
        {"image and itself", old_files.image, old_files.image, {}},
        {"damaged stream and the record", old_files.stream_damaged, old_files.record, old_files.stream_damaged},
        {"record and the damaged stream", old_files.record, old_files.stream_damaged, old_files.stream_damaged},
        {"image and the damaged stream", old_files.image, old_files.stream_damaged, old_files.stream_damaged},
        {"damaged stream and itself", old_files.stream_damaged, old_files.stream_damaged, old_files.stream_damaged},
        {"damaged manifest and the record", old_files.manifest_damaged, old_files.record, old_files.manifest_damaged},
        {"record and the damaged manifest", old_files.record, old_files.manifest_damaged, old_files.manifest_damaged},
    };
    for (const Case& c : cases) {
        for (const bool json : {false, true}) {
            const std::string name = c.name + (json ? " (--json)" : "");
            std::vector<std::string> arguments{"diff", c.before.native(), c.after.native()};
            if (json)
                arguments.push_back("--json");
            const auto result = testing::run_pack_tool(arguments);
            if (c.refused.empty()) {
                EXPECT_EQ(result.exit_status, 0) << name << ": " << result.standard_error;
                EXPECT_NE(result.standard_output.find(json ? "\"same\": true" : "the packages are the same\n"),
                          std::string::npos)
                    << name << ": " << result.standard_output;
                continue;
            }
            // Running verify on the same image does two things: it proves that the image really is
            // damaged, and it supplies the exact error text diff has to repeat.
            const auto verified = testing::run_pack_tool({"verify", c.refused.native()});
            EXPECT_EQ(verified.exit_status, 1) << name << ": the fixture is not damaged";
            // The same damage gives 1 from verify and 2 from diff, because 1 already means "they
            // differ" for diff.
            EXPECT_EQ(result.exit_status, 2) << name << ": " << result.standard_output;
            EXPECT_EQ(result.standard_error, verified.standard_error) << name;
            // Searching backwards from position 0 can only match at the very start, so this tests
            // a prefix.
            EXPECT_EQ(result.standard_error.rfind("vellumary-pack: " + testing::line(c.refused.native(), ""), 0), 0)
                << name << ": " << result.standard_error;
            EXPECT_TRUE(result.standard_output.empty()) << name << ": " << result.standard_output;
        }
    }
}

// Proven images compare as their records do, word for word but for the
// names of the files compared.
TEST_F(PackageDiffTool, ImagesThatDifferCompareAsTheirRecords)
{
    // Packed before new is edited and from old only; new is packed further down, after its edits,
    // because images_of takes the folder as it stands.
    const Images before = images_of("old");
    write_file(root / "new/aaa-first.txt", "added first");
    fs::remove(root / "new/docs/notes.txt");
    write_file(root / "new/data/b.bin", std::string(3001, 'B'));
    const Images after = images_of("new");
    // Replaces the first mention of one file name by another. The quotes keep it from matching
    // part of a longer path, and a name that is missing makes replace throw, which fails the test.
    const auto renamed = [](std::string text, const fs::path& from, const fs::path& to) {
        const std::string quoted = "\"" + from.native() + "\"";
        text.replace(text.find(quoted), quoted.size(), "\"" + to.native() + "\"");
        return text;
    };
    for (const bool json : {false, true}) {
        std::vector<std::string> images{"diff", before.image.native(), after.image.native()};
        std::vector<std::string> records{"diff", before.record.native(), after.record.native()};
        if (json) {
            images.push_back("--json");
            records.push_back("--json");
        }
        const auto by_image = testing::run_pack_tool(images);
        const auto by_record = testing::run_pack_tool(records);
        EXPECT_EQ(by_image.exit_status, 1) << by_image.standard_error;
        EXPECT_EQ(by_record.exit_status, 1) << by_record.standard_error;
        EXPECT_NE(by_image.standard_output.find(json ? "\"same\": false" : "1 added, 1 removed, 1 changed\n"),
                  std::string::npos)
            << by_image.standard_output;
        // Both names are swapped in the records' output and the rest must match byte for byte. As
        // only the first mention of each is replaced, a second mention would also fail the
        // comparison.
        EXPECT_EQ(by_image.standard_output,
                  renamed(renamed(by_record.standard_output, before.record, before.image), after.record, after.image));
    }
}

}  // namespace
}  // namespace vellumary::pack
