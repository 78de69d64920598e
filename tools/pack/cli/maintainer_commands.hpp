#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace vellumary::pack {

// The commands a release maintainer runs by hand, apart from packing:
//   diff OLD NEW [--json]   what changed between two packages (each a built
//                           bootstrapper or a record); exit 0 the same,
//                           1 they differ, 2 the command line is wrong or a
//                           file is neither
//   check --input DIR [--order LISTFILE]
//                           every refusal and warning packing would give, from
//                           the names, the sizes, the list file and small
//                           pieces of files; exit 0 fine, 1 refused (a line per
//                           problem on standard error, the first refusal last),
//                           2 wrong command line
// Runs the command arguments name (the program name excluded) and returns its
// exit status; nullopt when arguments name none of these. No arguments at
// all print the whole usage on standard error, exit status 2.
[[nodiscard]] std::optional<int> run_maintainer_command(std::span<const std::string_view> arguments);

// The usage lines of these commands, for the tool's --help.
[[nodiscard]] std::string_view maintainer_usage() noexcept;

}  // namespace vellumary::pack
