// The generated texts. The byte-exact reading of the generated source by a
// real compiler is in embedded_package_test.cpp.

#include "pack/packing/generated_files.hpp"
#include "pack/packing/pack.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vellumary::pack {
namespace {

namespace fs = std::filesystem;
using testing::Succeeded;
using testing::TempFolder;

// Bytes that could be misread come out as octal escapes of exactly three digits. An octal escape
// ends after its third digit, so the bytes C3 A9 31 become \303\2511 and the last 1 stays a
// character of its own.
TEST(GeneratedFiles, CppStringLiteralsArePlainAsciiAndCannotRunTogether)
{
    struct Row {
        // The row with a NUL gives its length, 12 = 3+1+3+1+3+1, since a view made from the bare
        // literal would end at the NUL.
        std::string_view bytes;
        std::string_view literal;
    };
    // The quote (042) and the backslash (134) are expected in octal as well, not as two-character
    // escapes. Both question marks are escaped, so no pair of them can begin a trigraph.
    const Row rows[] = {
        {"payload/mt4/Vellumary Expert v1.0.1.ex4", "\"payload/mt4/Vellumary Expert v1.0.1.ex4\""},
        // A hex escape here would read "\xa91" as one character.
        {"\xC3\xA9"
         "1/a",
         "\"\\303\\2511/a\""},
        {"quote\" back\\slash", "\"quote\\042 back\\134slash\""},
        {"?\?=", "\"\\077\\077=\""},
        {std::string_view("nul\0tab\tdel\x7F", 12), "\"nul\\000tab\\011del\\177\""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(cpp_string_literal(row.bytes), row.literal) << row.literal;
}

// The name becomes part of a C++ function and of an assembler symbol, so it must have a form that
// both accept. Empty names, a leading digit, punctuation, spaces and non-ASCII letters are
// refused.
TEST(GeneratedFiles, FunctionNamesMustBeCIdentifiers)
{
    struct Row {
        std::string_view name;
        bool valid;
    };
    const Row rows[] = {
        {"embedded_package", true}, {"_fixture2", true}, {"Package", true},      {"", false},    {"2nd", false},
        {"has-dash", false},        {"ns::name", false}, {"caf\xC3\xA9", false}, {"a b", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(is_c_identifier(row.name), row.valid) << row.name;
}

TEST(GeneratedFiles, SourceNamesTheFunctionAndItsStreamSymbol)
{
    // The package is filled by hand and nothing is compressed. The stream's length of 60 is the
    // number that must come back in the generated span.
    PackedPackage package;
    package.entries = {{"Vellumary-Installer.exe", std::string(64, 'a'), 0, 3}};
    package.payload = std::vector<std::byte>(3);
    package.stream = std::vector<std::byte>(60);
    package.payload_digest = std::string(64, 'b');
    package.stream_digest = std::string(64, 'c');
    package.package_id = std::string(64, 'd');

    const std::string source = generated_source(package, "second_package");
    for (std::string_view piece : {
             std::string_view("#include \"package/package.hpp\""),
             std::string_view("extern \"C\" const std::byte vellumary_stream_second_package[];"),
             std::string_view("const EmbeddedPackage& second_package() noexcept;"),
             std::string_view("std::span<const std::byte>(vellumary_stream_second_package, 60)"),
             std::string_view("const vellumary::EmbeddedPackage& vellumary::second_package() noexcept"),
         })
        EXPECT_NE(source.find(piece), std::string::npos) << piece;
    // Newline is the one control character allowed, so a tab or a carriage return in the source
    // fails here.
    EXPECT_TRUE(std::ranges::all_of(source, [](char c) { return c == '\n' || (c >= 0x20 && c < 0x7F); }));
}

// The assembler must read the stream's path back exactly, whatever it holds.
TEST(GeneratedFiles, AssemblerFindsStreamAtAnAwkwardPath)
{
    const auto assembler = testing::find_program("x86_64-w64-mingw32-as");
    const auto objcopy = testing::find_program("x86_64-w64-mingw32-objcopy");
    const auto preprocessor = testing::find_program("x86_64-w64-mingw32-cpp");
    if (!assembler || !objcopy || !preprocessor)
        GTEST_SKIP() << "the mingw-w64 binutils are not installed";

    TempFolder root;
    // Spaces, quotes, backslashes, $ and # can mean something to the preprocessor or the
    // assembler, and é adds two bytes outside ASCII. The name has to survive both programs.
    const fs::path stream = root / "sp ace \"quote\" back\\slash $dollar #hash 'tick' \xC3\xA9/stream.xz";
    const std::string stream_bytes = "stand-in stream bytes \x01\x02\x03";
    testing::write_file(stream, stream_bytes);
    // Just the length of this stream matters, 22 + 3 = 25 bytes. Its bytes are zeros, so the text
    // found in the section below can have come from the file alone.
    PackedPackage package;
    package.entries = {{"Vellumary-Installer.exe", std::string(64, 'a'), 0, 3}};
    package.stream = std::vector<std::byte>(stream_bytes.size());
    testing::write_file(root / "package.S", generated_assembly(package, "embedded_package", stream));

    // The .S goes through the C preprocessor first, as the compiler driver does.
    ASSERT_EQ(testing::run_command(preprocessor->native(),
                                   {"-P", (root / "package.S").native(), "-o", (root / "package.s").native()})
                  .exit_status,
              0);
    const auto assembled =
        testing::run_command(assembler->native(), {(root / "package.s").native(), "-o", (root / "package.o").native()});
    ASSERT_EQ(assembled.exit_status, 0) << assembled.standard_error;
    // A raw dump of .rdata alone puts the section's first byte at offset 0 of the file, so the
    // offsets below count from the start of the header.
    ASSERT_EQ(testing::run_command(objcopy->native(), {"-O", "binary", "--only-section=.rdata",
                                                       (root / "package.o").native(), (root / "rdata.bin").native()})
                  .exit_status,
              0);
    // The header, then the stream; the section is padded to its 16-byte alignment.
    const std::string section = testing::read_file(root / "rdata.bin");
    // This has to stop the test, because substr(64) throws on a section shorter than 64 bytes.
    // Here 64 + 25 = 89 bytes are needed, and padding to 16 makes 96.
    ASSERT_GE(section.size(), 64 + stream_bytes.size());
    EXPECT_EQ(section.substr(0, 16), "\x89VLMY-PACKAGE\r\n\x1A");
    EXPECT_EQ(section.substr(64, stream_bytes.size()), stream_bytes);
    // The search starts at byte 89, just past the stream. It also gives npos when nothing follows
    // the stream, so a length that needs no padding would pass too.
    EXPECT_EQ(section.find_first_not_of('\0', 64 + stream_bytes.size()), std::string::npos);
}

}  // namespace
}  // namespace vellumary::pack
