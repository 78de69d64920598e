#pragma once

#include "pack/common/pack_error.hpp"
#include "pack/record/package_record.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace vellumary::pack {

// How a path of a folder differs from the package it should hold.
enum class FolderDifference {
    missing,      // a file of the package is absent
    differs,      // present, with another size or SHA-256
    extra,        // a file the package does not hold
    link,         // a symbolic link, never followed
    not_regular,  // a folder where the package has a file, a device, a pipe, a socket
};

struct DifferingPath {
    std::string path;  // relative to the folder, "/"-separated; the folder as given when it is itself a link
    FolderDifference difference;
};

struct FolderCheck {
    std::size_t file_count = 0;              // the package's paths
    std::vector<DifferingPath> differences;  // bytewise order of path
    // When the folder differs and looks like another place than this
    // package's cache (the caches' parent, another package's cache): what it
    // looks like and which folder to give instead. Empty otherwise.
    std::string hint;

    [[nodiscard]] bool same() const noexcept { return differences.empty(); }
};

// Compares the files below folder with record's entries: every entry must be
// a regular file at its path with its size and SHA-256, and nothing else may
// be there but the folders that hold them (an empty folder is not a
// difference: the package carries files only). Examines every item without
// following a symbolic link, the folder itself included; reads only the
// files whose size matches. Refuses, naming it, a folder that does not exist
// or is not a folder, and an item that cannot be examined, listed or read:
// then nothing is known either way. A differing folder gets a hint when it
// holds a folder named after the package's id (the cache is one level
// down), is itself named after another package id, or holds none of the
// package's files but folders named after other package ids (the caches'
// parent of other packages).
[[nodiscard]] Result<FolderCheck> check_folder(const PackageRecord& record, const std::filesystem::path& folder);

// The check for a person: one line per differing path ("missing: ",
// "differs: ", "extra: ", "link: ", "not a regular file: ", then the path
// quoted), then a closing line with the count of files or of paths, then
// the hint, if any, so that the likely cause is the last line.
[[nodiscard]] std::string folder_check_text(const FolderCheck& check);

}  // namespace vellumary::pack
