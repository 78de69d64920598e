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
