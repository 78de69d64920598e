#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pack/pack_error.hpp"
#include "pack/payload_layout.hpp"

namespace vellumary::pack {

// The function the generated source defines when none is named.
inline constexpr std::string_view default_function_name = "embedded_package";

// Everything the build step computes for one package.
struct PackedPackage {
    std::vector<PackedEntry> entries;  // manifest, stored order
    std::vector<std::byte> payload;    // decoded payload
    std::string payload_digest;
    std::vector<std::byte> stream;     // the one XZ stream
    std::string stream_digest;
    std::string package_id;
};

// The package made from the files below folder: checked (see
// scan_input_folder and check_input_files), put in stored order (the list
// file's order when order_list is given, otherwise default_order), laid out
// without repeated contents, compressed and hashed. Reads the folder and the
// list file only; refuses with the first fault found.
[[nodiscard]] PackResult<PackedPackage> pack_folder(
    const std::filesystem::path& folder, const std::optional<std::filesystem::path>& order_list);

// The command line of vellumary-pack.
struct PackOptions {
    std::filesystem::path input;
    std::optional<std::filesystem::path> order_list;
    std::string function{default_function_name};
    std::filesystem::path out_source;
    std::filesystem::path out_assembly;
    std::filesystem::path out_stream;
};

// What the command line asks for.
struct PackCommand {
    bool show_usage = false;  // --help: print usage_text and stop
    PackOptions options;
};

// The options of arguments (the program name excluded). Refuses an unknown,
// repeated or value-less option, a missing required one, and a function name
// that is not a C identifier.
[[nodiscard]] PackResult<PackCommand> parse_arguments(std::span<const std::string_view> arguments);

// The text of --help.
[[nodiscard]] std::string_view usage_text() noexcept;

// Packs options.input and writes the three outputs. Each output is written in
// full under a temporary name and renamed into place only once all three are
// written, so a failure leaves no partial output (an earlier build's outputs
// stay as they were).
[[nodiscard]] PackResult<> run_pack(const PackOptions& options);

}  // namespace vellumary::pack
