#pragma once

#include "cache/file_system.hpp"
#include "solid/error.hpp"

#include <string>

namespace vellumary {

// Refuses a reparse point (link, junction, mount point, any tag) at the path
// or at any of its ancestors, innermost first, up to the root. Items that do
// not exist yet are passed over. Fails with the link message, or the OS error
// text of an item whose attributes cannot be read.
[[nodiscard]] Result<void> check_no_links(FileSystem& fs, const std::wstring& path);

// Creates the directory and every missing ancestor. Directories that already
// exist (also ones another process makes meanwhile) are accepted; those
// created before a failure stay.
[[nodiscard]] Result<void> create_directory_tree(FileSystem& fs, const std::wstring& path);

}  // namespace vellumary
