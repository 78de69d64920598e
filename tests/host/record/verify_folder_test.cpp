// verify-folder end to end, on real folders: a copy of a packed folder
// compared with the package's record after one change each, what is printed
// for every kind of difference and in which order, links never followed,
// and exit status 2 when nothing can be said either way.

#include "pack/packing/pack.hpp"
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

class VerifyFolder : public ::testing::Test {
protected:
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
        fs::remove_all(cache);
        fs::copy(root / "in", cache, fs::copy_options::recursive);
        return cache;
    }

    TempFolder root;
    const fs::path record = root / "out/package.json";
    const fs::path cache = root / "cache";
};

constexpr std::string_view differs_one = "the folder differs from the package: 1 paths\n";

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
             fs::remove(c / "data/b.bin");
             fs::create_symlink("a.bin", c / "data/b.bin");
         },
         "link: \"data/b.bin\"\n" + std::string(differs_one)},
        {"a link to a folder holding the files, not followed",
         [](const fs::path& c) {
             fs::rename(c / "docs", c / "../elsewhere");
             fs::create_symlink("../elsewhere", c / "docs");
         },
         "link: \"docs\"\nmissing: \"docs/notes.txt\"\nthe folder differs from the package: 2 paths\n"},
        {"a folder where a file belongs",
         [](const fs::path& c) {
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
             fs::remove(c / "data/a.bin");
             write_file(c / "data.txt", "x");
             write_file(c / "data-x", "x");
             write_file(c / "Vellumary-Installer.exe", "changed");
         },
         "differs: \"Vellumary-Installer.exe\"\nextra: \"data-x\"\nextra: \"data.txt\"\nmissing: \"data/a.bin\"\n"
         "the folder differs from the package: 4 paths\n"},
    };
    for (const Row& row : rows) {
        fs::remove_all(root / "elsewhere");
        row.change(fresh_cache());
        const auto result = testing::run_pack_tool({"verify-folder", record.native(), cache.native()});
        EXPECT_EQ(result.standard_output, row.expected) << row.name;
        EXPECT_EQ(result.exit_status, row.name.starts_with("the same") ? 0 : 1) << row.name;
        EXPECT_EQ(result.standard_error, "") << row.name;
    }
}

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
    EXPECT_EQ(result.exit_status, 0) << result.standard_output << result.standard_error;
}

// Nothing can be said either way: exit 2, never the 1 of "they differ", with
// one line naming the file on standard error.
TEST_F(VerifyFolder, UnreadablePackageOrFolderExitsTwo)
{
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
    const auto packed = pack_folder(root / "in", std::nullopt);
    ASSERT_TRUE(packed.has_value()) << packed.error().text();
    const std::string image = testing::image_of(*packed);
    const std::string stream(reinterpret_cast<const char*>(packed->stream.data()), packed->stream.size());
    const std::size_t middle = image.find(stream.substr(stream.size() / 2, 32));
    ASSERT_NE(middle, std::string::npos);
    std::string damaged = image;
    damaged[middle] ^= 0x20;
    write_file(root / "whole.exe", image);
    write_file(root / "damaged.exe", damaged);
    fresh_cache();

    const auto whole = testing::run_pack_tool({"verify-folder", (root / "whole.exe").native(), cache.native()});
    EXPECT_EQ(whole.exit_status, 0) << whole.standard_output << whole.standard_error;
    const auto result = testing::run_pack_tool({"verify-folder", (root / "damaged.exe").native(), cache.native()});
    const auto verified = testing::run_pack_tool({"verify", (root / "damaged.exe").native()});
    EXPECT_EQ(result.exit_status, 2) << result.standard_output;
    EXPECT_EQ(result.standard_output, "");
    EXPECT_NE(verified.exit_status, 0);
    EXPECT_EQ(result.standard_error, verified.standard_error);
}

}  // namespace
}  // namespace vellumary::pack
