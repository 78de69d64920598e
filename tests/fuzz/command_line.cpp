// The command-line splitter and the child command-line joiner, on UTF-16
// code units as Windows hands them over. Properties: a line that begins with
// an unquoted program name splits as a model of the rules written apart from
// the splitter splits it (the joiner always quotes the program, so the round
// trips below never reach that path); and both round trips: any line the
// splitter reads, joined again for a child, splits back into the same program
// and arguments, and any list of arguments (no NUL, which no command line can
// carry) joined for a program path comes back unchanged.

#include "fuzz_support.hpp"
#include "solid/command_line_rules.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace vellumary;

bool is_blank(wchar_t c)
{
    return c == L' ' || c == L'\t';
}

// The rules as they are documented, read with lookahead rather than counted:
// the program name runs to the first blank, nothing special inside it. After
// it, blanks outside quotes separate arguments. A run of backslashes is
// literal unless a quote follows; then each pair gives one, and an odd one
// out makes the quote literal, else the quote opens or closes quoting. Inside
// quoting, two quotes in a row give a literal quote and close it.
std::vector<std::wstring> model_split(std::wstring_view line)
{
    std::size_t at = 0;
    while (at < line.size() && !is_blank(line[at]))
        ++at;
    std::vector<std::wstring> arguments{std::wstring(line.substr(0, at))};

    std::optional<std::wstring> argument;  // empty optional: between arguments
    bool quoted = false;
    while (at < line.size()) {
        const wchar_t c = line[at];
        if (is_blank(c) && !quoted) {
            if (argument)
                arguments.push_back(*std::exchange(argument, std::nullopt));
            ++at;
            continue;
        }
        if (!argument)
            argument.emplace();
        if (c == L'\\') {
            const std::size_t run_end = std::min(line.find_first_not_of(L'\\', at), line.size());
            const std::size_t run = run_end - at;
            const bool before_quote = run_end < line.size() && line[run_end] == L'"';
            argument->append(before_quote ? run / 2 : run, L'\\');
            at = run_end;
            if (before_quote && run % 2 == 1) {
                argument->push_back(L'"');
                ++at;
            }
        } else if (c == L'"') {
            if (quoted && at + 1 < line.size() && line[at + 1] == L'"') {
                argument->push_back(L'"');
                quoted = false;
                at += 2;
            } else {
                quoted = !quoted;
                ++at;
            }
        } else {
            argument->push_back(c);
            ++at;
        }
    }
    if (argument)
        arguments.push_back(std::move(*argument));
    return arguments;
}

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
    if (!units.empty() && units.front() != L'"')
        FUZZ_REQUIRE(split == model_split(units), "a line with an unquoted program splits by the rules");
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
