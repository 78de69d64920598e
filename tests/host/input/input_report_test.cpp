// check and packing report every problem of a package folder in one run,
// warnings included, a list file's faults with their line numbers, and end
// with the refusal a run has always stopped at, word for word: the last line
// is what scripts read.

#include "pack/common/messages.hpp"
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
using testing::line;
using testing::make_valid_package;
using testing::TempFolder;
using testing::write_file;

const std::string requirement(messages::installer_requirement);

std::string warning_line(std::string_view subject, std::string_view problem)
{
    return std::string(messages::warning_prefix) + line(subject, problem);
}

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

    const std::vector<std::string> expected{
        // The refusals a build has always made, in its order (the first one
        // comes last, below).
        line("payload/empty.txt", messages::file_empty),
        line("payload/readme.txt", std::string(messages::case_clash_with_file) + " \"payload/README.txt\""),
        // Those added since, in walk and then bytewise order.
        line(".git", messages::version_control_data),
        line(".env", messages::secret_file),
        line("Vellumary-Installer.exe", std::string(messages::installer_is_text) + requirement),
        warning_line("payload/nothing", messages::empty_folder_dropped),
        line("payload/link", messages::item_is_link),
    };
    const InputReport report = examine_input(in, std::nullopt);
    EXPECT_EQ(report.lines(), expected);
    EXPECT_TRUE(report.refused());

    const auto packed = pack_folder(in, std::nullopt);
    ASSERT_FALSE(packed);
    EXPECT_EQ(packed.error().text(), expected.back());

    const auto checked = testing::run_pack_tool({"check", "--input", in.native()});
    EXPECT_EQ(checked.exit_status, 1);
    EXPECT_EQ(checked.standard_error, printed(expected));

    const auto packing = testing::run_pack_tool(pack_arguments(root.path(), in));
    EXPECT_EQ(packing.exit_status, 1);
    EXPECT_EQ(packing.standard_error, printed(expected));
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
        line(list + ", line 2", "\"nope.txt\" " + std::string(messages::list_names_absent_file)),
        line(list + ", line 4", messages::list_line_not_utf8),
        line(list + ", line 5",
             "\"Vellumary-Installer.exe\" " + std::string(messages::list_names_file_twice) + ", first on line 1"),
        line("payload/b.txt", messages::list_omits_file),
        // The first refusal, as its one line has always said it.
        line("nope.txt", messages::list_names_absent_file),
    };
    EXPECT_EQ(examine_input(root / "in", order).lines(), expected);

    const auto checked = testing::run_pack_tool({"check", "--input", (root / "in").native(), "--order", list});
    EXPECT_EQ(checked.exit_status, 1);
    EXPECT_EQ(checked.standard_error, printed(expected));
}

// For any folder a build refused before, the closing line is the refusal it
// stopped with then, however many new refusals join it.
TEST(InputReport, NewRefusalsNeverTakeTheLastLine)
{
    struct Row {
        std::string name;
        std::function<void(const fs::path& folder)> fault;
        std::string list = "";  // a list file's content, if the row uses one
    };
    const Row rows[] = {
        {"empty file", [](const fs::path& f) { write_file(f / "payload/empty.txt", ""); }},
        {"device name", [](const fs::path& f) { write_file(f / "payload/NUL.txt", "x"); }},
        {"letter case", [](const fs::path& f) { write_file(f / "payload/ReadMe.txt", "x"); }},
        {"link", [](const fs::path& f) { fs::create_symlink("/", f / "zz-link"); }},
        {"name not UTF-8", [](const fs::path& f) { write_file(f / "payload/\xFF.txt", "x"); }},
        {"installer missing", [](const fs::path& f) { fs::remove(f / "Vellumary-Installer.exe"); }},
        {"list omits a file", {}, "Vellumary-Installer.exe\n"},
        {"list names an absent file", {}, "Vellumary-Installer.exe\npayload/readme.txt\nzz.txt\n"},
    };
    // Each one sorts before any file of the rows, so walk order alone would put it first.
    const auto add_new_faults = [](const fs::path& f) {
        write_file(f / ".git/HEAD", "ref\n");
        write_file(f / ".env", "TOKEN=1\n");
        write_file(f / "0-old/Setup.exe.package.json", "{\"tool\": \"vellumary-pack\"}");
        if (fs::exists(f / "Vellumary-Installer.exe"))
            write_file(f / "Vellumary-Installer.exe", "not a program\n");
    };
    for (const Row& row : rows) {
        TempFolder root;
        make_valid_package(root / "in");
        if (row.fault)
            row.fault(root / "in");
        std::optional<fs::path> list;
        if (!row.list.empty()) {
            list = root / "order.txt";
            write_file(*list, row.list);
        }
        const auto before = pack_folder(root / "in", list);
        ASSERT_FALSE(before) << row.name;

        add_new_faults(root / "in");
        if (list)  // the new files listed, so that only the row's fault is the list file's
            write_file(*list, row.list + ".env\n0-old/Setup.exe.package.json\n");
        const InputReport report = examine_input(root / "in", list);
        ASSERT_GE(report.lines().size(), 4u) << row.name << ": " << ::testing::PrintToString(report.lines());
        EXPECT_EQ(report.lines().back(), before.error().text()) << row.name;
        const auto after = pack_folder(root / "in", list);
        ASSERT_FALSE(after) << row.name;
        EXPECT_EQ(after.error().text(), before.error().text()) << row.name;
    }
}

// Warnings alone let the package be made; check shows them too.
TEST(InputReport, WarningsAloneDoNotRefuse)
{
    TempFolder root;
    make_valid_package(root / "in");
    fs::create_directories(root / "in/payload/nothing");
    const std::string long_path = "payload/" + std::string(120, 'd') + "/" + std::string(60, 'f') + ".txt";
    write_file(root / "in" / long_path, "deep");
    const std::vector<std::string> expected{
        warning_line("payload/nothing", messages::empty_folder_dropped),
        warning_line(long_path,
                     std::string(messages::long_cache_path_start) + "322" + std::string(messages::long_cache_path)),
    };
    const InputReport report = examine_input(root / "in", std::nullopt);
    EXPECT_FALSE(report.refused());
    EXPECT_EQ(report.lines(), expected);
    EXPECT_EQ(report.warnings(), expected);

    const auto checked = testing::run_pack_tool({"check", "--input", (root / "in").native()});
    EXPECT_EQ(checked.exit_status, 0);
    EXPECT_EQ(checked.standard_error, printed(expected));
    const auto packing = testing::run_pack_tool(pack_arguments(root.path(), root / "in"));
    EXPECT_EQ(packing.exit_status, 0);
    EXPECT_EQ(packing.standard_error, printed(expected));
}

}  // namespace
}  // namespace vellumary::pack
