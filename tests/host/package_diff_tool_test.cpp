// vellumary-pack diff: the difference between two packages (records here;
// images in the release scripts), its exit codes and its refusals.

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

// Packs two folders, old and new, and runs the tool's diff command on the records of those runs.
// The new folder begins as a copy of the old one, so whatever a test changes in it is the whole
// difference that diff should report. Tests take the old record, edit or reorder the new folder,
// take its record, and then compare exit status and text, in some cases the JSON form too. The
// exit status is 0 for equal packages, 1 for different ones and 2 when no comparison could be
// made.
class PackageDiffTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        write_file(root / "old/Vellumary-Installer.exe", testing::installer_stand_in(std::string(2000, 'i')));
        write_file(root / "old/data/a.bin", std::string(5000, 'a'));
        write_file(root / "old/data/b.bin", std::string(3000, 'b'));
        write_file(root / "old/docs/notes.txt", "notes");
        // The copy has to come last, after all files of the old folder are written, or the two
        // would differ from the start.
        fs::copy(root / "old", root / "new", fs::copy_options::recursive);
    }

    // The record of packing folder (relative to root), with an order file
    // when order is not empty.
    fs::path record_of_folder(const std::string& folder, const std::string& order = {}) const
    {
        // Outputs go beside the package folders, one folder for each package, so they are neither
        // packed nor overwritten by the other run.
        const fs::path out = root / ("out-" + folder);
        std::vector<std::string> arguments{
            "--input",      (root / folder).native(), "--out-source", (out / "p.cpp").native(),
            "--out-asm",    (out / "p.S").native(),   "--out-stream", (out / "p.xz").native(),
            "--out-record", (out / "p.json").native()};
        if (!order.empty()) {
            // The order file also lies outside the package folder; inside it, it would be one more
            // file to pack.
            write_file(root / (folder + ".order"), order);
            arguments.insert(arguments.end(), {"--order", (root / (folder + ".order")).native()});
        }
        const auto result = testing::run_pack_tool(arguments);
        // An ASSERT macro cannot be used here, because it returns without a value and this method
        // returns a path. After a failed run the caller still gets the path, and its own checks
        // fail as well.
        EXPECT_EQ(result.exit_status, 0) << result.standard_error;
        return out / "p.json";
    }

    TempFolder root;
};

// The folders are packed separately, so the two records come from different input and output
// paths, and those must not count as a difference.
TEST_F(PackageDiffTool, SamePackagesExitZero)
{
    const fs::path before = record_of_folder("old");
    const fs::path after = record_of_folder("new");
    const auto result = testing::run_pack_tool({"diff", before.native(), after.native()});
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_NE(result.standard_output.find("the packages are the same"), std::string::npos) << result.standard_output;
    // The option stands before the paths here and after them in the next test, so both positions
    // have to work.
    const auto json = testing::run_pack_tool({"diff", "--json", before.native(), after.native()});
    EXPECT_EQ(json.exit_status, 0);
    EXPECT_NE(json.standard_output.find("\"same\": true"), std::string::npos) << json.standard_output;
}

