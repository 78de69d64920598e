#pragma once

#include "pack/pack_error.hpp"
#include "pack/payload_layout.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumary::pack {

// The version of this tool, which every package it makes records.
inline constexpr std::string_view tool_version = VELLUMARY_PACK_VERSION;

// The function the generated source defines when none is named.
inline constexpr std::string_view default_function_name = "embedded_package";

// Everything the build step computes for one package.
struct PackedPackage {
    std::vector<PackedEntry> entries;  // manifest, stored order
    std::vector<std::byte> payload;    // decoded payload
    std::string payload_digest;
    std::vector<std::byte> stream;  // the one XZ stream
    std::string stream_digest;
    std::string package_id;
    std::vector<std::string> warnings;  // one line each, for the person running the build
};

// The package made from the files below folder: checked (see
// scan_input_folder and check_input_files), put in stored order (the list
// file's order when order_list is given, otherwise default_order), laid out
// without repeated contents, compressed and hashed. Reads the folder and the
// list file only; refuses with the first fault found. Warns, without
// refusing, of folders that hold no file (the package cannot carry them) and
// of paths too long for classic-length calls once in the cache (see
// typical_cache_path_length).
// progress, when given, hears now and then how much of the payload has been
// compressed (done of total bytes).
using PackProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;
[[nodiscard]] Result<PackedPackage> pack_folder(const std::filesystem::path& folder,
                                                const std::optional<std::filesystem::path>& order_list,
                                                const PackProgress& progress = {});

// The command line of vellumary-pack.
struct PackOptions {
    std::filesystem::path input;
    std::optional<std::filesystem::path> order_list;
    std::string function{default_function_name};
    std::filesystem::path out_source;
    std::filesystem::path out_assembly;
    std::filesystem::path out_stream;
    std::optional<std::filesystem::path> out_record;  // the JSON record of what was packed
};

enum class PackAction {
    pack,          // the options above
    show_usage,    // --help: print usage_text and stop
    show_version,  // --version
    inspect,       // inspect IMAGE [--json]
    verify,        // verify IMAGE
    list_input,    // list-input --input DIR [--order LISTFILE] --out LISTING
};

// What the command line asks for.
struct PackCommand {
    PackAction action = PackAction::pack;
    PackOptions options;                // pack; list_input uses input and order_list
    std::filesystem::path image;        // inspect, verify
    bool json = false;                  // inspect --json
    std::filesystem::path out_listing;  // list_input
};

// The command of arguments (the program name excluded). Refuses an unknown,
// repeated or value-less option, a missing required one, a function name
// that is not a C identifier or is a C++ keyword, and an inspect or verify
// that does not name exactly one file.
[[nodiscard]] Result<PackCommand> parse_arguments(std::span<const std::string_view> arguments);

// The text of --help.
[[nodiscard]] std::string_view usage_text() noexcept;

// The text of --version.
[[nodiscard]] std::string version_text();

// Packs options.input and writes the three outputs (four with the record).
// Each output is written in full under a temporary name and renamed into
// place only once all are written, so a failure leaves no partial output (an
// earlier build's outputs stay as they were). Returns the warnings to show.
// progress_line, when given, receives a line every progress_interval while
// the payload is compressed, once that takes longer than one interval.
[[nodiscard]] Result<std::vector<std::string>>
run_pack(const PackOptions& options, const std::function<void(std::string_view)>& progress_line = {});

inline constexpr std::chrono::milliseconds progress_interval{3000};

}  // namespace vellumary::pack
