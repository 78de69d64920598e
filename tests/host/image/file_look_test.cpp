// What a file is, from its first bytes: a release's file by its content,
// whatever it is called, and whether it is a program Windows can start. The
// look never follows a link and never waits on a FIFO.

#include "pack/image/file_look.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace vellumary::pack {
namespace {

namespace fs = std::filesystem;
using testing::pe_file;
using testing::PeShape;
using testing::Succeeded;
using testing::TempFolder;
using testing::write_file;

// Each row's content is written under the same name, "file", in a folder of its own, so only the
// bytes can lead to the expected answer. For a record, the rows show that spacing doesn't matter
// but that "tool" must be the first key and hold this tool's name.
TEST(FileLook, TellsAReleasesFilesByTheirContent)
{
    using Release = FileLook::Release;
    // The flag is or-ed in, which keeps the default characteristics of PeShape. This shape must
    // come out as neither a release's file nor a program, although it is a well-formed PE with a
    // read-only data section.
    PeShape library;
    library.characteristics |= 0x2000;
    library.sections.push_back({".rdata", std::string(0x4000, 'r'), 0x40000040});
    // The certificate is 64 filler bytes and still has to count as signed: the look reports that a
    // certificate is there, not that it verifies.
    PeShape signed_program;
    signed_program.certificate = std::string(64, 'c');
    struct Row {
        std::string name;
        std::string content;
        Release release;
        bool program;
        bool is_signed = false;
    };
    const Row rows[] = {
        {"a record", "{\n  \"tool\": \"vellumary-pack\",\n  \"tool_version\": \"0.1.0\"\n}\n", Release::record, false},
        {"a record written tightly", "{\"tool\":\"vellumary-pack\"}", Release::record, false},
        {"another tool's JSON", "{\n  \"tool\": \"another-packer\"\n}\n", Release::none, false},
        {"JSON naming the tool second", "{\"name\": \"x\", \"tool\": \"vellumary-pack\"}\n", Release::none, false},
        {"a bootstrapper", testing::bootstrapper_stand_in(), Release::bootstrapper, true},
        {"a debug file", testing::debug_file_stand_in(), Release::debug_file, true},
        {"a DLL with read-only data", pe_file(library), Release::none, false},
        {"a program", testing::installer_stand_in(), Release::none, true},
        {"a signed program", pe_file(signed_program), Release::none, true, true},
        {"text", "level=debug\n", Release::none, false},
        {"nothing", "", Release::none, false},
    };
    for (const Row& row : rows) {
        const TempFolder folder;
        write_file(folder / "file", row.content);
        const auto look = look_at_file(folder / "file");
        ASSERT_THAT(look, Succeeded()) << row.name;
        EXPECT_EQ(look->release, row.release) << row.name;
        // not_a_program holds the reason when the file can't be started and is empty for a
        // program, hence the negation.
        EXPECT_EQ(!look->not_a_program, row.program) << row.name << ": " << look->not_a_program.value_or("");
        EXPECT_EQ(look->is_signed, row.is_signed) << row.name;
    }
}

TEST(FileLook, RefusesWhatIsNoRegularFileNamingIt)
{
    // The link's target is a real record, so a look that followed the link would succeed and fail
    // the test. The pipe has no writer, so a plain blocking open for reading would hang here.
    // "missing" is never created.
    const TempFolder folder;
    write_file(folder / "record.json", "{\"tool\": \"vellumary-pack\"}");
    fs::create_symlink("record.json", folder / "link");
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    fs::create_directory(folder / "folder");
    for (const char* name : {"link", "pipe", "folder", "missing"}) {
        const auto look = look_at_file(folder / name);
        ASSERT_FALSE(look) << name;
        EXPECT_TRUE(look.error().text().starts_with("\"" + (folder / name).native() + "\": ")) << look.error().text();
    }
}

}  // namespace
}  // namespace vellumary::pack
