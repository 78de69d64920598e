#pragma once

#include "pack/common/pack_error.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace vellumary::pack {

// Digests of files already read, keyed by what identifies a file's state
// cheaply (size, modification and change times, inode, path): a file whose
// key is unchanged is not read again.
using KnownDigests = std::map<std::string, std::string>;

// A text that changes exactly when what the package is made from changes:
// one line per item below the folder (links and special files included,
// never followed) with its kind, and for a file its size and SHA-256, in
// bytewise order of path, then the list file's size and SHA-256. Neither
// location, times nor inodes are in it, so a touch, a fresh copy of the same
// bytes or the same folder at another path leaves it as it was: the package
// packed from it does not depend on them either. Never fails:
// an item that cannot be examined or read is listed as such, and packing
// then reports it. known supplies digests of files whose state is unchanged
// and receives those of every file read (only entries still current are
// kept).
[[nodiscard]] std::string input_listing(const std::filesystem::path& folder,
                                        const std::optional<std::filesystem::path>& order_list, KnownDigests& known);

// Writes input_listing(folder, order_list) to target unless target already
// holds exactly that text, so a build tool that compares times repacks only
// after a change of content. Keeps the digests it computed in a file beside
// target (target's name + ".digests"), so that the next run reads only the
// files whose size, times or inode changed. Fails only when target or that
// file cannot be written.
[[nodiscard]] Result<> update_input_listing(const std::filesystem::path& folder,
                                            const std::optional<std::filesystem::path>& order_list,
                                            const std::filesystem::path& target);

}  // namespace vellumary::pack
