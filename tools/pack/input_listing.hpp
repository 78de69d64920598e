#pragma once

#include "pack/pack_error.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace vellumary::pack {

// A text that changes whenever anything the package is made from may have
// changed: the folder's and the list file's locations, then one line per item
// below the folder (links and special files included, never followed) with
// its kind, size, modification and change times in nanoseconds, inode and
// path, in bytewise order of path, then the same for the list file. The
// change time moves on every write and rename and cannot be set back by
// tools that restore modification times. Never fails: an item that cannot be
// examined is listed as such, and packing then reports it.
[[nodiscard]] std::string input_listing(const std::filesystem::path& folder,
                                        const std::optional<std::filesystem::path>& order_list);

// Writes input_listing(folder, order_list) to target unless target already
// holds exactly that text, so a build tool that compares times repacks only
// after a change. Fails only when target cannot be written.
[[nodiscard]] Result<> update_input_listing(const std::filesystem::path& folder,
                                            const std::optional<std::filesystem::path>& order_list,
                                            const std::filesystem::path& target);

}  // namespace vellumary::pack
