// The vellumary-pack executable end to end: outputs, determinism, and what a
// failed run leaves behind.

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

namespace vellumary::pack {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// Empty text counts as a mismatch, though all_of alone would accept it, so an entry line with no
// digits after .offset or .size is not counted.
bool all_of_class(std::string_view text, int (*in_class)(int))
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) { return in_class(c) != 0; });
}

// The generated source's entry lines, each of the shape
// {.path = "...", .digest = "<64 hex digits>", .offset = N, .size = N},
// (without <regex>, whose libstdc++ 14 build warns falsely under the sanitizers).
std::size_t generated_entries(std::string_view source)
{
    std::size_t count = 0;
    // The loop has no step of its own; start moves to just past the line's newline in the body,
    // before any continue can skip it.
    for (std::size_t start = 0; start < source.size();) {
        // find gives npos on a last line without a newline, and min turns that into the end of the
        // text. start then lies one past the end and the loop stops.
        const std::size_t end = std::min(source.find('\n', start), source.size());
        std::string_view line = source.substr(start, end - start);
        start = end + 1;
        // On a blank line find_first_not_of gives npos. The cap removes the whole line instead, as
        // remove_prefix must not be given more than the length.
        line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
        // This is the position of the quote that closes the path. The digest's first digit comes
        // 14 characters later, which is the length of the searched text.
        const std::size_t digest = line.find("\", .digest = \"");
        const std::size_t offset = line.find("\", .offset = ");
        const std::size_t size = line.find(", .size = ");
        // The offset marker starts with the digest's closing quote, so it must lie at digest + 14
        // + 64; any other digest length fails. A missing offset fails the same test. The check
        // that size does not precede offset keeps the subtraction below from wrapping.
        if (!line.starts_with("{.path = \"") || !line.ends_with("},") || digest == std::string_view::npos ||
            offset != digest + 14 + 64 || size == std::string_view::npos || size < offset)
            continue;
        const bool hex_digest = std::all_of(line.begin() + digest + 14, line.begin() + offset,
                                            [](char c) { return std::isdigit(c) || (c >= 'a' && c <= 'f'); });
        // The offset marker is 13 characters long, so the digits run from offset + 13 up to the
        // size marker. In .offset = 120, .size = 7 this cuts out 120.
        const std::string_view offset_digits = line.substr(offset + 13, size - offset - 13);
        // The size marker takes 10 characters, and the 2 taken off the end are the closing brace
        // and comma.
        const std::string_view size_digits = line.substr(size + 10, line.size() - 2 - size - 10);
        if (hex_digest && all_of_class(offset_digits, isdigit) && all_of_class(size_digits, isdigit))
            ++count;
    }
    return count;
}

// The 64 hex digits after `.package_id = "` in the generated source, or "".
std::string generated_package_id(std::string_view source)
{
    constexpr std::string_view key = ".package_id = \"";
    const std::size_t at = source.find(key);
    // The text must reach past the key by 65 characters, 64 for the id and one for its closing
    // quote. The length is tested before the quote is read, so the index stays inside the text.
    if (at == std::string_view::npos || source.size() < at + key.size() + 65 || source[at + key.size() + 64] != '"')
        return {};
    return std::string(source.substr(at + key.size(), 64));
}

// Packs a small folder with the real executable. GoogleTest makes a new fixture for every test, so
// each starts with its own folder and this same input.
class PackTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        write_file(root / "in/Vellumary-Installer.exe", testing::installer_stand_in(std::string(3000, 'i')));
        // Both host files have the same bytes, so the four files make four entries but three
        // stored contents.
        write_file(root / "in/payload/mt4/host.exe", "host stand-in");
        write_file(root / "in/payload/mt5/host.exe", "host stand-in");
        write_file(root / "in/payload/licenses/NOTICE.txt", "notice");
    }

    // Runs the tool with the three outputs side by side in one folder. Further options go at the
    // end of the command line, and the caller has to check the exit status.
    testing::CommandResult run(const fs::path& out, std::vector<std::string> extra = {}) const
    {
        std::vector<std::string> arguments{
            "--input",   (root / "in").native(),       "--out-source", (out / "package.cpp").native(),
            "--out-asm", (out / "package.S").native(), "--out-stream", (out / "package.xz").native()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return testing::run_pack_tool(arguments);
    }

    // Returns whole contents in a fixed order, so comparing two results compares all three files
    // byte for byte.
    std::vector<std::string> outputs(const fs::path& out) const
    {
        return {read_file(out / "package.cpp"), read_file(out / "package.S"), read_file(out / "package.xz")};
    }

    TempFolder root;
};

