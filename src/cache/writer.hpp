#pragma once

#include "cache/cache_path.hpp"
#include "cache/file_system.hpp"
#include "package/package.hpp"
#include "solid/error.hpp"

#include <cstddef>
#include <span>
#include <string>

namespace vellumary {

// The name a file is written under before it gets its own: the extension of
// the last component (after its last dot, unless that dot starts the name)
// replaced by "<pid>.new"; a name without one gets ".<pid>.new" appended.
[[nodiscard]] std::wstring temporary_path(std::wstring_view target, std::uint32_t process_id);

// Puts one verified entry into the cache. An intact file is left alone; a
// missing one is written to a temporary file beside it, flushed, and renamed
// over its final name, so that name never refers to a partial file. On a
// failure the temporary file is removed (as far as that works) and the target
// is left as it was.
[[nodiscard]] Result<void> materialize_entry(FileSystem& fs, const CacheRoot& root, const ManifestEntry& entry,
                                             std::span<const std::byte> bytes, std::uint64_t payload_size);

}  // namespace vellumary
