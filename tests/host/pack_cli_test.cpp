// The vellumary-pack executable end to end: outputs, determinism, and what a
// failed run leaves behind.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace vellumary::pack {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::read_file;
using testing::write_file;

// Runs the real packing tool on a small input folder and examines the three files it writes: a C++
// source, an assembly file and the compressed stream. The fixture writes the input before each
// test; run packs it into a chosen folder, and outputs reads the results back for comparison.
// Tests that need an unusual command line, such as a relative path or clashing outputs, call the
// tool themselves. Exit status 1 stands for a refused run and 2 for a mistake on the command line.
class PackTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        write_file(root / "in/Vellumary-Installer.exe", "installer stand-in " + std::string(3000, 'i'));
        // The two host.exe files are identical on purpose: they are separate entries that share
        // one stored group, so four files make three groups.
        write_file(root / "in/payload/mt4/host.exe", "host stand-in");
        write_file(root / "in/payload/mt5/host.exe", "host stand-in");
        write_file(root / "in/payload/licenses/NOTICE.txt", "notice");
    }

    // Extra arguments go after the standard ones. The result is returned unchecked, since some
    // tests expect the run to fail.
    testing::CommandResult run(const fs::path& out, std::vector<std::string> extra = {}) const
    {
        std::vector<std::string> arguments{"--input", (root / "in").native(),
                                           "--out-source", (out / "package.cpp").native(),
                                           "--out-asm", (out / "package.S").native(),
                                           "--out-stream", (out / "package.xz").native()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return testing::run_pack_tool(arguments);
    }

    // Keeps whole contents in a fixed order, so one comparison of two vectors covers all three
    // files.
    std::vector<std::string> outputs(const fs::path& out) const
    {
        return {read_file(out / "package.cpp"), read_file(out / "package.S"), read_file(out / "package.xz")};
    }

    TempFolder root;
};

// The input's modification times are moved an hour ahead between the runs, so a time that reached
// any output would show as a difference.
TEST_F(PackTool, TwoRunsGiveIdenticalOutputs)
{
    const auto first = run(root / "out");
    ASSERT_EQ(first.exit_status, 0) << first.standard_error;
    const std::vector<std::string> before = outputs(root / "out");

    // Touch every input: only content may count, not times.
    for (const auto& item : fs::recursive_directory_iterator(root / "in"))
        fs::last_write_time(item.path(), fs::last_write_time(item.path()) + std::chrono::hours(1));
    // The second run must write to the same folder, because the assembly file contains the full
    // path of the stream and would differ for another one. That is why the first outputs were read
    // into memory beforehand.
    const auto second = run(root / "out");
    ASSERT_EQ(second.exit_status, 0) << second.standard_error;
    EXPECT_EQ(outputs(root / "out"), before);
    EXPECT_TRUE(first.standard_output.empty() && first.standard_error.empty());
}

TEST_F(PackTool, OutputsAgreeWithEachOther)
{
    // The name given here must reach both files: as the function cli_package in the source and as
    // the symbol vellumary_stream_cli_package, which the source refers to and the assembly
    // defines.
    const auto result = run(root / "out", {"--function", "cli_package"});
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    const std::string source = read_file(root / "out/package.cpp");
    const std::string assembly = read_file(root / "out/package.S");
    const std::string stream = read_file(root / "out/package.xz");

    // The source holds the stream's digest and size, and no trace of where
    // the build ran.
    const auto sha256sum = testing::run_command("sha256sum", {(root / "out/package.xz").native()});
    ASSERT_EQ(sha256sum.exit_status, 0);
    // sha256sum prints the digest as 64 hex digits followed by the file name, so the first 64
    // characters are the digest.
    EXPECT_NE(source.find(".stream_digest = \"" + sha256sum.standard_output.substr(0, 64) + "\""), std::string::npos);
    EXPECT_NE(source.find("(vellumary_stream_cli_package, " + std::to_string(stream.size()) + ")"), std::string::npos);
    EXPECT_EQ(source.find(root.path().native()), std::string::npos);
    EXPECT_NE(source.find("vellumary::cli_package() noexcept"), std::string::npos);

    // Four entries, three groups (the host executable is shared).
    const std::regex entry(R"(\{\.path = "[^"]*", \.digest = "[0-9a-f]{64}", \.offset = \d+, \.size = \d+\},)");
    // Counts the matches of the pattern, so an entry in any other layout, or with a digest that is
    // not 64 lower-case hex digits, makes the count fall short of four.
    EXPECT_EQ(std::distance(std::sregex_iterator(source.begin(), source.end(), entry), std::sregex_iterator()), 4);

    EXPECT_NE(assembly.find(".section .rdata,\"dr\""), std::string::npos);
    EXPECT_NE(assembly.find(".globl vellumary_stream_cli_package\nvellumary_stream_cli_package:"), std::string::npos);
    EXPECT_NE(assembly.find(".incbin \"" + (root / "out/package.xz").native() + "\""), std::string::npos);
}

