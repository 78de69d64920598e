// vellumary-pack check: what packing would refuse, found without writing
// anything.

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vellumary::pack {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::write_file;

// check: the refusals that need only names, sizes and the list file, with
// no output written.
TEST(PackCheck, RefusesWhatPackingWould)
{
    TempFolder root;
    write_file(root / "in/Vellumary-Installer.exe", testing::installer_stand_in());
    write_file(root / "in/docs/notes.txt", "notes");
    write_file(root / "order.txt", "Vellumary-Installer.exe\ndocs/notes.txt\n");
    // Every run uses the same input folder; extra only appends options, such as the list file.
    const auto check = [&](std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments{"check", "--input", (root / "in").native()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return testing::run_pack_tool(arguments);
    };
    // The untouched folder must pass in silence first, so that a later refusal can be put down to
    // the case's change.
    auto result = check({"--order", (root / "order.txt").native()});
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_TRUE(result.standard_output.empty() && result.standard_error.empty());

    // The cases share one folder, so undo must take back exactly what make did, or the next case
    // would see two faults.
    struct Case {
        std::string name;
        std::function<void()> make;
        std::function<void()> undo;
        std::string named;  // the file the refusal names
    };
    // The case clash needs a file system that tells NOTES.txt from notes.txt; the refusal opens
    // with the lower-case name, though the other file is the one added.
    const Case cases[] = {
        {"device name", [&] { write_file(root / "in/docs/AUX.txt", "x"); },
         [&] { fs::remove(root / "in/docs/AUX.txt"); }, "docs/AUX.txt"},
        {"empty file", [&] { write_file(root / "in/empty.txt", ""); }, [&] { fs::remove(root / "in/empty.txt"); },
         "empty.txt"},
        {"case clash", [&] { write_file(root / "in/docs/NOTES.txt", "x"); },
         [&] { fs::remove(root / "in/docs/NOTES.txt"); }, "docs/notes.txt"},
        {"link", [&] { fs::create_symlink("notes.txt", root / "in/docs/link"); },
         [&] { fs::remove(root / "in/docs/link"); }, "docs/link"},
    };
    for (const Case& c : cases) {
        c.make();
        // No list is passed here: order.txt does not name the added files, and an unlisted file is
        // a fault of its own, as the last step shows.
        result = check();
        EXPECT_EQ(result.exit_status, 1) << c.name;
        EXPECT_TRUE(result.standard_error.starts_with("vellumary-pack: " + testing::line(c.named, "")))
            << c.name << ": " << result.standard_error;
        EXPECT_EQ(std::ranges::count(result.standard_error, '\n'), 1) << c.name << ": " << result.standard_error;
        c.undo();
    }
    // The folder is valid again by now, so the shortened list is the only fault left.
    write_file(root / "order.txt", "Vellumary-Installer.exe\n");
    result = check({"--order", (root / "order.txt").native()});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(result.standard_error.starts_with("vellumary-pack: \"docs/notes.txt\": ")) << result.standard_error;
}

}  // namespace
}  // namespace vellumary::pack
