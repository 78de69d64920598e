#include "cache/path_rules.hpp"

#include <algorithm>

namespace vellumary {
namespace {

bool is_separator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

bool is_drive_letter(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// A letter and a colon, alone or followed by a separator.
bool is_drive_path(std::wstring_view path)
{
    return path.size() >= 2 && is_drive_letter(path[0]) && path[1] == L':' &&
           (path.size() == 2 || is_separator(path[2]));
}

// The length of the prefix that no parent can be taken from: "C:", "C:\",
// "\\server\share\", "\\?\C:\", "\" and so on. 0 for a plain relative path.
std::size_t root_length(std::wstring_view path)
{
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
        // \\?\ and \\.\ device forms, then a drive or UNC\server\share; or \\server\share.
        std::size_t i = 2;
        if (path.size() >= 4 && (path[2] == L'?' || path[2] == L'.') && is_separator(path[3])) {
            i = 4;
            std::wstring_view rest = path.substr(4);
            if (rest.size() >= 2 && is_drive_letter(rest[0]) && rest[1] == L':')
                return std::min(path.size(), i + 2 + (rest.size() > 2 && is_separator(rest[2]) ? 1 : 0));
            if (rest.size() >= 4 && (rest.substr(0, 3) == L"UNC" || rest.substr(0, 3) == L"unc") &&
                is_separator(rest[3]))
                i = 8;
            else {
                std::size_t end = path.find_first_of(L"\\/", i);
                return end == std::wstring_view::npos ? path.size() : end + 1;
            }
        }
        // server, then share
        for (int piece = 0; piece < 2; ++piece) {
            std::size_t end = path.find_first_of(L"\\/", i);
            if (end == std::wstring_view::npos)
                return path.size();
            i = end + 1;
        }
        return i;
    }
    if (path.size() >= 2 && is_drive_letter(path[0]) && path[1] == L':')
        return path.size() > 2 && is_separator(path[2]) ? 3 : 2;
    if (!path.empty() && is_separator(path[0]))
        return 1;
    return 0;
}

}  // namespace

bool is_path_separator(wchar_t c) noexcept
{
    return is_separator(c);
}

bool is_short_drive_path(std::wstring_view path) noexcept
{
    return is_drive_path(path);
}

std::wstring join_path(std::wstring_view base, std::wstring_view relative)
{
    std::wstring joined(base);
    const bool bare_drive = base.size() == 2 && is_drive_letter(base[0]) && base[1] == L':';
    if (!base.empty() && !is_separator(base.back()) && !bare_drive)
        joined.push_back(L'\\');
    joined.append(relative);
    return joined;
}

std::optional<std::wstring> parent_path(std::wstring_view path)
{
    if (path.empty())
        return std::nullopt;
    const std::size_t root = root_length(path);
    if (root >= path.size())
        return std::nullopt;
    // Drop the last component and the separators before it, keeping the root.
    std::size_t end = path.size();
    while (end > root && is_separator(path[end - 1]))
        --end;
    while (end > root && !is_separator(path[end - 1]))
        --end;
    while (end > root && is_separator(path[end - 1]))
        --end;
    return std::wstring(path.substr(0, end));
}

namespace {

// Appends the number in decimal digits. By hand because the library's wide
// conversion goes through the C runtime's whole printf machinery.
void append_decimal(std::wstring& text, std::uint32_t number)
{
    wchar_t digits[10];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<wchar_t>(L'0' + number % 10);
        number /= 10;
    } while (number != 0);
    while (count > 0)
        text.push_back(digits[--count]);
}

}  // namespace

std::wstring temporary_path(std::wstring_view target, std::uint32_t process_id)
{
    const std::size_t name_start = [&] {
        std::size_t sep = target.find_last_of(L"\\/");
        return sep == std::wstring_view::npos ? 0 : sep + 1;
    }();
    const std::size_t dot = target.rfind(L'.');
    std::wstring path;
    if (dot != std::wstring_view::npos && dot > name_start)
        path = std::wstring(target.substr(0, dot + 1));
    else
        path = std::wstring(target) + L".";
    append_decimal(path, process_id);
    path += L".new";
    return path;
}

}  // namespace vellumary