TEST_F(PackTool, TwoRunsGiveIdenticalOutputs)
{
    // Both runs write to the same folder on purpose: the assembly holds the stream's absolute
    // path, so another folder would change package.S.
    const auto first = run(root / "out");
    ASSERT_EQ(first.exit_status, 0) << first.standard_error;
    // The first run's outputs are read now because the second run writes to the same paths.
    const std::vector<std::string> before = outputs(root / "out");

    // Touch every input: only content may count, not times.
    for (const auto& item : fs::recursive_directory_iterator(root / "in"))
        fs::last_write_time(item.path(), fs::last_write_time(item.path()) + std::chrono::hours(1));
    const auto second = run(root / "out");
    ASSERT_EQ(second.exit_status, 0) << second.standard_error;
    EXPECT_EQ(outputs(root / "out"), before);
    // A successful run with nothing to warn of prints nothing on either channel.
    EXPECT_TRUE(first.standard_output.empty() && first.standard_error.empty());
}

TEST_F(PackTool, OutputsAgreeWithEachOther)
{
    const auto result = run(root / "out", {"--function", "cli_package"});
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    const std::string source = read_file(root / "out/package.cpp");
    const std::string assembly = read_file(root / "out/package.S");
    const std::string stream = read_file(root / "out/package.xz");

    // The source holds the stream's digest and size, and no trace of where
    // the build ran.
    const auto sha256sum = testing::run_command("sha256sum", {(root / "out/package.xz").native()});
    // sha256sum prints the digest before the file name, so the first 64 characters are the digest.
    // The exit status is checked first because a failed run may print less.
    ASSERT_EQ(sha256sum.exit_status, 0);
    EXPECT_NE(source.find(".stream_digest = \"" + sha256sum.standard_output.substr(0, 64) + "\""), std::string::npos);
    EXPECT_NE(source.find("(vellumary_stream_cli_package, " + std::to_string(stream.size()) + ")"), std::string::npos);
    // This holds for the C++ source alone. The assembly has to name the stream's full path, as the
    // last check of this test shows.
    EXPECT_EQ(source.find(root.path().native()), std::string::npos);
    EXPECT_NE(source.find("vellumary::cli_package() noexcept"), std::string::npos);

    // Four entries, three groups (the host executable is shared).
    EXPECT_EQ(generated_entries(source), 4U) << source;

    // In a COFF section directive d stands for initialised data and r for read-only.
    EXPECT_NE(assembly.find(".section .rdata,\"dr\""), std::string::npos);
    // The label has the name that the source declares as extern "C", which is how the linker joins
    // the two files. It must also be global to be seen from the source.
    EXPECT_NE(assembly.find(".globl vellumary_stream_cli_package\nvellumary_stream_cli_package:"), std::string::npos);
    EXPECT_NE(assembly.find(".incbin \"" + (root / "out/package.xz").native() + "\""), std::string::npos);
}

TEST_F(PackTool, RelativeStreamPathBecomesAbsoluteInAssembly)
{
    // The argument after the script becomes $0, so the tool's path reaches the shell as one word
    // without being quoted into the script. exec replaces the shell, so the exit status is the
    // tool's own.
    const auto result =
        testing::run_command("/bin/sh", {"-c",
                                         "cd '" + root.path().native() +
                                             "' && exec \"$0\" --input in "
                                             "--out-source out/p.cpp --out-asm out/p.S --out-stream out/p.xz",
                                         VELLUMARY_PACK_TOOL});
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    // The tool was given out/p.xz, and the assembly must hold that path joined to the folder it
    // ran in. The assembler may run from another folder, where the relative path would lead
    // elsewhere.
    EXPECT_NE(read_file(root / "out/p.S").find(".incbin \"" + (root / "out/p.xz").native() + "\""), std::string::npos);
}

