#pragma once

#include "cache/cache_path.hpp"
#include "cache/file_system.hpp"
#include "package/package.hpp"
#include "solid/error.hpp"

namespace vellumary {

// What the cache holds at one entry's place: true when the file is there with
// the entry's size and digest, false when it is missing (it or a directory on
// its way), a failure for anything else (a changed file, a link, an invalid
// entry, an unreadable item). Writes nothing; the file is left as it was.
[[nodiscard]] Result<bool> check_cached_file(FileSystem& fs, const CacheRoot& root, const ManifestEntry& entry,
                                             std::uint64_t payload_size);

// The file's path below the cache root.
[[nodiscard]] std::wstring entry_path(const CacheRoot& root, const ManifestEntry& entry);

}  // namespace vellumary
