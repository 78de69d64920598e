#include "cache/cache_path.hpp"

#include "solid/messages.hpp"
#include "solid/text.hpp"

#include <windows.h>

namespace vellumary {
namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool is_drive_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// A letter and a colon, alone or followed by a separator.
bool is_drive_path(std::wstring_view path)
{
    return path.size() >= 2 && is_drive_letter(path[0]) && path[1] == L':' && (path.size() == 2 || is_separator(path[2]));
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
            if (rest.size() >= 4 && (rest.substr(0, 3) == L"UNC" || rest.substr(0, 3) == L"unc") && is_separator(rest[3]))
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

std::wstring to_extended_path(std::wstring_view path)
{
    if (path.empty() || path.starts_with(L"\\\\?\\") || path.starts_with(L"\\??\\"))
        return std::wstring(path);
    const bool unc_like = path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]);
    if (path.size() + 1 < 248 && (is_drive_path(path) || unc_like))
        return std::wstring(path);

    std::wstring input(path);
    std::wstring full(input.size() + MAX_PATH, L'\0');
    for (;;) {
        DWORD length = ::GetFullPathNameW(input.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0)
            return input;  // the file-system call reports what is wrong with it
        if (length < full.size()) {
            full.resize(length);
            break;
        }
        full.resize(length);
    }
    if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\??\\"))
        return full;
    if (full.starts_with(L"\\\\.\\"))
        return L"\\\\?\\" + full.substr(4);
    if (full.starts_with(L"\\\\"))
        return L"\\\\?\\UNC\\" + full.substr(2);
    if (full.size() >= 3 && is_drive_letter(full[0]) && full[1] == L':' && full[2] == L'\\')
        return L"\\\\?\\" + full;
    return full;
}

bool is_not_found_code(std::uint32_t code) noexcept
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return true;
    default:
        return false;
    }
}

Result<CacheRoot> compose_cache_root(const std::optional<std::wstring>& local_app_data, std::string_view package_id)
{
    if (!local_app_data)
        return fail(messages::user_folder_not_found);
    return join_path(join_path(*local_app_data, CACHE_SUBPATH), utf8_to_wide(package_id));
}

std::optional<std::wstring> environment_variable(const wchar_t* name)
{
    std::wstring value(512, L'\0');
    for (;;) {
        ::SetLastError(0);
        DWORD length = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (::GetLastError() != 0)
                return std::nullopt;
            return std::wstring();
        }
        if (length < value.size()) {
            value.resize(length);
            return value;
        }
        // Too small: the call reported the size it needs, NUL included.
        value.resize(length);
    }
}

Result<CacheRoot> resolve_cache_root(std::string_view package_id)
{
    return compose_cache_root(environment_variable(L"LOCALAPPDATA"), package_id);
}

}  // namespace vellumary
