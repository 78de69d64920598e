#pragma once

#include "base/result.hpp"
#include "package/package.hpp"
#include "solid/machine.hpp"

#include <span>
#include <string>

namespace vellumary {

enum class RunMode { verification, install };

// Verification when some element, the program name included, is exactly
// "--verify-package"; install otherwise.
[[nodiscard]] RunMode select_run_mode(std::span<const std::wstring> arguments);

// Install mode against the given package on the given machine: the cache
// root and its links, every cached file in stored order, the walk that
// writes what is missing (only when something is), then the launch. The
// first failure; nothing is undone.
[[nodiscard]] Result<void> run_install(const Machine& machine, const EmbeddedPackage& package,
                                       std::span<const std::wstring> arguments);

// The steps of the chosen mode against the given package; the first failure.
// Verification reads nothing of the machine.
[[nodiscard]] Result<void> run_mode(RunMode mode, const Machine& machine, const EmbeddedPackage& package,
                                    std::span<const std::wstring> arguments);

// The whole run: lowers the thread's priority, reads the command line, runs
// the chosen mode against the embedded package on this machine. Returns only
// on success; a failure is reported and ends the process with exit code 1.
void run_bootstrap();

}  // namespace vellumary
