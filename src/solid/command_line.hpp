#pragma once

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

// Splits a command line as the standard Windows rules do: the program name
// ends at the closing quote (or the first blank) with no escapes; after it,
// backslashes escape quotes only, 2n backslashes and a quote give n and
// toggle quoting, 2n+1 give n and a literal quote, and quotes in a row inside
// a quoted run count in threes. An empty line yields an empty list.
[[nodiscard]] std::vector<std::wstring> split_command_line(std::wstring_view line);

// True when some element, the program name included, is exactly the option:
// same length, same bytes of its UTF-8 form. An element that is not
// well-formed UTF-16 equals no option.
[[nodiscard]] bool has_option(std::span<const std::wstring> arguments, std::string_view option);

// True when any of the options is present.
[[nodiscard]] bool has_any_option(std::span<const std::wstring> arguments, std::span<const std::string_view> options);

// The process's own command line, split once (GetCommandLineW). An empty
// line gives the program's own path, as the system's splitter does.
[[nodiscard]] std::vector<std::wstring> process_arguments();

// Builds the command line of a child: the program path in quotes, then each
// argument quoted so that split_command_line gives it back unchanged.
[[nodiscard]] std::wstring build_child_command_line(std::wstring_view program, std::span<const std::wstring> arguments);

}  // namespace vellumary
