#pragma once

// The place-release command, parsed here until it joins the tool's one
// command-line parser:
//   place-release --image FILE --record FILE --debug FILE --output FILE
//   place-release --check-only --output FILE
//   place-release --finish --output FILE
// Exit status 0 placed (checked, finished), 1 refused or failed (one line on
// standard error naming the cause), 2 the command line is wrong.

#include <optional>
#include <span>
#include <string_view>

namespace vellumary::pack {

// The exit status of the command arguments name (the program name
// excluded); nullopt when they name another command.
[[nodiscard]] std::optional<int> run_place_release_command(std::span<const std::string_view> arguments);

// Its usage lines, for the tool's --help.
[[nodiscard]] std::string_view place_release_usage() noexcept;

}  // namespace vellumary::pack
