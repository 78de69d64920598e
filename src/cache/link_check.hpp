#pragma once

#include "base/result.hpp"
#include "cache/file_system.hpp"

#include <string>

namespace vellumary {

// Refuses a reparse point (link, junction, mount point, any tag) at the path
// or at any of its ancestors, innermost first, up to the root. Items that do
// not exist yet are passed over. Fails with the link message, or the OS error
// text of an item whose attributes cannot be read. Looks at every item afresh.
[[nodiscard]] Result<void> check_no_links(FileSystem& files, const std::wstring& path);

}  // namespace vellumary
