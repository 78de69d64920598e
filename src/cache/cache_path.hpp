#pragma once

// The Windows half of the cache's paths: where the cache of this user lies,
// and the form in which a path reaches the file system.

#include "base/result.hpp"
#include "cache/path_rules.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vellumary {

// The form in which a path reaches the file system: short drive and UNC
// paths as they are, everything else made absolute and given the \\?\ prefix.
[[nodiscard]] std::wstring to_extended_path(std::wstring_view path);

// The cache root for a LOCALAPPDATA value (nullopt: the variable is absent)
// and a package id; the user-folder text when the variable is absent.
[[nodiscard]] Result<CacheRoot> resolve_cache_root(const std::optional<std::wstring>& local_app_data,
                                                   std::string_view package_id);

}  // namespace vellumary
