#pragma once

#include "solid/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellumary {

// Below the user's local application data; the forward slash makes two
// nested directories on disk.
inline constexpr std::wstring_view CACHE_SUBPATH = L"Vellumary/Installer";

// The cache directory of one build, as composed text (separators kept as joined).
using CacheRoot = std::wstring;

// base, one backslash unless base is empty, already ends in a separator or is
// a bare drive ("C:"), then relative unchanged.
[[nodiscard]] std::wstring join_path(std::wstring_view base, std::wstring_view relative);

// The path without its last component (both slashes separate); nullopt for the
// empty path and for a path whose last component is a drive, share or root.
[[nodiscard]] std::optional<std::wstring> parent_path(std::wstring_view path);

// The form in which a path reaches the file system: short drive and UNC
// paths as they are, everything else made absolute and given the \\?\ prefix.
[[nodiscard]] std::wstring to_extended_path(std::wstring_view path);

// Windows error codes that mean "no such item": 2, 3, 15, 53 and 67.
[[nodiscard]] bool is_not_found_code(std::uint32_t code) noexcept;

// The cache root for a LOCALAPPDATA value (nullopt: the variable is absent).
[[nodiscard]] Result<CacheRoot> compose_cache_root(const std::optional<std::wstring>& local_app_data,
                                                   std::string_view package_id);

// The value of an environment variable; nullopt only when it is absent (an
// empty value is a value).
[[nodiscard]] std::optional<std::wstring> environment_variable(const wchar_t* name);

// The cache root of this user for the given package id, from LOCALAPPDATA.
[[nodiscard]] Result<CacheRoot> resolve_cache_root(std::string_view package_id);

}  // namespace vellumary