// The first run has to succeed, or there would be no earlier outputs to keep.
TEST_F(PackTool, FailedRunLeavesEarlierOutputsAndNoTemporaries)
{
    ASSERT_EQ(run(root / "out").exit_status, 0);
    const std::vector<std::string> before = outputs(root / "out");

    // The empty file is what makes the second run fail, with status 1.
    write_file(root / "in/payload/empty.txt", "");
    const auto failed = run(root / "out");
    EXPECT_EQ(failed.exit_status, 1);
    EXPECT_EQ(outputs(root / "out"), before);
    // The folder's complete listing is compared, so a leftover file of whatever name fails the
    // test.
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(root / "out"))
        names.push_back(item.path().filename());
    // A directory is listed in no fixed order. After sorting, package.S comes first because upper
    // case sorts before lower case.
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"package.S", "package.cpp", "package.xz"}));
}

TEST_F(PackTool, RefusesOutputsThatClashOrLandInTheInput)
{
    struct Row {
        std::string name;
        std::vector<std::string> arguments;
        // The path that the error message must quote, so that the user can tell which argument to
        // change.
        std::string subject;
    };
    const std::string in = (root / "in").native();
    const Row rows[] = {
        {"stream inside the input folder",
         {"--input", in, "--out-source", (root / "o/p.cpp").native(), "--out-asm", (root / "o/p.S").native(),
          "--out-stream", (root / "in/p.xz").native()},
         (root / "in/p.xz").native()},
        {"source and assembly the same file",
         {"--input", in, "--out-source", (root / "o/p").native(), "--out-asm", (root / "o/p").native(), "--out-stream",
          (root / "o/p.xz").native()},
         (root / "o/p").native()},
    };
    // The rows share one input folder, and the checks at the end of each row make sure that
    // nothing was left for the next.
    for (const Row& row : rows) {
        const auto result = testing::run_pack_tool(row.arguments);
        EXPECT_EQ(result.exit_status, 1) << row.name;
        EXPECT_NE(result.standard_error.find("\"" + row.subject + "\""), std::string::npos)
            << row.name << ": " << result.standard_error;
        // Not even the output folder may appear, so the refusal has to come before the tool
        // creates anything.
        EXPECT_FALSE(fs::exists(root / "o")) << row.name;
        EXPECT_FALSE(fs::exists(root / "in/p.xz")) << row.name;
    }
}

