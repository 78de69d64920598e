#pragma once

#include "pack/input/input_problem.hpp"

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

// What one walk of the input folder found. Folders are visited in bytewise
// order of name, so everything is found in the same order on every run.
struct FolderScan {
    // Every regular file that packing may read, in bytewise order of path.
    std::vector<InputFile> files;
    // Folders that hold nothing at all (no file, nothing refused), outermost
    // only, bytewise: the package only carries files.
    std::vector<std::string> empty_folders;
    // Every item refused by the walk or not walked into (links, special
    // items, names that are not UTF-8, folders that cannot be listed,
    // version-control data): nothing at or below them is in files.
    std::vector<std::string> withheld;
    // The walk's refusals in walk order: a symbolic link or an item that is
    // neither a regular file nor a folder anywhere below the folder, a name
    // that is not well-formed UTF-8, version-control data (see
    // is_version_control_name; the walk does not go into it), an item that
    // cannot be examined or a folder that cannot be listed. When the folder itself is missing, is
    // not a folder, is a symbolic link or cannot be listed, that is the only
    // refusal and the rest is empty; when it holds no file and the walk
    // refuses nothing, the refusal says so.
    InputProblems problems;
};

// Walks the folder given as input folder, never following a link.
[[nodiscard]] FolderScan scan_folder_tree(const std::filesystem::path& folder);

}  // namespace vellumary::pack
