#pragma once

#include "pack/common/pack_error.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vellumary::pack {

// One regular file of the input folder.
struct InputFile {
    std::string path;                // relative to the folder, "/"-separated, well-formed UTF-8
    std::filesystem::path location;  // where to read it
    std::uint64_t size;              // as seen by the scan
};

// Every regular file below folder, in bytewise order of path. Refuses a
// folder that is missing, is not a folder or is itself a symbolic link; a
// symbolic link or an item that is neither a regular file nor a folder
// anywhere below it; a name that is not well-formed UTF-8; and a folder that
// holds no file at all. Folders that hold no files add nothing: the package
// only carries files; when empty_folders is given, each such folder that is
// not inside another is added to it (its relative path, bytewise order).
// Folders are visited in bytewise order of name, so the first offending item
// found is the same on every run.
[[nodiscard]] Result<std::vector<InputFile>> scan_input_folder(const std::filesystem::path& folder,
                                                               std::vector<std::string>* empty_folders = nullptr);

}  // namespace vellumary::pack