// A mistake in the command line gives status 2, while a refused path or a failed packing gives 1,
// so a calling script can tell them apart.
TEST_F(PackTool, CommandLineMistakesExitWithTwoAndPointToHelp)
{
    // With --input alone several outputs are missing, and the message must start with
    // --out-source.
    const auto result = testing::run_pack_tool({"--input", (root / "in").native()});
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_TRUE(result.standard_error.starts_with("vellumary-pack: \"--out-source\": ")) << result.standard_error;
    EXPECT_NE(result.standard_error.find("--help"), std::string::npos) << result.standard_error;
    // class has the form of an identifier but is a C++ keyword, so no function could be declared
    // with it.
    const auto keyword = run(root / "out", {"--function", "class"});
    EXPECT_EQ(keyword.exit_status, 2);
    EXPECT_NE(keyword.standard_error.find("--help"), std::string::npos) << keyword.standard_error;
    // Neither wrong command line may create the output folder; the second one named paths inside
    // it.
    EXPECT_FALSE(fs::exists(root / "out"));

    const auto help = testing::run_pack_tool({"--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_NE(help.standard_output.find("Vellumary-Installer.exe first, then every"), std::string::npos);
    const auto version = testing::run_pack_tool({"--version"});
    EXPECT_EQ(version.exit_status, 0);
    // The version macro is a string literal that joins its neighbours, and the whole output is
    // compared, newline included.
    EXPECT_EQ(version.standard_output, "vellumary-pack " VELLUMARY_PACK_VERSION "\n");
}

TEST_F(PackTool, WarnsOfEmptyFoldersAndLongCachePathsButPacks)
{
    // deeper is empty as well, but the expected output names payload/empty alone: one warning
    // covers a folder that holds nothing but empty folders.
    fs::create_directories(root / "in/payload/empty/deeper");
    fs::create_directories(root / "in/zz-empty");
    // 129 characters of cache path lie above the entry: 130 UTF-16 units of
    // path reach 259 exactly, one more passes it. "é" is one unit in two bytes.
    const std::string at_limit = "payload/" + std::string(117, 'a') + "\xC3\xA9.txt";
    // The name above counts 8 + 117 + 1 + 4 = 130 units, and this one 131, which gives 129 + 131 =
    // 260. The first is 131 bytes long, so a count of bytes would wrongly warn of it too.
    const std::string past_limit = "payload/" + std::string(118, 'b') + "\xC3\xA9.txt";
    write_file(root / "in" / at_limit, "at the limit");
    write_file(root / "in" / past_limit, "past the limit");

    const auto result = run(root / "out");
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    // The whole text is compared, which also shows that the path of exactly 259 gives no warning
    // and that the folder warnings come first.
    EXPECT_EQ(result.standard_error,
              "vellumary-pack: warning: \"payload/empty\": is an empty folder; the package carries files only, so it "
              "will not exist in the cache\n"
              "vellumary-pack: warning: \"zz-empty\": is an empty folder; the package carries files only, so it will "
              "not exist in the cache\n"
              "vellumary-pack: warning: \"" +
                  past_limit +
                  "\": its cache path would be 260 UTF-16 characters, more "
                  "than 259, in the cache below a typical LOCALAPPDATA (C:\\Users\\<20-character user "
                  "name>\\AppData\\Local\\Vellumary\\Installer\\<package id>\\); an installer that opens it with "
                  "classic-length (MAX_PATH) calls will fail there\n");
    // The long path must still be in the package, as a warning leaves nothing out.
    EXPECT_NE(read_file(root / "out/package.cpp").find(std::string(118, 'b')), std::string::npos);
}

TEST_F(PackTool, RecordListsWhatWasPacked)
{
    const auto result = run(root / "out", {"--out-record", (root / "out/package.json").native()});
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    const std::string record = read_file(root / "out/package.json");
    const std::string source = read_file(root / "out/package.cpp");
    const std::string stream = read_file(root / "out/package.xz");

    EXPECT_NE(record.find("\"tool_version\": \"" VELLUMARY_PACK_VERSION "\""), std::string::npos) << record;
    // The id is taken from the generated source and looked up in the record, so the two outputs
    // are checked against each other.
    const std::string id = generated_package_id(source);
    // An empty id would make the next search look for an empty value, so the test ends here with
    // the source shown.
    ASSERT_FALSE(id.empty()) << source;
    EXPECT_NE(record.find("\"package_id\": \"" + id + "\""), std::string::npos) << record;
    // Size and digest are worked out from the stream file as written, not taken from the generated
    // source.
    EXPECT_NE(record.find("\"stream\": {\"size\": " + std::to_string(stream.size()) + ", \"sha256\": \"" +
                          testing::independent_sha256(stream) + "\"}"),
              std::string::npos)
        << record;
    // Every file with its size and digest, computed apart from the tool.
    for (const char* path :
         {"Vellumary-Installer.exe", "payload/mt4/host.exe", "payload/mt5/host.exe", "payload/licenses/NOTICE.txt"}) {
        const std::string content = read_file(root / "in" / path);
        // The piece ends right after the size, so it leaves open what the record puts next. The
        // digest is looked for separately.
        EXPECT_NE(record.find("{\"path\": \"" + std::string(path) + "\", \"size\": " + std::to_string(content.size())),
                  std::string::npos)
            << path;
        // The two host files share one digest, so this search finds the same text for both; their
        // paths and sizes are told apart by the check before it.
        EXPECT_NE(record.find(testing::independent_sha256(content)), std::string::npos) << path;
    }
}

// The listing a build compares by time: rewritten after every kind of change
// to what packing reads, left alone otherwise.
TEST_F(PackTool, InputListingChangesWithTheContentOnly)
{
    write_file(root / "order.txt", "Vellumary-Installer.exe\npayload/licenses/NOTICE.txt\npayload/mt4/host.exe\n"
                                   "payload/mt5/host.exe\n");
    const fs::path listing = root / "out/input.list";
    // in and order are not const because the last row below points them at another place. The
    // lambda captures by reference and so uses the new paths from then on.
    fs::path in = root / "in";
    fs::path order = root / "order.txt";
    // Runs list-input and returns the listing's text with its modification time, the two things
    // the rows compare.
    const auto list = [&] {
        const auto result = testing::run_pack_tool(
            {"list-input", "--input", in.native(), "--order", order.native(), "--out", listing.native()});
        // The lambda returns a value, and GoogleTest's ASSERT macros work only in functions
        // returning void, so this has to be an EXPECT.
        EXPECT_EQ(result.exit_status, 0) << result.standard_error;
        return std::pair(read_file(listing), fs::last_write_time(listing));
    };
    struct Row {
        std::string name;
        std::function<void()> change;
    };
    // The changes build on each other, so their order matters: the file removed is the one added
    // just before. Once NOTICE.txt is renamed the list file no longer matches the folder, and the
    // listing must still succeed.
    const Row rows[] = {
        {"one byte changed, size and modification time kept",
         [&] {
             // The new text has the same length and the old time is put back, so nothing but
             // reading the bytes can reveal the change.
             const auto time = fs::last_write_time(root / "in/payload/mt4/host.exe");
             write_file(root / "in/payload/mt4/host.exe", "host stand-In");
             fs::last_write_time(root / "in/payload/mt4/host.exe", time);
         }},
        {"file added", [&] { write_file(root / "in/payload/new.txt", "new"); }},
        {"file removed", [&] { fs::remove(root / "in/payload/new.txt"); }},
        {"file renamed",
         [&] { fs::rename(root / "in/payload/licenses/NOTICE.txt", root / "in/payload/licenses/N.txt"); }},
        {"empty folder added", [&] { fs::create_directories(root / "in/payload/nothing"); }},
        {"link added", [&] { fs::create_symlink("nowhere", root / "in/payload/link"); }},
        {"list file changed", [&] { write_file(root / "order.txt", "Vellumary-Installer.exe\n"); }},
    };
    // These hold the listing after the latest change, and each row starts by comparing with them.
    auto [text, time] = list();
    for (const Row& row : rows) {
        // Equal content must leave the file as it is, time included.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // This run follows no change. The pause before it lets a needless rewrite show as a later
        // time, even where file times are coarse.
        const auto [same_text, same_time] = list();
        EXPECT_EQ(same_text, text) << row.name;
        EXPECT_EQ(same_time, time) << row.name;

        row.change();
        // std::tie assigns to the existing text and time, so the next row is compared with this
        // row's result and not with the first listing.
        std::tie(text, time) = list();
        EXPECT_NE(text, same_text) << row.name;
        // A build goes by the time, so new text alone would not be enough to make it pack again.
        EXPECT_NE(time, same_time) << row.name;
    }

    // The same bytes with other times and inodes: a touch, a fresh copy of
    // the folder (as an artefact download gives), a rewritten list file.
    const Row same_content[] = {
        {"every file touched",
         [&] {
             // The walk also meets the dangling link and the folders. is_regular_file is false for
             // them, and setting a time through the dangling link would fail.
             for (const auto& item : fs::recursive_directory_iterator(root / "in"))
                 if (item.is_regular_file())
                     fs::last_write_time(item.path(), fs::last_write_time(item.path()) + std::chrono::hours(1));
         }},
        {"folder copied afresh",
         [&] {
             // copy_symlinks copies the link itself. Without it the copy would follow the link to
             // a target that does not exist and fail.
             fs::copy(root / "in", root / "copy", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
             fs::remove_all(root / "in");
             fs::rename(root / "copy", root / "in");
         }},
        {"list file rewritten", [&] { write_file(root / "order.txt", read_file(root / "order.txt")); }},
        // One build tree serves a folder wherever it lies: a moved folder
        // must not pack again.
        {"folder and list file at another path",
         [&] {
             // The folder is copied under a new parent and keeps its own name, while the listing
             // stays where it was. Equal text therefore means that the listing does not depend on
             // where the input lies.
             fs::create_directories(root / "moved");
             fs::copy(in, root / "moved/in", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
             fs::copy_file(order, root / "moved/order.txt");
             in = root / "moved/in";
             // The paths change after both copies are made, since the copies read from the old
             // ones.
             order = root / "moved/order.txt";
         }},
    };
    // text and time are not updated in this loop, so every row is compared with the listing left
    // by the last real change. One needless rewrite would fail its own row and those after it.
    for (const Row& row : same_content) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        row.change();
        // list() runs after the change here, so an equal time shows that the tool left the file
        // alone and did not just write the same text again.
        const auto [same_text, same_time] = list();
        EXPECT_EQ(same_text, text) << row.name;
        EXPECT_EQ(same_time, time) << row.name;
    }
}

}  // namespace
}  // namespace vellumary::pack
