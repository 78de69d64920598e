#pragma once

#include "base/result.hpp"
#include "cache/file_system.hpp"

#include <string>

namespace vellumary {

// Creates the directory and every missing ancestor. Directories that already
// exist (also ones another process makes meanwhile) are accepted; those
// created before a failure stay.
[[nodiscard]] Result<void> create_directory_tree(FileSystem& files, const std::wstring& path);

}  // namespace vellumary
