// Every count the tool prints takes its noun in the right number: a package
// of one file of one byte beside one of two files reads "1 entry", "1 group",
// "1 file", "1 path", "1 byte" where the other reads the plurals.

#include "pack/packing/pack.hpp"
#include "release_fixture.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vellumary::pack {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::write_file;

// The two packages are made in process by pack_folder and written out as images, which the tool
// then reads through inspect, verify-folder and diff, with verify checked apart at the end. Both
// hold the same installer bytes, so whatever differs between them comes from the file "b".
TEST(CountedWords, OneIsSingularAndEveryOtherCountPlural)
{
    TempFolder root;
    const std::string installer = testing::installer_stand_in("counted");
    write_file(root / "one/Vellumary-Installer.exe", installer);
    write_file(root / "two/Vellumary-Installer.exe", installer);
    write_file(root / "two/b", "b");  // one byte
    for (const std::string folder : {"one", "two"}) {
        const auto packed = pack_folder(root / folder, std::nullopt);
        ASSERT_TRUE(packed.has_value()) << packed.error().text();
        // The image goes beside its folder, not into it: inside, it would be one more file for
        // verify-folder to find, and the rows that expect a match would fail.
        write_file(root / (folder + ".exe"), testing::image_of(*packed));
    }
    // The extra file goes into a copy because "one" itself must still match its package in the
    // rows below.
    fs::copy(root / "one", root / "one-and-extra", fs::copy_options::recursive);
    write_file(root / "one-and-extra/extra", "x");
    const std::string one = (root / "one.exe").native();
    const std::string two = (root / "two.exe").native();
    const std::string installer_size = std::to_string(installer.size());

    struct Row {
        std::vector<std::string> arguments;
        std::string line;  // a line the output holds whole
    };
    // A singular is a prefix of its plural, so "1 file" alone would also be found in "1 files".
    // The comma, space, colon or line end after each noun is what pins its number and has to stay
    // in the text.
    const Row rows[] = {
        {{"inspect", one}, "entries       1 in 1 group, in stored order:"},
        {{"inspect", two}, "entries       2 in 2 groups, in stored order:"},
        {{"inspect", two}, "payload       " + std::to_string(installer.size() + 1) + " bytes, SHA-256 "},
        {{"inspect", "--summary", one}, "  installs      1 file, "},
        {{"inspect", "--summary", two}, "  installs      2 files, "},
        {{"verify-folder", one, (root / "one").native()}, "the folder holds the package: 1 file\n"},
        {{"verify-folder", two, (root / "two").native()}, "the folder holds the package: 2 files\n"},
        {{"verify-folder", one, (root / "one-and-extra").native()}, "the folder differs from the package: 1 path\n"},
        {{"verify-folder", one, (root / "two").native()}, "the folder differs from the package: 1 path\n"},
        {{"verify-folder", two, (root / "one").native()}, "the folder differs from the package: 1 path\n"},
        {{"diff", one, two}, "added    \"b\"  1 byte, "},
        {{"diff", two, one}, "removed  \"b\"  1 byte, "},
    };
    // The rows don't say which stream carries their text, so both are searched as one string.
    for (const Row& row : rows) {
        const auto result = testing::run_pack_tool(row.arguments);
        const std::string said = result.standard_output + result.standard_error;
        EXPECT_NE(said.find(row.line), std::string::npos)
            << row.arguments[0] << " " << row.arguments.back() << ": " << said;
    }
    // verify's line in full: the one entry in the singular.
    const auto verified = testing::run_pack_tool({"verify", one});
    EXPECT_EQ(verified.exit_status, 0) << verified.standard_error;
    // The installer is the only file in this package, so the byte count at the end of the line is
    // exactly its size.
    EXPECT_TRUE(verified.standard_output.ends_with(", 1 entry, " + installer_size + " bytes\n"))
        << verified.standard_output;
}

}  // namespace
}  // namespace vellumary::pack
