#pragma once

#include "package/package.hpp"
#include "solid/error.hpp"

#include <span>
#include <string>

namespace vellumary {

enum class RunMode { verification, install };

// Verification when some element, the program name included, is exactly
// "--verify-package"; install otherwise.
[[nodiscard]] RunMode select_run_mode(std::span<const std::wstring> arguments);

// The steps of the chosen mode against the given package; the first failure.
[[nodiscard]] Result<void> run_mode(RunMode mode, const EmbeddedPackage& package, std::span<const std::wstring> arguments);

// The whole run: lowers the thread's priority, reads the command line, runs
// the chosen mode against the embedded package. Returns only on success;
// a failure is reported and ends the process with exit code 1.
void run_bootstrap();

}  // namespace vellumary
