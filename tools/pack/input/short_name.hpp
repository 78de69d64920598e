#pragma once

#include "pack/input/folder_index.hpp"

#include <string_view>

namespace vellumary::pack {

// Whether Windows could give the entry long_name the short name candidate on
// a volume that makes short names, compared without regard to letter case
// (CaseFolder's key). Both are single names of one folder (no "/"), in
// well-formed UTF-8.
//
// A long name that is itself a valid 8.3 name (a base of 1 to 8 characters,
// then optionally "." and an extension of up to 3, each a letter in any
// case, a digit or one of ! # $ % & ' ( ) - @ ^ _ ` { } ~) gets no short
// name, so nothing aliases it. Any other gets one made from its characters
// with spaces and every dot but the last dropped (a dot that only starts the
// name starts no extension), and + , ; = [ ] and every non-ASCII character
// turned into "_": the base is the first of them (6 before "~1" to "~9",
// fewer as the number grows, so that the base is at most 8 characters), "~"
// and a number from 1; or, from the fifth on, the first 2 of them, any 4 hex
// digits, "~" and a digit from 1. The extension is the first 3 of the
// extension's characters, and none when it has none.
[[nodiscard]] bool could_be_short_name(const CaseFolder& case_folder, std::string_view candidate,
                                       std::string_view long_name);

}  // namespace vellumary::pack
