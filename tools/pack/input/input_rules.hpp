#pragma once

#include "pack/common/packed_package.hpp"
#include "pack/input/folder_index.hpp"
#include "pack/input/input_folder.hpp"
#include "pack/input/input_problem.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace vellumary::pack {

// The longest path, in UTF-16 code units, that Windows calls of classic
// length (MAX_PATH, 260 with the terminating NUL) accept.
inline constexpr std::size_t classic_path_limit = 259;

// The length, in UTF-16 code units, of the cache path of the entry at path
// (well-formed UTF-8) for a typical user: LOCALAPPDATA
// "C:\Users\<20 characters>\AppData\Local" (43), then
// "\Vellumary\Installer\", the 64-character package id and "\" (86 more).
[[nodiscard]] std::size_t typical_cache_path_length(std::string_view path);

// Every file that breaks a rule below, each with the first rule it breaks,
// in the order of files: a file is non-empty and at most 32 MiB; its path
// passes the bootstrapper's own entry rule and holds no character that
// Windows refuses in a name, nor a piece that Windows takes for a device
// (CON, nul.txt, COM1 ...). Reads no file.
[[nodiscard]] InputProblems input_file_problems(std::span<const InputFile> files);

// Every name among the index's files and folders that Windows would take
// for another's. First, in the order of files, each file whose path would be
// one name with another file's or a folder's on a case-insensitive file
// system, naming the one met first; then, in bytewise order of path, each
// entry (file or folder) whose name could be the 8.3 short name of another
// entry of its folder (could_be_short_name), which a volume that makes short
// names may give that entry first. Folders equal but for letter case are one
// folder, as on Windows.
[[nodiscard]] InputProblems name_clashes(const FolderIndex& index);

// The refusal of files without the installer at the top, if so.
[[nodiscard]] std::optional<InputProblem> installer_problem(std::span<const InputFile> files);

}  // namespace vellumary::pack
