#pragma once

#include "pack/common/pack_error.hpp"
#include "pack/common/packed_package.hpp"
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
// in the order of files (bytewise order of path), then every pair of paths
// Windows would take for one name: a file is non-empty and at most 32 MiB;
// its path passes the bootstrapper's own entry rule and holds no character
// that Windows refuses in a name, nor a piece that Windows takes for a
// device (CON, nul.txt, COM1 ...); no two paths, and no file and folder,
// would be one name on a case-insensitive file system; no entry's name (a
// file's or a folder's) could be the 8.3 short name of another entry of its
// folder (could_be_short_name), which a volume that makes short names may
// give that entry first. Reads no file.
[[nodiscard]] InputProblems input_file_problems(std::span<const InputFile> files);

// The refusal of files without the installer at the top, if so.
[[nodiscard]] std::optional<InputProblem> installer_problem(std::span<const InputFile> files);

// Succeeds when the files can make a package that the bootstrapper accepts
// and Windows can hold: neither input_file_problems nor installer_problem
// finds anything. Otherwise refuses, naming the first offending file in
// bytewise order.
[[nodiscard]] Result<> check_input_files(std::span<const InputFile> files);

}  // namespace vellumary::pack
