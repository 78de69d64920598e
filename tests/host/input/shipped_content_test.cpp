// Only what the maintainer means to ship is packed: version-control data is
// refused wherever it lies, files that commonly hold secrets unless the list
// file names them, and the files of a release (a bootstrapper, its record,
// its debug file) always, each recognised by its content, not its name.
// Files a system or an editor leaves behind are packed with a warning.

#include "pack/input/checked_input.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vellumary::pack {
namespace {

namespace fs = std::filesystem;
using testing::bootstrapper_stand_in;
using testing::debug_file_stand_in;
using testing::make_valid_package;
using testing::named;
using testing::pe_file;
using testing::PeShape;
using testing::TempFolder;
using testing::write_file;

const std::string valid_list = "Vellumary-Installer.exe\npayload/readme.txt\n";

std::string lines_text(const InputReport& report)
{
    return ::testing::PrintToString(report.lines());
}

TEST(ShippedContent, VersionControlDataIsRefusedAnywhereInAnyCase)
{
    struct Row {
        std::string name;
        std::string file;  // written below the package folder; ending in "/": an empty folder
        std::string item;  // the item refused
    };
    const Row rows[] = {
        {".git at the top", ".git/HEAD", ".git"},
        {".GIT in upper case", ".GIT/config", ".GIT"},
        {".Svn deep down", "payload/a/b/.Svn/entries", "payload/a/b/.Svn"},
        {".hg in a folder", "payload/.hg/store/data", "payload/.hg"},
        {".hG that is empty", "payload/.hG/", "payload/.hG"},
        {".git file of a submodule", "payload/module/.git", "payload/module/.git"},
    };
    for (const Row& row : rows) {
        TempFolder root;
        make_valid_package(root / "in");
        if (row.file.ends_with('/'))
            fs::create_directories(root / "in" / row.file);
        else
            write_file(root / "in" / row.file, "gitdir: ../../.git/modules/module\n");
        const std::vector<std::string> refused{"\"" + row.item + "\""};
        EXPECT_EQ(named(examine_input(root / "in", std::nullopt).lines()), refused) << row.name;
        // A list file cannot let it in.
        write_file(root / "order.txt", valid_list + row.file + "\n");
        EXPECT_EQ(named(examine_input(root / "in", root / "order.txt").lines()), refused) << row.name << ", listed";
    }
}

// A working copy's data is refused as a whole: nothing inside is walked, so
// its links, special files and empty files add no line of their own.
TEST(ShippedContent, NothingInsideVersionControlDataIsWalked)
{
    TempFolder root;
    make_valid_package(root / "in");
    write_file(root / "in/.git/FETCH_HEAD", "");
    fs::create_directories(root / "in/.git/refs/tags");
    fs::create_symlink("/etc/passwd", root / "in/.git/hooks-link");
    ASSERT_EQ(::mkfifo((root / "in/.git/pipe").c_str(), 0600), 0);
    EXPECT_EQ(named(examine_input(root / "in", std::nullopt).lines()), std::vector<std::string>{"\".git\""});
}

TEST(ShippedContent, LookalikesOfVersionControlNamesAreShipped)
{
    TempFolder root;
    make_valid_package(root / "in");
    for (const char* path : {".gitignore", ".gitattributes", ".github/workflows/build.yml", "git/readme.txt", "svn",
                             "payload/x.git", ".hgignore", ".git2/a", "payload/hg"})
        write_file(root / "in" / path, "x");
    const InputReport report = examine_input(root / "in", std::nullopt);
    EXPECT_TRUE(report.lines().empty()) << lines_text(report);
}

TEST(ShippedContent, SecretFilesAreShippedOnlyWhenTheListFileNamesThem)
{
    for (const char* path : {".env", ".env.production", "config/.ENV.local", "certs/server.pem", "certs/Server.KEY",
                             "signing/codesign.pfx", "signing/codesign.p12", "home/.ssh/id_rsa", "id_dsa",
                             "keys/id_ecdsa", "keys/ID_ED25519", ".npmrc", ".pypirc", ".netrc", "_netrc",
                             ".git-credentials", ".aws/credentials", "gcloud/credentials.json"}) {
        TempFolder root;
        make_valid_package(root / "in");
        write_file(root / "in" / path, "secret\n");
        const std::string secret = std::string("\"").append(path).append("\"");

        const InputReport unlisted = examine_input(root / "in", std::nullopt);
        EXPECT_EQ(named(unlisted.lines()), std::vector<std::string>{secret}) << path << ", no list file";

        write_file(root / "order.txt", valid_list + path + "\n");
        const InputReport listed = examine_input(root / "in", root / "order.txt");
        EXPECT_TRUE(listed.lines().empty()) << path << ", listed: " << lines_text(listed);

        // Left out of a list file, it is refused for that, and the line on
        // secrets says why it may matter.
        write_file(root / "order.txt", valid_list);
        const InputReport left_out = examine_input(root / "in", root / "order.txt");
        EXPECT_EQ(named(left_out.lines()), (std::vector<std::string>{secret, secret}))
            << path << ", left out of the list";
    }
}

TEST(ShippedContent, LookalikesOfSecretNamesAreShipped)
{
    TempFolder root;
    make_valid_package(root / "in");
    for (const char* path :
         {"home/.ssh/id_rsa.pub", "id_ed25519.pub", ".envrc", "env", "environment.txt", "docs/keys.txt", "monkey",
          "payload/key", "payload/pem.txt", "docs/credentials.md", "netrc.example", ".env/bin/python", "npmrc"})
        write_file(root / "in" / path, "x");
    const InputReport report = examine_input(root / "in", std::nullopt);
    EXPECT_TRUE(report.lines().empty()) << lines_text(report);
}

// Left behind by a system or an editor: warned of and packed, and not warned
// of once the list file names it; names only like them pass without a word.
TEST(ShippedContent, FilesLeftBehindAreWarnedOfUnlessTheListFileNamesThem)
{
    for (const char* path : {".DS_Store", "docs/.ds_store", "docs/._readme.txt", "Thumbs.db", "images/THUMBS.DB",
                             "desktop.ini", "docs/Desktop.ini", "docs/readme.txt~", "docs/.readme.txt.swp"}) {
        TempFolder root;
        make_valid_package(root / "in");
        write_file(root / "in" / path, "left behind\n");
        const InputReport unlisted = examine_input(root / "in", std::nullopt);
        EXPECT_FALSE(unlisted.refused()) << path << ": " << lines_text(unlisted);
        ASSERT_EQ(unlisted.warnings().size(), 1U) << path << ": " << lines_text(unlisted);
        EXPECT_TRUE(unlisted.warnings()[0].starts_with(std::string("warning: \"") + path + "\": "))
            << unlisted.warnings()[0];

        write_file(root / "order.txt", valid_list + path + "\n");
        const InputReport listed = examine_input(root / "in", root / "order.txt");
        EXPECT_TRUE(listed.lines().empty()) << path << ", listed: " << lines_text(listed);
    }
    TempFolder root;
    make_valid_package(root / "in");
    for (const char* path :
         {"_DS_Store", "docs/._", "thumbs.dbx", "desktop.ini.txt", "~", "docs/notes.swp", "docs/.swp", "docs/a~b.txt"})
        write_file(root / "in" / path, "x");
    const InputReport report = examine_input(root / "in", std::nullopt);
    EXPECT_TRUE(report.lines().empty()) << lines_text(report);
}

// A name written decomposed (as macOS writes names) is warned of and
// packed; the same name composed, and accents of other scripts, are not.
TEST(ShippedContent, NamesWrittenDecomposedAreWarnedOf)
{
    TempFolder root;
    make_valid_package(root / "in");
    write_file(root / "in" / "docs/cafe\u0301.txt", "x");
    write_file(root / "in" / "docs/caf\u00e9 composed.txt", "x");
    write_file(root / "in" / "docs/\u0646\u0635\u0628\u0654.txt", "x");
    const InputReport report = examine_input(root / "in", std::nullopt);
    EXPECT_FALSE(report.refused()) << lines_text(report);
    ASSERT_EQ(report.warnings().size(), 1U) << lines_text(report);
    EXPECT_TRUE(report.warnings()[0].starts_with("warning: \"docs/cafe\u0301.txt\": is written decomposed (NFD"))
        << report.warnings()[0];
}

// The record a real run of the tool writes.
std::string real_record(const fs::path& root)
{
    make_valid_package(root / "other");
    const auto result =
        testing::run_pack_tool({"--input", (root / "other").native(), "--out-source", (root / "out/p.cpp").native(),
                                "--out-asm", (root / "out/p.S").native(), "--out-stream", (root / "out/p.xz").native(),
                                "--out-record", (root / "out/Setup.exe.package.json").native()});
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    return testing::read_file(root / "out/Setup.exe.package.json");
}

TEST(ShippedContent, ReleaseFilesAreRefusedByTheirContent)
{
    TempFolder scratch;
    const std::string record = real_record(scratch.path());
    ASSERT_FALSE(record.empty());
    struct Row {
        std::string name;
        std::string path;
        std::string content;
    };
    const Row rows[] = {
        {"record beside its release", "old/Setup.exe.package.json", record},
        {"record under another name", "docs/manifest.json", record},
        {"bootstrapper", "old/Setup.exe", bootstrapper_stand_in()},
        {"bootstrapper under another name", "tools/helper.bin", bootstrapper_stand_in()},
        {"debug file beside its release", "old/Setup.exe.debug", debug_file_stand_in()},
        {"debug file under another name", "symbols/setup.sym", debug_file_stand_in()},
        // A release as the installer is refused for that too.
        {"bootstrapper as the installer", "Vellumary-Installer.exe", bootstrapper_stand_in()},
    };
    for (const Row& row : rows) {
        TempFolder root;
        make_valid_package(root / "in");
        write_file(root / "in" / row.path, row.content);
        EXPECT_EQ(named(examine_input(root / "in", std::nullopt).lines()),
                  std::vector<std::string>{"\"" + row.path + "\""})
            << row.name;
    }
}

TEST(ShippedContent, LookalikesOfReleaseFilesAreShipped)
{
    TempFolder root;
    make_valid_package(root / "in");
    write_file(root / "in/app.package.json", "{\n  \"tool\": \"another-packer\",\n  \"version\": 3\n}\n");
    write_file(root / "in/settings.json", "{\"name\": \"x\", \"tool\": \"vellumary-pack\"}\n");
    write_file(root / "in/logging.debug", "level=debug\n");
    PeShape library;
    library.characteristics |= 0x2000;
    library.sections.push_back({".rdata", std::string(0x4000, 'r'), 0x40000040});
    write_file(root / "in/lib/runtime.dll", pe_file(library));
    write_file(root / "in/lib/runtime.dll.debug", pe_file(library));
    const InputReport report = examine_input(root / "in", std::nullopt);
    EXPECT_TRUE(report.lines().empty()) << lines_text(report);
}

}  // namespace
}  // namespace vellumary::pack
