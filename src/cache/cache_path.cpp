/*
 * Brings paths into the form the Windows calls receive and joins the cache root of a package.
 * Short drive and UNC paths pass unchanged; others are made absolute, then prefixed according to
 * the root they come back with.
 */
#include "cache/cache_path.hpp"

#include "base/messages.hpp"
#include "base/utf.hpp"

#include <windows.h>

namespace vellumary {

std::wstring to_extended_path(std::wstring_view path)
{
    if (path.empty() || path.starts_with(L"\\\\?\\") || path.starts_with(L"\\??\\"))
        return std::wstring(path);
    const bool unc_like = path.size() >= 2 && is_path_separator(path[0]) && is_path_separator(path[1]);
    // 246 characters still pass, since 246 + 1 is below 248; 247 go on to be expanded.
    if (path.size() + 1 < 248 && (is_short_drive_path(path) || unc_like))
        return std::wstring(path);

    std::wstring input(path);
    std::wstring full(input.size() + MAX_PATH, L'\0');
    for (;;) {
        DWORD length = ::GetFullPathNameW(input.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0)
            return input;  // the file-system call reports what is wrong with it
        // On success the length excludes the terminator, so it is below the buffer size; otherwise
        // it is the size needed, and the loop asks again.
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
    // Tested after the device forms, which also begin with two backslashes: \\server\share\a
    // becomes \\?\UNC\server\share\a.
    if (full.starts_with(L"\\\\"))
        return L"\\\\?\\UNC\\" + full.substr(2);
    if (full.size() >= 3 && is_short_drive_path(std::wstring_view(full).substr(0, 3)))
        return L"\\\\?\\" + full;
    return full;
}

Result<CacheRoot> resolve_cache_root(const std::optional<std::wstring>& local_app_data, std::string_view package_id)
{
    if (!local_app_data)
        return fail(messages::user_folder_not_found);
    return join_path(join_path(*local_app_data, CACHE_SUBPATH), utf8_to_wide(package_id));
}

}  // namespace vellumary
