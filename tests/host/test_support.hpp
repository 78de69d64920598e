#pragma once

// Helpers shared by the host tests of vellumary-pack: a temporary folder per
// test and the Result matchers (the names the Windows tests use too), file
// writing, an independent SHA-256 and XZ decoding, and running the real
// executable.

#include "support/result_matchers.hpp"
#include "support/temp_folder.hpp"

#include <gmock/gmock.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumary::pack::testing {

using vellumary::testing::FailsMentioning;
using vellumary::testing::Succeeded;
using vellumary::testing::TempFolder;

// Writes content to location, creating its folders.
void write_file(const std::filesystem::path& location, std::string_view content);

// The whole content of a file; empty when it cannot be read.
[[nodiscard]] std::string read_file(const std::filesystem::path& location);

// A PE file of a chosen shape, complete enough for every reader of headers:
// MZ header, "PE\0\0", COFF header, a PE32+ optional header (PE32 when
// magic says so) and the section table, each section's bytes after the
// headers at 512-byte alignment. The entry point is the first code section.
struct PeSection {
    std::string name;  // longer than 8 bytes: in the string table, as the GNU tools write it
    std::string bytes;
    std::uint32_t characteristics = 0x60000020;  // code, executable, readable
    bool in_file = true;                         // false: the file holds none of its bytes, as in a debug file
};
struct PeShape {
    std::uint16_t machine = 0x8664;          // x86-64
    std::uint16_t magic = 0x20B;             // PE32+
    std::uint16_t characteristics = 0x0022;  // an executable image, large-address aware
    std::uint16_t subsystem = 3;             // console
    std::uint32_t signature_offset = 0x40;   // where the MZ header says "PE\0\0" is
    std::vector<PeSection> sections{{".text", std::string("\x31\xC0\xC3", 3)}};  // xor eax, eax; ret
    std::string certificate;  // a certificate table after everything else, as signing adds; none when empty
};
[[nodiscard]] std::string pe_file(const PeShape& shape = {});

// The smallest installer the build step accepts: a 64-bit console program
// whose code returns 0, with note after its code so that stand-ins can
// differ. tests/packages/pe_stand_in.py makes the same bytes for the CMake
// and shell fixtures.
[[nodiscard]] std::string installer_stand_in(std::string_view note = {});

// A package folder that passes every check: the installer stand-in and one
// more file, payload/readme.txt.
void make_valid_package(const std::filesystem::path& folder);

// A report's line: the subject quoted, then the problem.
[[nodiscard]] std::string line(std::string_view subject, std::string_view problem);

// What each of a report's lines names: its subject in quotes, with
// "warning: " before a warning's. What a user relies on, where the words
// after it may change.
[[nodiscard]] std::vector<std::string> named(const std::vector<std::string>& lines);

// A PE image whose .rdata holds the package header where the build's linker
// puts it (3.5 KiB in), aligned as the generated assembly aligns it.
[[nodiscard]] std::string bootstrapper_stand_in();

// A debug file as objcopy --only-keep-debug makes it: the image's section
// table, its code and data sections without bytes, the debug sections with.
[[nodiscard]] std::string debug_file_stand_in();

// SHA-256 as lowercase hex through libcrypto's one-shot call: computed apart
// from the tool's own hasher, so wrong wiring there shows.
[[nodiscard]] std::string independent_sha256(std::span<const std::byte> bytes);
[[nodiscard]] std::string independent_sha256(std::string_view bytes);

// The decoding of an XZ stream as the bootstrapper does it: the first stream
// only (no LZMA_CONCATENATED), within the 48 MiB memory limit.
struct DecodedStream {
    std::string payload;
    std::size_t bytes_after_end;  // input left unread after the stream's footer
};
[[nodiscard]] std::optional<DecodedStream> decode_single_stream(std::span<const std::byte> stream);

// What running a program gave.
struct CommandResult {
    int exit_status;  // -1 when it did not end normally
    std::string standard_output;
    std::string standard_error;
};

// Runs program with arguments (no shell), capturing both output streams.
[[nodiscard]] CommandResult run_command(const std::string& program, const std::vector<std::string>& arguments);

// Runs the vellumary-pack executable built with these tests.
[[nodiscard]] CommandResult run_pack_tool(const std::vector<std::string>& arguments);

// The full path of a program found on PATH, or nullopt.
[[nodiscard]] std::optional<std::filesystem::path> find_program(std::string_view name);

std::span<const std::byte> as_byte_span(std::string_view text);

}  // namespace vellumary::pack::testing