TEST_F(PackTool, RelativeStreamPathBecomesAbsoluteInAssembly)
{
    // The shell takes the argument after the script as $0, so the tool's path needs no quoting
    // inside the script. The cd affects only the child shell, and exec makes the tool's exit
    // status the one returned.
    const auto result = testing::run_command("/bin/sh", {"-c", "cd '" + root.path().native() + "' && exec \"$0\" --input in "
                                                         "--out-source out/p.cpp --out-asm out/p.S --out-stream out/p.xz",
                                                         VELLUMARY_PACK_TOOL});
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_NE(read_file(root / "out/p.S").find(".incbin \"" + (root / "out/p.xz").native() + "\""), std::string::npos);
}

// A successful run comes first, so there are outputs to lose. The empty file added afterwards
// makes the second run fail, and the earlier three files must keep their exact contents.
TEST_F(PackTool, FailedRunLeavesEarlierOutputsAndNoTemporaries)
{
    ASSERT_EQ(run(root / "out").exit_status, 0);
    const std::vector<std::string> before = outputs(root / "out");

    write_file(root / "in/payload/empty.txt", "");
    const auto failed = run(root / "out");
    EXPECT_EQ(failed.exit_status, 1);
    EXPECT_EQ(outputs(root / "out"), before);
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(root / "out"))
        names.push_back(item.path().filename());
    // Directory iteration has no set order. Sorting by byte puts package.S before package.cpp, as
    // capitals come before small letters.
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"package.S", "package.cpp", "package.xz"}));
}

TEST_F(PackTool, RefusesOutputsThatClashOrLandInTheInput)
{
    struct Row {
        std::string name;
        std::vector<std::string> arguments;
        // The path that the error message must show in quotes.
        std::string subject;
    };
    const std::string in = (root / "in").native();
    const Row rows[] = {
        {"stream inside the input folder",
         {"--input", in, "--out-source", (root / "o/p.cpp").native(), "--out-asm", (root / "o/p.S").native(),
          "--out-stream", (root / "in/p.xz").native()},
         (root / "in/p.xz").native()},
        {"source and assembly the same file",
         {"--input", in, "--out-source", (root / "o/p").native(), "--out-asm", (root / "o/p").native(),
          "--out-stream", (root / "o/p.xz").native()},
         (root / "o/p").native()},
    };
    for (const Row& row : rows) {
        const auto result = testing::run_pack_tool(row.arguments);
        EXPECT_EQ(result.exit_status, 1) << row.name;
        EXPECT_NE(result.standard_error.find("\"" + row.subject + "\""), std::string::npos) << row.name << ": " << result.standard_error;
        // Neither row may leave the output folder behind, which shows that clashes are found
        // before anything is created.
        EXPECT_FALSE(fs::exists(root / "o")) << row.name;
        EXPECT_FALSE(fs::exists(root / "in/p.xz")) << row.name;
    }
}

TEST_F(PackTool, CommandLineMistakesExitWithTwo)
{
    // Gives an input but no outputs; the message has to name the first option lacking.
    const auto result = testing::run_pack_tool({"--input", (root / "in").native()});
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_NE(result.standard_error.find("\"--out-source\": is required"), std::string::npos) << result.standard_error;

    const auto help = testing::run_pack_tool({"--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_NE(help.standard_output.find("Vellumary-Installer.exe first, then every"), std::string::npos);
}

}  // namespace
}  // namespace vellumary::pack
