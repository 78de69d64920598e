// verify-folder end to end, on real folders: a copy of a packed folder
// compared with the package's record after one change each, what is printed
// for every kind of difference and in which order, links never followed,
// and exit status 2 when nothing can be said either way.

#include "pack/packing/pack.hpp"
#include "pack/record/package_record.hpp"
#include "release_fixture.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

// Runs the pack tool as a separate process and compares its exit status and both output streams
// with what each situation calls for. SetUp packs a four-file folder and keeps its record;
// fresh_cache then copies that folder, so an untouched copy matches the record exactly. Tests
// change the copy, or lay out folders of their own, and pass record and folder to verify-folder.
// Exit status 0 means the folder holds the package, 1 that it differs, with the report on standard
// output, and 2 that no answer is possible, with one line on standard error.
class VerifyFolder : public ::testing::Test {
protected:
    // Packs through the command line, so the record the tests read is one the tool itself wrote.
    // The ASSERT ends the set-up when packing fails, and the test body is then not run.
    void SetUp() override
    {
        write_file(root / "in/Vellumary-Installer.exe",
                   testing::installer_stand_in("installer " + std::string(2000, 'i')));
        write_file(root / "in/data/a.bin", std::string(5000, 'a'));
        write_file(root / "in/data/b.bin", std::string(5000, 'a'));  // the same content, stored once
        write_file(root / "in/docs/notes.txt", "notes");
        const auto packed =
            testing::run_pack_tool({"--input", (root / "in").native(), "--out-source", (root / "out/p.cpp").native(),
                                    "--out-asm", (root / "out/p.S").native(), "--out-stream",
                                    (root / "out/p.xz").native(), "--out-record", record.native()});
        ASSERT_EQ(packed.exit_status, 0) << packed.standard_error;
    }

    // A fresh copy of the packed folder, as a cache would hold it.
    fs::path fresh_cache() const
    {
        // The old copy goes first, so a file that an earlier row added cannot survive into the
        // next one.
        fs::remove_all(cache);
        fs::copy(root / "in", cache, fs::copy_options::recursive);
        return cache;
    }

    // Must stay declared before record and cache: members are initialised in this order, and both
    // paths are built from root.
    TempFolder root;
    const fs::path record = root / "out/package.json";
    const fs::path cache = root / "cache";
};

// The closing line for exactly one path, in the singular. Rows with more paths write out their own
// count.
constexpr std::string_view differs_one = "the folder differs from the package: 1 path\n";

