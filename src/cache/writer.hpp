#pragma once

#include "base/result.hpp"
#include "cache/file_system.hpp"
#include "cache/path_rules.hpp"
#include "package/package.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace vellumary {

// Puts one verified entry into the cache. An intact file is left alone; a
// missing one is written to a temporary file beside it (named after
// process_id), flushed, and renamed over its final name, so that name never
// refers to a partial file. On a failure the temporary file is removed (as
// far as that works) and the target is left as it was.
[[nodiscard]] Result<void> materialize_entry(FileSystem& files, const CacheRoot& root, const ManifestEntry& entry,
                                             std::span<const std::byte> bytes, std::uint64_t payload_size,
                                             std::uint32_t process_id);

}  // namespace vellumary
