#pragma once

#include "pack/input/folder_index.hpp"
#include "pack/input/input_folder.hpp"
#include "pack/input/input_problem.hpp"

#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumary::pack {

// The order used without a list file: the installer first, then every other
// file in bytewise order of its UTF-8 path (which is code point order).
[[nodiscard]] std::vector<InputFile> default_order(std::vector<InputFile> files);

// What a list file says of the files of a folder.
struct ListReading {
    // The files in listed order, when problems is empty; otherwise empty.
    std::vector<InputFile> ordered;
    // The paths of the files the list names.
    std::set<std::string, std::less<>> named;
    // Every fault, in the order of the list's lines (each naming its line),
    // then every file left out in bytewise order of path.
    InputProblems problems;
};

// Reads list_text, a list file: UTF-8 with one relative path per line; a
// line holding nothing but spaces and tabs is skipped, a line ending "\r\n"
// counts as ending "\n", and a byte order mark at the start is ignored.
// Each path must name one of files exactly, byte for byte, and every file
// must be named exactly once. Refusals name the list file's line or the
// file at fault; list_name is the list file as given on the command line.
// A line that names no file says what it looks like when it nearly names one
// of index (files' own index; without one, only what the line shows by
// itself). A line naming an item at or below one of withheld (items the walk
// of the folder refused already) is left out without a word.
[[nodiscard]] ListReading read_list(std::vector<InputFile> files, std::string_view list_text,
                                    std::string_view list_name, const FolderIndex* index,
                                    std::span<const std::string> withheld = {});

}  // namespace vellumary::pack