// Each row changes one fresh copy and gives the complete expected output, so an additional or
// reordered line fails as well.
TEST_F(VerifyFolder, NamesEveryDifferingPathAndExitsOneOrZero)
{
    struct Row {
        std::string name;
        std::function<void(const fs::path&)> change;
        std::string expected;
    };
    const Row rows[] = {
        {"the same files", [](const fs::path&) {}, "the folder holds the package: 4 files\n"},
        {"the same files and an empty folder", [](const fs::path& c) { fs::create_directories(c / "logs/old"); },
         "the folder holds the package: 4 files\n"},
        {"a file missing", [](const fs::path& c) { fs::remove(c / "docs/notes.txt"); },
         "missing: \"docs/notes.txt\"\n" + std::string(differs_one)},
        {"a file extra", [](const fs::path& c) { write_file(c / "docs/settings.ini", "written later"); },
         "extra: \"docs/settings.ini\"\n" + std::string(differs_one)},
        {"changed content of the same size", [](const fs::path& c) { write_file(c / "docs/notes.txt", "NOTES"); },
         "differs: \"docs/notes.txt\"\n" + std::string(differs_one)},
        {"another size", [](const fs::path& c) { write_file(c / "data/b.bin", std::string(4999, 'a')); },
         "differs: \"data/b.bin\"\n" + std::string(differs_one)},
        {"a link to identical content",
         [](const fs::path& c) {
             // The link's target is relative to data/ and holds the same 5000 bytes. A comparison
             // that followed links would find nothing wrong.
             fs::remove(c / "data/b.bin");
             fs::create_symlink("a.bin", c / "data/b.bin");
         },
         "link: \"data/b.bin\"\n" + std::string(differs_one)},
        {"a link to a folder holding the files, not followed",
         [](const fs::path& c) {
             // The files stay reachable through the link, yet the link is reported and the file
             // behind it counts as missing, which makes two paths.
             fs::rename(c / "docs", c / "../elsewhere");
             fs::create_symlink("../elsewhere", c / "docs");
         },
         "link: \"docs\"\nmissing: \"docs/notes.txt\"\nthe folder differs from the package: 2 paths\n"},
        {"a folder where a file belongs",
         [](const fs::path& c) {
             // The recorded path now names a folder. It is reported once, as not a regular file
             // and not also as missing, and the file inside it is reported separately as extra.
             fs::remove(c / "docs/notes.txt");
             write_file(c / "docs/notes.txt/inside", "x");
         },
         "not a regular file: \"docs/notes.txt\"\nextra: \"docs/notes.txt/inside\"\n"
         "the folder differs from the package: 2 paths\n"},
        {"a pipe", [](const fs::path& c) { ASSERT_EQ(::mkfifo((c / "data/pipe").c_str(), 0600), 0); },
         "not a regular file: \"data/pipe\"\n" + std::string(differs_one)},
        // "data-x" < "data.txt" < "data/a.bin" bytewise, though the walk
        // meets the folder "data" first.
        {"several, in bytewise order of path",
         [](const fs::path& c) {
             // The changed installer comes first because 'V' (0x56) is less than 'd' (0x64)
             // bytewise; an order that ignored case would put it last.
             fs::remove(c / "data/a.bin");
             write_file(c / "data.txt", "x");
             write_file(c / "data-x", "x");
             write_file(c / "Vellumary-Installer.exe", "changed");
         },
         "differs: \"Vellumary-Installer.exe\"\nextra: \"data-x\"\nextra: \"data.txt\"\nmissing: \"data/a.bin\"\n"
         "the folder differs from the package: 4 paths\n"},
    };
    for (const Row& row : rows) {
        // The row that links docs moves the real folder here, outside the cache, where fresh_cache
        // does not clean up.
        fs::remove_all(root / "elsewhere");
        row.change(fresh_cache());
        const auto result = testing::run_pack_tool({"verify-folder", record.native(), cache.native()});
        EXPECT_EQ(result.standard_output, row.expected) << row.name;
        // The expected status is taken from the row's name, so a row that should exit 0 must have
        // a name starting with "the same".
        EXPECT_EQ(result.exit_status, row.name.starts_with("the same") ? 0 : 1) << row.name;
        EXPECT_EQ(result.standard_error, "") << row.name;
    }
}

// With a trailing slash, path lookup resolves the link before the folder is examined, so that
// spelling could slip past a plain link check. Both spellings must give the same report, which
// repeats the path as it was given.
TEST_F(VerifyFolder, TheFolderItselfALinkIsNotFollowed)
{
    fs::create_symlink(fresh_cache(), root / "link");
    for (const fs::path& given : {root / "link", root / "link/"}) {
        const auto result = testing::run_pack_tool({"verify-folder", record.native(), given.native()});
        EXPECT_EQ(result.exit_status, 1) << given;
        EXPECT_EQ(result.standard_output, "link: \"" + given.native() + "\"\n" + std::string(differs_one)) << given;
    }
    // The folder it points to, given itself, holds the package.
    const auto result = testing::run_pack_tool({"verify-folder", record.native(), (cache.native() + "/")});
    // The slash alone is no reason for refusal: a real folder given with one still passes.
    EXPECT_EQ(result.exit_status, 0) << result.standard_output << result.standard_error;
}

