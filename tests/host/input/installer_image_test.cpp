// The installer must be a program every user's Windows can start: a 64-bit
// (x86-64, PE32+) executable image for the GUI or the console, not a DLL, a
// text file or a program for another machine. Each refusal names the
// installer and says what the file is instead.

#include "pack/input/checked_input.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vellumary::pack {
namespace {

namespace fs = std::filesystem;
using testing::pe_file;
using testing::PeShape;
using testing::TempFolder;
using testing::write_file;

std::string shaped(void (*change)(PeShape&))
{
    PeShape shape;
    change(shape);
    return pe_file(shape);
}

// The stand-in cut after its first count bytes.
std::string cut(std::size_t count)
{
    return testing::installer_stand_in().substr(0, count);
}

struct Row {
    std::string name;
    std::string installer;
    std::optional<std::string> is;  // a word of what the refusal says the file is; nullopt: accepted
};

std::vector<Row> rows()
{
    return {
        {"64-bit console program", testing::installer_stand_in(), std::nullopt},
        {"64-bit GUI program", shaped([](PeShape& s) { s.subsystem = 2; }), std::nullopt},
        {"headers past the first 4 KiB", shaped([](PeShape& s) { s.signature_offset = 0x1800; }), std::nullopt},
        {"text file", "@echo off\r\necho installing\r\n", "text file"},
        {"text file in UTF-8", "Installateur \xC3\xA0 venir\n", "text file"},
        {"Linux program",
         std::string("\x7F"
                     "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0",
                     16) +
             std::string(200, '\0'),
         "ELF"},
        {"binary that is no program", std::string("PK\x03\x04\0\0", 6) + std::string(100, '\x01'), "MZ"},
        {"DLL", shaped([](PeShape& s) { s.characteristics |= 0x2000; }), "DLL"},
        {"32-bit DLL", shaped([](PeShape& s) {
             s.machine = 0x014C;
             s.magic = 0x10B;
             s.characteristics |= 0x2000;
         }),
         "DLL"},
        {"32-bit program (PE32)", shaped([](PeShape& s) {
             s.machine = 0x014C;
             s.magic = 0x10B;
         }),
         "32-bit"},
        {"ARM64 program", shaped([](PeShape& s) { s.machine = 0xAA64; }), "ARM64"},
        {"x86 machine with a PE32+ header", shaped([](PeShape& s) { s.machine = 0x014C; }), "32-bit x86"},
        {"unknown machine", shaped([](PeShape& s) { s.machine = 0x5064; }), "0x5064"},
        {"not marked executable", shaped([](PeShape& s) { s.characteristics = 0x0020; }), "executable"},
        {"native subsystem (a driver)", shaped([](PeShape& s) { s.subsystem = 1; }), "subsystem 1"},
        {"EFI application", shaped([](PeShape& s) { s.subsystem = 10; }), "subsystem 10"},
        {"MZ header alone", cut(0x30), "cut short"},
        {"cut inside the COFF header", cut(0x40 + 4 + 10), "cut short"},
        {"cut inside the optional header", cut(0x40 + 24 + 100), "cut short"},
        {"cut inside the section table", cut(0x40 + 24 + 240 + 20), "cut short"},
        {"MZ header pointing past the end",
         [] {
             std::string bytes = cut(0x100);
             bytes[0x3D] = '\x10';  // 0x1040
             return bytes;
         }(),
         "no PE header"},
        {"MZ header pointing at something else",
         [] {
             std::string bytes = testing::installer_stand_in();
             bytes[0x41] = 'X';  // "PX\0\0"
             return bytes;
         }(),
         "no PE header"},
    };
}

TEST(InstallerImage, OnlyA64BitProgramForTheGuiOrConsoleIsAccepted)
{
    for (const Row& row : rows()) {
        TempFolder root;
        write_file(root / "in/Vellumary-Installer.exe", row.installer);
        write_file(root / "in/payload/readme.txt", "readme");
        const InputReport report = examine_input(root / "in", std::nullopt);
        if (!row.is) {
            EXPECT_TRUE(report.lines().empty()) << row.name << ": " << ::testing::PrintToString(report.lines());
            continue;
        }
        ASSERT_EQ(testing::named(report.lines()), std::vector<std::string>{"\"Vellumary-Installer.exe\""}) << row.name;
        EXPECT_THAT(report.lines()[0], ::testing::HasSubstr(*row.is)) << row.name;
    }
}

// A DLL or a text file elsewhere in the package is the maintainer's business.
TEST(InstallerImage, OtherFilesNeedNotBePrograms)
{
    TempFolder root;
    write_file(root / "in/Vellumary-Installer.exe", testing::installer_stand_in());
    write_file(root / "in/lib/runtime.dll", shaped([](PeShape& s) { s.characteristics |= 0x2000; }));
    write_file(root / "in/lib/x86/old.exe", shaped([](PeShape& s) {
                   s.machine = 0x014C;
                   s.magic = 0x10B;
               }));
    write_file(root / "in/tools/setup.cmd", "@echo off\r\n");
    EXPECT_TRUE(examine_input(root / "in", std::nullopt).lines().empty());
}

// An empty installer is refused for being empty, once.
TEST(InstallerImage, AnEmptyInstallerIsRefusedOnceForBeingEmpty)
{
    TempFolder root;
    write_file(root / "in/Vellumary-Installer.exe", "");
    write_file(root / "in/payload/readme.txt", "readme");
    EXPECT_EQ(testing::named(examine_input(root / "in", std::nullopt).lines()),
              std::vector<std::string>{"\"Vellumary-Installer.exe\""});
}

// One maker of stand-ins for the C++ tests, another for the CMake and shell
// fixtures (CMake cannot write a NUL byte): both must give the same bytes,
// or a fixture could pass for a reason the tests never saw.
TEST(InstallerImage, FixtureMakersAgree)
{
    const auto python = testing::find_program("python3");
    ASSERT_TRUE(python) << "python3 is not on PATH";
    TempFolder root;
    for (const std::string& note : std::vector<std::string>{"", "first installer stand-in\n", std::string(700, 'n')}) {
        const fs::path out = root / "stand-in.exe";
        const auto made = testing::run_command(python->native(), {VELLUMARY_STAND_IN_MAKER, out.native(), note});
        ASSERT_EQ(made.exit_status, 0) << made.standard_error;
        EXPECT_EQ(testing::read_file(out), testing::installer_stand_in(note)) << note.size() << "-byte note";
    }
}

}  // namespace
}  // namespace vellumary::pack
