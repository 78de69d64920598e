#pragma once

#include "solid/command_line_rules.hpp"

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumary {

// Selects verification mode; also a console flag.
inline constexpr std::string_view verify_package_option = "--verify-package";

// The installer's own options: their presence makes the launch wait.
inline constexpr std::array<std::string_view, 4> tool_flags = {"--scan-json", "--render-dir", "--update-target",
                                                               "--package-info"};

// Any of these sends a failure to standard error instead of a message box.
inline constexpr std::array<std::string_view, 5> console_flags = {"--verify-package", "--scan-json", "--render-dir",
                                                                  "--update-target", "--package-info"};

// True when some element, the program name included, is exactly the option:
// same length, same bytes of its UTF-8 form. An element that is not
// well-formed UTF-16 equals no option.
[[nodiscard]] bool has_option(std::span<const std::wstring> arguments, std::string_view option);

// True when any of the options is present.
[[nodiscard]] bool has_any_option(std::span<const std::wstring> arguments, std::span<const std::string_view> options);

// The process's own command line, split once (GetCommandLineW). An empty
// line gives the program's own path, as the system's splitter does.
[[nodiscard]] std::vector<std::wstring> process_arguments();

}  // namespace vellumary
