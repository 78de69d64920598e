/*
 * Finds options among arguments that are already split, comparing in UTF-8, and obtains the
 * process's own argument list.
 */
#include "solid/command_line.hpp"

#include "base/utf.hpp"

#include <windows.h>

namespace vellumary {

bool has_option(std::span<const std::wstring> arguments, std::string_view option)
{
    for (const std::wstring& argument : arguments) {
        auto text = wide_to_utf8(argument);
        if (text && *text == option)
            return true;
    }
    return false;
}

bool has_any_option(std::span<const std::wstring> arguments, std::span<const std::string_view> options)
{
    for (const std::wstring& argument : arguments) {
        auto text = wide_to_utf8(argument);
        if (!text)
            continue;
        for (std::string_view option : options) {
            if (*text == option)
                return true;
        }
    }
    return false;
}

std::vector<std::wstring> process_arguments()
{
    std::vector<std::wstring> arguments = split_command_line(::GetCommandLineW());
    // The splitter returns an empty list only for an empty line; otherwise the program name is
    // there, even if blank.
    if (arguments.empty()) {
        std::wstring path(MAX_PATH, L'\0');
        for (;;) {
            DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
            // A path that does not fit is cut and reported with the full buffer size, so only a
            // smaller length proves it complete; otherwise the buffer doubles.
            if (length < path.size()) {
                path.resize(length);
                break;
            }
            path.resize(path.size() * 2);
        }
        arguments.push_back(std::move(path));
    }
    return arguments;
}

}  // namespace vellumary
