#pragma once

#include "pack/common/pack_error.hpp"
#include "pack/input/input_folder.hpp"

#include <string_view>
#include <vector>

namespace vellumary::pack {

// The order used without a list file: the installer first, then every other
// file in bytewise order of its UTF-8 path (which is code point order).
[[nodiscard]] std::vector<InputFile> default_order(std::vector<InputFile> files);

// files in the order that a list file gives. list_text is UTF-8 with one
// relative path per line; a line holding nothing but spaces and tabs is
// skipped, a line ending "\r\n" counts as ending "\n", and a byte order mark
// at the start is ignored. Each path must name one of files exactly,
// byte for byte, and every file must be named exactly once. Refusals name
// the list file's line or the file at fault; list_name is the list file as
// given on the command line.
[[nodiscard]] Result<std::vector<InputFile>> listed_order(std::vector<InputFile> files, std::string_view list_text,
                                                          std::string_view list_name);

}  // namespace vellumary::pack
