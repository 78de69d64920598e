#pragma once

// What vellumary-pack does for each command, one function per command, and
// the exit status it ends with: 0 done (diff, verify-folder: the same),
// exit_refused when an action fails (one line on standard error),
// exit_differ when diff or verify-folder finds a difference, exit_usage when
// the command line is wrong, or when diff or verify-folder cannot read what
// they compare (an image that fails verify too): a script must tell that
// apart from "they differ".

#include "pack/cli/command_line.hpp"
#include "pack/common/pack_error.hpp"

namespace vellumary::pack {

inline constexpr int exit_refused = 1;
inline constexpr int exit_differ = 1;
inline constexpr int exit_usage = 2;

// Each carries out its command, printing what it shows on standard output
// and its warnings or refusal on standard error. Each returns the exit status.
[[nodiscard]] int run(const PackCommand& command);
[[nodiscard]] int run(const InspectCommand& command);
[[nodiscard]] int run(const VerifyCommand& command);
[[nodiscard]] int run(const ListInputCommand& command);
[[nodiscard]] int run(const DiffCommand& command);
[[nodiscard]] int run(const CheckCommand& command);
[[nodiscard]] int run(const VerifyFolderCommand& command);
[[nodiscard]] int run(const PlaceReleaseCommand& command);
[[nodiscard]] int run(const HelpCommand& command);
[[nodiscard]] int run(const VersionCommand& command);

// Prints a command line's refusal and the hint to --help on standard error.
// Returns exit_usage.
[[nodiscard]] int refuse_command_line(const Failure& failure);

}  // namespace vellumary::pack
