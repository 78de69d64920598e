/*
 * Splits a command line into arguments and joins arguments into one that splits back the same. The
 * splitter copies characters as they come and corrects the copied backslashes once it meets a
 * quote; the builder counts backslashes the same way and adds the ones the splitter will take off.
 */
#include "solid/command_line_rules.hpp"

namespace vellumary {
namespace {

bool is_blank(wchar_t c)
{
    return c == L' ' || c == L'\t';
}

}  // namespace

std::vector<std::wstring> split_command_line(std::wstring_view line)
{
    std::vector<std::wstring> arguments;
    if (line.empty())
        return arguments;

    std::size_t i = 0;
    const std::size_t n = line.size();
    std::wstring program;
    if (line[0] == L'"') {
        for (i = 1; i < n; ++i) {
            if (line[i] == L'"') {
                ++i;
                break;
            }
            program.push_back(line[i]);
        }
    } else {
        while (i < n && !is_blank(line[i]))
            program.push_back(line[i++]);
    }
    arguments.push_back(std::move(program));

    // No blank is required after a closing quote: "a"b yields the program a and the argument b.
    while (i < n && is_blank(line[i]))
        ++i;
    if (i == n)
        return arguments;

    std::wstring current;
    std::size_t backslashes = 0;
    // 0 is outside quotes and 1 inside; 2 occurs only while a row of quotes is counted and falls
    // back to 0.
    int quotes = 0;
    while (i < n) {
        wchar_t c = line[i];
        if (is_blank(c) && quotes == 0) {
            arguments.push_back(std::move(current));
            current.clear();
            backslashes = 0;
            while (i < n && is_blank(line[i]))
                ++i;
            if (i == n)
                return arguments;
        } else if (c == L'\\') {
            current.push_back(c);
            ++backslashes;
            ++i;
        } else if (c == L'"') {
            // The backslashes are already in current, so the surplus is cut off its end: 4 leave 2
            // and the quote toggles, while 3 leave 1 and the quote is kept as text.
            if (backslashes % 2 == 0) {
                current.resize(current.size() - backslashes / 2);
                ++quotes;
            } else {
                current.resize(current.size() - backslashes / 2 - 1);
                current.push_back(L'"');
            }
            ++i;
            backslashes = 0;
            // Quotes in a row: every third one is a literal quote.
            while (i < n && line[i] == L'"') {
                if (++quotes == 3) {
                    current.push_back(L'"');
                    quotes = 0;
                }
                ++i;
            }
            // Two quotes open and close again, so "" alone adds no text but still yields an empty
            // argument.
            if (quotes == 2)
                quotes = 0;
        } else {
            current.push_back(c);
            backslashes = 0;
            ++i;
        }
    }
    // The end of the line ends the argument even when a quote is still open.
    arguments.push_back(std::move(current));
    return arguments;
}

std::wstring build_child_command_line(std::wstring_view program, std::span<const std::wstring> arguments)
{
    std::wstring line;
    line.push_back(L'"');
    line.append(program);
    line.push_back(L'"');
    for (const std::wstring& argument : arguments) {
        line.push_back(L' ');
        // An empty argument needs the quotes too, or it would vanish among the blanks.
        const bool wrap = argument.empty() || argument.find_first_of(L" \t") != std::wstring::npos;
        if (wrap)
            line.push_back(L'"');
        std::size_t backslashes = 0;
        for (wchar_t c : argument) {
            if (c == L'\\') {
                ++backslashes;
            } else {
                // The n backslashes before the quote are already written; n + 1 more make 2n + 1,
                // which splits back into n and a literal quote.
                if (c == L'"')
                    line.append(backslashes + 1, L'\\');
                backslashes = 0;
            }
            line.push_back(c);
        }
        if (wrap) {
            line.append(backslashes, L'\\');
            line.push_back(L'"');
        }
    }
    return line;
}

}  // namespace vellumary
