#pragma once

// How the program's own command line is split and a child's is joined, as
// text alone: nothing here asks the machine anything, so the rules build and
// are fuzzed on the build machine too.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumary {

// Splits a command line as the standard Windows rules do: the program name
// ends at the closing quote (or the first blank) with no escapes; after it,
// backslashes escape quotes only, 2n backslashes and a quote give n and
// toggle quoting, 2n+1 give n and a literal quote, and quotes in a row inside
// a quoted run count in threes. An empty line yields an empty list.
[[nodiscard]] std::vector<std::wstring> split_command_line(std::wstring_view line);

// Builds the command line of a child: the program path in quotes, then each
// argument quoted so that split_command_line gives it back unchanged.
[[nodiscard]] std::wstring build_child_command_line(std::wstring_view program, std::span<const std::wstring> arguments);

}  // namespace vellumary