// A folder that is not this package's cache but lies where caches lie
// (LOCALAPPDATA/Vellumary/Installer/<package id>/): the report is kept, and
// its last line says what the folder looks like, naming the folder to give
// or both ids. Folders that are merely different get no such line.
TEST_F(VerifyFolder, SaysWhenTheFolderIsTheCachesParentOrAnotherPackagesCache)
{
    const auto read = read_package_record(record);
    ASSERT_TRUE(read.has_value()) << read.error().text();
    const std::string id = read->package_id;
    // Must be shaped like an id and differ from the real one. The second choice covers the case
    // where the package's id is itself 64 times 'a'.
    const std::string other = id == std::string(64, 'a') ? std::string(64, 'b') : std::string(64, 'a');
    // Only the parent is created beforehand; the recursive copy makes the last folder itself.
    const auto cache_at = [&](const fs::path& where) {
        fs::create_directories(where.parent_path());
        fs::copy(root / "in", where, fs::copy_options::recursive);
    };
    // Splits on newlines without adding an empty line at the end: "a\nb\n" gives two lines. Text
    // after the last newline is kept as a line too, since substr shortens an overlong count to
    // what is left.
    const auto lines_of = [](const std::string& text) {
        std::vector<std::string> lines;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\n', at);
            lines.push_back(text.substr(at, end - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    };
    struct Row {
        std::string name;
        fs::path given;
        std::vector<std::string> said;  // what the last line holds; none: the closing line is the last
    };
    cache_at(root / "parent/Installer" / id);
    cache_at(root / "parent/Installer" / other);
    cache_at(root / "others/Installer" / other);
    // A second id-shaped name, so this parent holds two caches and neither belongs to the package.
    cache_at(root / "others/Installer" / (other.substr(0, 63) + "c"));
    cache_at(root / "version" / other);
    // All these folders start as exact copies of the packed files. Without a change this one would
    // hold the package and exit 0, whatever its name.
    write_file(root / "version" / other / "docs/notes.txt", "older notes");
    cache_at(root / "own" / id);
    // The folder's name is the right id, so the missing file is an ordinary difference and earns
    // no additional line.
    fs::remove(root / "own" / id / "docs/notes.txt");
    cache_at(root / "not-ids/Installer/logs");
    // One digit short of an id, so the name must not be taken for another package's. The added
    // settings file makes the folder differ.
    cache_at(root / "short" / id.substr(1));
    write_file(root / "short" / id.substr(1) / "settings.ini", "written later");
    // The given paths also vary in spelling, with trailing slashes, "/." and "..", because what
    // the folder is called must be recognised even when the path does not end in that name.
    const Row rows[] = {
        {"the caches' parent, this package's cache in it",
         root / "parent/Installer",
         {"one level down", (root / "parent/Installer" / id).native()}},
        {"the caches' parent given with a slash",
         fs::path((root / "parent/Installer/").native() + "/"),
         {"one level down", id}},
        {"another package's cache", root / "version" / other, {other, id, "another package's cache"}},
        {"another package's cache given as its \"/.\"", root / "version" / other / ".", {other, id}},
        {"the caches' parent of another package",
         root / "others/Installer/../Installer",
         {other, id, "folder of the caches"}},
        {"this package's cache, one file missing", root / "own" / id, {}},
        {"a parent of folders not named as ids", root / "not-ids/Installer", {}},
        {"a folder named 63 digits of the id", root / "short" / id.substr(1), {}},
    };
    for (const Row& row : rows) {
        const auto result = testing::run_pack_tool({"verify-folder", record.native(), row.given.native()});
        EXPECT_EQ(result.exit_status, 1) << row.name << ": " << result.standard_output;
        const std::vector<std::string> lines = lines_of(result.standard_output);
        ASSERT_GE(lines.size(), 2U) << row.name << ": " << result.standard_output;
        const std::string& last = lines.back();
        // With nothing to be said, the count has to be the very last line.
        if (row.said.empty()) {
            EXPECT_TRUE(last.starts_with("the folder differs from the package: ")) << row.name << ": " << last;
            continue;
        }
        // The parts are looked for separately, so the wording and order of the line may change as
        // long as it names them.
        for (const std::string& part : row.said)
            EXPECT_NE(last.find(part), std::string::npos) << row.name << ": " << part << " not in " << last;
        // The report stays whole above it: the differing paths, then their count.
        const std::size_t paths = lines.size() - 2;
        EXPECT_EQ(lines[lines.size() - 2],
                  "the folder differs from the package: " + std::to_string(paths) + (paths == 1 ? " path" : " paths"))
            << row.name << ": " << result.standard_output;
    }
}

// Nothing can be said either way: exit 2, never the 1 of "they differ", with
// one line naming the file on standard error.
TEST_F(VerifyFolder, UnreadablePackageOrFolderExitsTwo)
{
    // The rows with a bad package need a folder that would otherwise match.
    fresh_cache();
    write_file(root / "broken.json", "{\"tool\": ");
    write_file(root / "other.txt", "hello");
    write_file(root / "a-file", "not a folder");
    struct Row {
        std::string name;
        fs::path package;
        fs::path folder;
        fs::path named;  // the file the refusal names
    };
    const Row rows[] = {
        {"package missing", root / "nothing.exe", cache, root / "nothing.exe"},
        {"package not JSON", root / "broken.json", cache, root / "broken.json"},
        {"package neither image nor record", root / "other.txt", cache, root / "other.txt"},
        {"folder missing", record, root / "nowhere", root / "nowhere"},
        {"folder a file", record, root / "a-file", root / "a-file"},
    };
    for (const Row& row : rows) {
        const auto result = testing::run_pack_tool({"verify-folder", row.package.native(), row.folder.native()});
        EXPECT_EQ(result.exit_status, 2) << row.name;
        // Standard output stays empty, so a script reading the report cannot mistake a refusal for
        // a list of differences.
        EXPECT_EQ(result.standard_output, "") << row.name;
        EXPECT_TRUE(result.standard_error.starts_with("vellumary-pack: " + testing::line(row.named.native(), "")))
            << row.name << ": " << result.standard_error;
        EXPECT_EQ(std::ranges::count(result.standard_error, '\n'), 1) << row.name << ": " << result.standard_error;
    }
}

// The image is proven before its manifest is trusted: a changed stream byte
// leaves the manifest matching the folder, and must still not read as the
// same package.
TEST_F(VerifyFolder, ADamagedImageIsRefusedEvenWhenItsManifestMatches)
{
    // Packed in this process rather than by the tool, because the stream's bytes are needed to
    // find them inside the image.
    const auto packed = pack_folder(root / "in", std::nullopt);
    ASSERT_TRUE(packed.has_value()) << packed.error().text();
    const std::string image = testing::image_of(*packed);
    const std::string stream(reinterpret_cast<const char*>(packed->stream.data()), packed->stream.size());
    // Looks for 32 bytes from the middle of the stream, so the byte changed below belongs to the
    // stream and not to the manifest.
    const std::size_t middle = image.find(stream.substr(stream.size() / 2, 32));
    ASSERT_NE(middle, std::string::npos);
    std::string damaged = image;
    // Flipping one bit changes the byte whatever its value, and the image keeps its length.
    damaged[middle] ^= 0x20;
    write_file(root / "whole.exe", image);
    write_file(root / "damaged.exe", damaged);
    fresh_cache();

    // The undamaged image passes against the same folder, so the refusal below comes from the one
    // changed byte.
    const auto whole = testing::run_pack_tool({"verify-folder", (root / "whole.exe").native(), cache.native()});
    EXPECT_EQ(whole.exit_status, 0) << whole.standard_output << whole.standard_error;
    const auto result = testing::run_pack_tool({"verify-folder", (root / "damaged.exe").native(), cache.native()});
    const auto verified = testing::run_pack_tool({"verify", (root / "damaged.exe").native()});
    EXPECT_EQ(result.exit_status, 2) << result.standard_output;
    EXPECT_EQ(result.standard_output, "");
    EXPECT_NE(verified.exit_status, 0);
    // Both commands must refuse with the same text, so verify-folder reports the damage exactly as
    // verify does.
    EXPECT_EQ(result.standard_error, verified.standard_error);
}

}  // namespace
}  // namespace vellumary::pack
