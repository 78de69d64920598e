#pragma once

// The command line of vellumary-pack: its actions, its options and the text
// of --help. Parsing reads the arguments only; nothing here touches a file.

#include "pack/common/pack_error.hpp"
#include "pack/packing/pack.hpp"

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace vellumary::pack {

enum class PackAction {
    pack,          // build a package: PackOptions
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

}  // namespace vellumary::pack
