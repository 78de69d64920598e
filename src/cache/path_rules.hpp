#pragma once

// How every path below the cache is formed, as text alone: nothing here asks
// the machine anything, so the build machine can apply the same rules.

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

// Either slash.
[[nodiscard]] bool is_path_separator(wchar_t c) noexcept;

// A drive letter and a colon, alone or followed by a separator ("C:", "C:\...").
[[nodiscard]] bool is_short_drive_path(std::wstring_view path) noexcept;

// base, one backslash unless base is empty, already ends in a separator or is
// a bare drive ("C:"), then relative unchanged.
[[nodiscard]] std::wstring join_path(std::wstring_view base, std::wstring_view relative);

// The path without its last component (both slashes separate); nullopt for the
// empty path and for a path whose last component is a drive, share or root.
[[nodiscard]] std::optional<std::wstring> parent_path(std::wstring_view path);

// The name a file is written under before it gets its own: the extension of
// the last component (after its last dot, unless that dot starts the name)
// replaced by "<pid>.new"; a name without one gets ".<pid>.new" appended.
[[nodiscard]] std::wstring temporary_path(std::wstring_view target, std::uint32_t process_id);

}  // namespace vellumary