// One file added first in the stored order moves every later offset; only
// the added file may show, and each change names both digests.
TEST_F(PackageDiffTool, FilesAddedRemovedAndChangedByPath)
{
    // The old record is taken first, but the edits below touch only the new folder, so it would be
    // the same either way.
    const fs::path before = record_of_folder("old");
    write_file(root / "new/aaa-first.txt", "added first");
    fs::remove(root / "new/docs/notes.txt");
    // Changes both the size and the bytes, so the old and new values in the report cannot be
    // confused.
    write_file(root / "new/data/b.bin", std::string(3001, 'B'));
    // Putting the 11-byte file first shifts data/a.bin and the installer although their contents
    // are unchanged. The checks below that neither is listed fail if diff compares offsets.
    const fs::path after = record_of_folder("new", "aaa-first.txt\nVellumary-Installer.exe\ndata/a.bin\ndata/b.bin\n");

    const auto result = testing::run_pack_tool({"diff", before.native(), after.native()});
    EXPECT_EQ(result.exit_status, 1) << result.standard_error;
    const std::string& text = result.standard_output;
    // The expected digests are worked out from the contents themselves, not read from a record, so
    // a wrong digest in the record cannot confirm itself.
    const std::string b_old = testing::independent_sha256(std::string(3000, 'b'));
    const std::string b_new = testing::independent_sha256(std::string(3001, 'B'));
    EXPECT_NE(text.find("added    \"aaa-first.txt\"  11 bytes, " + testing::independent_sha256("added first")),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("removed  \"docs/notes.txt\"  5 bytes, "), std::string::npos) << text;
    EXPECT_NE(text.find("changed  \"data/b.bin\"  3000 bytes, " + b_old + " -> 3001 bytes, " + b_new),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("data/a.bin"), std::string::npos) << "an unchanged file listed:\n" << text;
    EXPECT_EQ(text.find("Vellumary-Installer.exe"), std::string::npos) << "an unchanged file listed:\n" << text;
    EXPECT_NE(text.find("1 added, 1 removed, 1 changed"), std::string::npos) << text;

    const auto json = testing::run_pack_tool({"diff", before.native(), after.native(), "--json"});
    EXPECT_EQ(json.exit_status, 1);
    EXPECT_NE(json.standard_output.find("\"same\": false"), std::string::npos);
    // The whole JSON object is matched, including key order and spacing, so a change to the
    // output's layout must be made here too.
    EXPECT_NE(json.standard_output.find("{\"path\": \"data/b.bin\", \"old\": {\"size\": 3000, \"sha256\": \"" + b_old +
                                        "\"}, \"new\": {\"size\": 3001, \"sha256\": \"" + b_new + "\"}}"),
              std::string::npos)
        << json.standard_output;
    // Both ids, each the one its record holds.
    for (const fs::path& record : {before, after}) {
        const std::string doc = read_file(record);
        // The searched text, from the quote before package_id to the quote that opens the value,
        // is 15 characters long, so adding 15 lands on the first digit of the id. The id is 64
        // characters.
        const std::string id = doc.substr(doc.find("\"package_id\": \"") + 15, 64);
        EXPECT_NE(json.standard_output.find("\"package_id\": \"" + id + "\""), std::string::npos) << id;
    }
}

// The same four files with the same contents, stored in another order. Zero counts together with
// exit status 1 show that order by itself makes two packages different.
TEST_F(PackageDiffTool, OrderAloneDiffers)
{
    const fs::path before = record_of_folder("old");
    const fs::path after = record_of_folder("new", "Vellumary-Installer.exe\ndocs/notes.txt\ndata/b.bin\ndata/a.bin\n");
    const auto result = testing::run_pack_tool({"diff", before.native(), after.native()});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.standard_output.find("the stored order differs"), std::string::npos) << result.standard_output;
    EXPECT_NE(result.standard_output.find("0 added, 0 removed, 0 changed"), std::string::npos);
}

// Neither an image nor a record, or not given right: exit 2, never the 1 of
// "they differ".
TEST_F(PackageDiffTool, UnreadableInputsAndWrongCommandLinesExitTwo)
{
    const fs::path good = record_of_folder("old");
    // Valid JSON that names the right tool but lacks the other fields, so it gets past parsing and
    // must be refused for the first missing one.
    write_file(root / "text.json", "{\"tool\": \"vellumary-pack\", \"package_id\": \"x\"}");
    write_file(root / "broken.json", "{\"tool\": ");
    // Plain text does not look like a record, so the message expected for it is the one about
    // Windows images, not the one about JSON.
    write_file(root / "other.txt", "hello");
    struct Case {
        std::string name;
        std::vector<std::string> arguments;
        std::string expected;
    };
    // The broken file is passed first and the other bad files second, so a bad input is met in
    // either position.
    const Case cases[] = {
        {"record without fields",
         {"diff", good.native(), (root / "text.json").native()},
         "\"tool_version\" is missing"},
        {"JSON cut short", {"diff", (root / "broken.json").native(), good.native()}, "not JSON"},
        {"not a package at all", {"diff", good.native(), (root / "other.txt").native()}, "is not a 64-bit Windows"},
        {"missing file", {"diff", good.native(), (root / "nothing.exe").native()}, "nothing.exe"},
        {"one file only", {"diff", good.native()}, "needs two"},
        {"three files", {"diff", good.native(), good.native(), good.native()}, "needs two"},
        {"unknown option", {"diff", "--text", good.native(), good.native()}, "unknown option"},
    };
    for (const Case& c : cases) {
        const auto result = testing::run_pack_tool(c.arguments);
        EXPECT_EQ(result.exit_status, 2) << c.name << ": " << result.standard_error;
        EXPECT_NE(result.standard_error.find(c.expected), std::string::npos) << c.name << ": " << result.standard_error;
        // Nothing may reach standard output, so a caller that reads it cannot take part of a
        // report for a result.
        EXPECT_TRUE(result.standard_output.empty()) << c.name;
    }
}

}  // namespace
}  // namespace vellumary::pack
