#pragma once

#include "base/result.hpp"
#include "cache/file_system.hpp"
#include "cache/path_rules.hpp"
#include "package/package.hpp"

#include <string>

namespace vellumary {

// What the cache holds at one entry's place, short of a failure.
enum class CachedFile {
    intact,   // there, with the entry's size and digest
    missing,  // it, or a directory on its way, does not exist
};

// Looks at one entry's file in the cache: intact, missing, or a failure for
// anything else (a changed file, a link, an invalid entry, an unreadable
// item). Writes nothing; the file is left as it was.
[[nodiscard]] Result<CachedFile> check_cached_file(FileSystem& files, const CacheRoot& root, const ManifestEntry& entry,
                                                   std::uint64_t payload_size);

// Checks an open file against the entry: its size first (nothing is read
// when that differs), then the SHA-256 of at most size + 1 bytes, so a file
// that grows meanwhile cannot match. Fails with the changed-cache text when
// either differs, or with the failure of a call.
[[nodiscard]] Result<void> check_open_file(FileSystem& files, const OpenFile& file, const ManifestEntry& entry);

// The file's path below the cache root.
[[nodiscard]] std::wstring entry_path(const CacheRoot& root, const ManifestEntry& entry);

}  // namespace vellumary
