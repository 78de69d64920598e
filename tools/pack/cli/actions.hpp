#pragma once

// What vellumary-pack does for each command, and the exit status it ends
// with: 0 done, exit_refused when an action fails (one line on standard
// error), exit_usage when the command line is wrong.

#include "pack/cli/command_line.hpp"
#include "pack/common/pack_error.hpp"

namespace vellumary::pack {

inline constexpr int exit_refused = 1;
inline constexpr int exit_usage = 2;

// Carries out command, printing what it shows on standard output and its
// warnings or refusal on standard error. Returns the exit status.
[[nodiscard]] int run_command(const PackCommand& command);

// Prints a command line's refusal and the hint to --help on standard error.
// Returns exit_usage.
[[nodiscard]] int refuse_command_line(const Failure& failure);

}  // namespace vellumary::pack
