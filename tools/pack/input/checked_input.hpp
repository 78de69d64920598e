#pragma once

#include "pack/common/pack_error.hpp"
#include "pack/input/input_folder.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vellumary::pack {

// The files of folder in stored order (the list file's when order_list is
// given, otherwise default_order), with every check made that needs only the
// folder's names and sizes and the list file: scan_input_folder's, then
// check_input_files', then the list file's. Reads no file's content, so a
// build can refuse a folder in a moment before it compiles anything. When
// empty_folders is given, it receives the folders that hold no file.
[[nodiscard]] Result<std::vector<InputFile>> checked_input(const std::filesystem::path& folder,
                                                           const std::optional<std::filesystem::path>& order_list,
                                                           std::vector<std::string>* empty_folders = nullptr);

}  // namespace vellumary::pack
