// vellumary-pack check: what packing would refuse, found without writing
// anything.

#include "test_support.hpp"

#include <gtest/gtest.h>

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
    const auto check = [&](std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments{"check", "--input", (root / "in").native()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return testing::run_pack_tool(arguments);
    };
    auto result = check({"--order", (root / "order.txt").native()});
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_TRUE(result.standard_output.empty() && result.standard_error.empty());

    struct Case {
        std::string name;
        std::function<void()> make;
        std::function<void()> undo;
        std::string expected;
    };
    const Case cases[] = {
        {"device name", [&] { write_file(root / "in/docs/AUX.txt", "x"); },
         [&] { fs::remove(root / "in/docs/AUX.txt"); }, "\"docs/AUX.txt\": \"AUX.txt\" is a device name"},
        {"empty file", [&] { write_file(root / "in/empty.txt", ""); }, [&] { fs::remove(root / "in/empty.txt"); },
         "\"empty.txt\": the file is empty"},
        {"case clash", [&] { write_file(root / "in/docs/NOTES.txt", "x"); },
         [&] { fs::remove(root / "in/docs/NOTES.txt"); }, "differs only in letter case"},
        {"link", [&] { fs::create_symlink("notes.txt", root / "in/docs/link"); },
         [&] { fs::remove(root / "in/docs/link"); }, "\"docs/link\": is a symbolic link"},
    };
    for (const Case& c : cases) {
        c.make();
        result = check();
        EXPECT_EQ(result.exit_status, 1) << c.name;
        EXPECT_NE(result.standard_error.find(c.expected), std::string::npos) << c.name << ": " << result.standard_error;
        c.undo();
    }
    write_file(root / "order.txt", "Vellumary-Installer.exe\n");
    result = check({"--order", (root / "order.txt").native()});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.standard_error.find("the list file does not name it"), std::string::npos) << result.standard_error;
}

}  // namespace
}  // namespace vellumary::pack
