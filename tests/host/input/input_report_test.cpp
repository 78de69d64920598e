// check and packing report every problem of a package folder in one run,
// one a line naming its file, warnings included, a list file's faults with
// their line numbers, and end with the first refusal, the one a run stops
// at.

#include "pack/input/checked_input.hpp"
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
using testing::make_valid_package;
using testing::named;
using testing::TempFolder;
using testing::write_file;

// The standard error a run of the tool prints for these report lines.
std::string printed(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& each : lines)
        text += "vellumary-pack: " + each + "\n";
    return text;
}

std::vector<std::string> pack_arguments(const fs::path& root, const fs::path& input)
{
    return {"--input",      input.native(),
            "--out-source", (root / "out/p.cpp").native(),
            "--out-asm",    (root / "out/p.S").native(),
            "--out-stream", (root / "out/p.xz").native()};
}

TEST(InputReport, EveryProblemInOneRunTheFirstRefusalLast)
{
    TempFolder root;
    const fs::path in = root / "in";
    make_valid_package(in);
    fs::create_symlink("readme.txt", in / "payload/link");
    write_file(in / "payload/empty.txt", "");
    write_file(in / "payload/README.txt", "READ ME");
    write_file(in / ".git/HEAD", "ref: refs/heads/main\n");
    write_file(in / ".env", "TOKEN=1\n");
    write_file(in / "Vellumary-Installer.exe", "echo installing\n");
    fs::create_directories(in / "payload/nothing");

    // In the order the checks find them: the walk's, each file's rules,
    // letter case, what may ship; the warnings; the first refusal last.
    const std::vector<std::string> expected{
        "\"payload/link\"", "\"payload/empty.txt\"",       "\"payload/readme.txt\"",
        "\".env\"",         "\"Vellumary-Installer.exe\"", "warning: \"payload/nothing\"",
        "\".git\"",
    };
    const InputReport report = examine_input(in, std::nullopt);
    EXPECT_EQ(named(report.lines()), expected);
    EXPECT_TRUE(report.refused());

    const auto packed = pack_folder(in, std::nullopt);
    ASSERT_FALSE(packed);
    EXPECT_EQ(packed.error().text(), report.lines().back());

    const auto checked = testing::run_pack_tool({"check", "--input", in.native()});
    EXPECT_EQ(checked.exit_status, 1);
    EXPECT_EQ(checked.standard_error, printed(report.lines()));

    const auto packing = testing::run_pack_tool(pack_arguments(root.path(), in));
    EXPECT_EQ(packing.exit_status, 1);
    EXPECT_EQ(packing.standard_error, printed(report.lines()));
    EXPECT_FALSE(fs::exists(root / "out"));
}

TEST(InputReport, ListFileFaultsSayTheirLine)
{
    TempFolder root;
    make_valid_package(root / "in");
    write_file(root / "in/payload/b.txt", "b");
    const fs::path order = root / "order.txt";
    write_file(order, "Vellumary-Installer.exe\n"
                      "nope.txt\n"
                      "\n"
                      "\xE9t\xE9\n"
                      "Vellumary-Installer.exe\r\n"
                      "payload/readme.txt\n");
    const std::string list = order.native();
    const std::vector<std::string> expected{
        "\"" + list + ", line 4\"",
        "\"" + list + ", line 5\"",
        "\"payload/b.txt\"",
        "\"" + list + ", line 2\"",
    };
    const std::vector<std::string> lines = examine_input(root / "in", order).lines();
    EXPECT_EQ(named(lines), expected);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_THAT(lines[1], ::testing::HasSubstr("\"Vellumary-Installer.exe\""));
    EXPECT_THAT(lines[3], ::testing::HasSubstr("\"nope.txt\""));

    const auto checked = testing::run_pack_tool({"check", "--input", (root / "in").native(), "--order", list});
    EXPECT_EQ(checked.exit_status, 1);
    EXPECT_EQ(checked.standard_error, printed(lines));
}

// Warnings alone let the package be made; check shows them too.
TEST(InputReport, WarningsAloneDoNotRefuse)
{
    TempFolder root;
    make_valid_package(root / "in");
    fs::create_directories(root / "in/payload/nothing");
    const std::string long_path = "payload/" + std::string(120, 'd') + "/" + std::string(60, 'f') + ".txt";
    write_file(root / "in" / long_path, "deep");
    // Just short enough: a cache path of 259 UTF-16 characters.
    write_file(root / "in" / ("payload/" + std::string(122, 'e')), "near");
    const std::vector<std::string> expected{
        "warning: \"payload/nothing\"",
        "warning: \"" + long_path + "\"",
    };
    const InputReport report = examine_input(root / "in", std::nullopt);
    EXPECT_FALSE(report.refused());
    EXPECT_EQ(named(report.lines()), expected);
    EXPECT_EQ(report.warnings(), report.lines());

    const auto checked = testing::run_pack_tool({"check", "--input", (root / "in").native()});
    EXPECT_EQ(checked.exit_status, 0);
    EXPECT_EQ(checked.standard_error, printed(report.lines()));
    const auto packing = testing::run_pack_tool(pack_arguments(root.path(), root / "in"));
    EXPECT_EQ(packing.exit_status, 0);
    EXPECT_EQ(packing.standard_error, printed(report.lines()));
}

}  // namespace
}  // namespace vellumary::pack
