// The command-line splitter and the child command-line joiner, on UTF-16
// code units as Windows hands them over. Properties, both round trips:
// any line the splitter reads, joined again for a child, splits back into the
// same program and arguments; and any list of arguments (no NUL, which no
// command line can carry) joined for a program path comes back unchanged.

#include "fuzz_support.hpp"
#include "solid/command_line_rules.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace vellumary;

void check_round_trip(const std::vector<std::wstring>& arguments, const char* what)
{
    const std::wstring line = build_child_command_line(arguments.front(), std::span(arguments).subspan(1));
    FUZZ_REQUIRE(split_command_line(line) == arguments, what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::wstring units;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        units.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));

    // The units as one command line. The joiner quotes the program as a path,
    // which holds no quote and no NUL.
    const std::vector<std::wstring> split = split_command_line(units);
    FUZZ_REQUIRE(split.empty() == units.empty(), "only an empty line has no program");
    if (!split.empty() && split.front().find_first_of(std::wstring_view(L"\"\0", 2)) == std::wstring::npos)
        check_round_trip(split, "a split line, joined again, splits the same");

    // The units as a list, NUL-separated: a program path without quotes, then arguments.
    std::vector<std::wstring> arguments(1);
    for (const wchar_t unit : units) {
        if (unit == L'\0')
            arguments.emplace_back();
        else
            arguments.back().push_back(unit);
    }
    std::erase(arguments.front(), L'"');
    check_round_trip(arguments, "arguments joined for a child split back unchanged");
    return 0;
}
