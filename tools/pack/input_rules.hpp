#pragma once

#include <span>
#include <string_view>

#include "pack/input_folder.hpp"
#include "pack/pack_error.hpp"

namespace vellumary::pack {

// The installer's path in the package: the top of the cache directory.
inline constexpr std::string_view INSTALLER_NAME = "Vellumary-Installer.exe";

// Succeeds when the files can make a package that the bootstrapper accepts
// and Windows can hold: each file is non-empty and at most 32 MiB, its path
// passes the bootstrapper's own entry rule and holds no character that
// Windows refuses in a name; no two paths, and no file and folder, would be
// one name on a case-insensitive file system; and the installer is at the
// top. Otherwise refuses, naming the first offending file in bytewise order.
[[nodiscard]] PackResult<> check_input_files(std::span<const InputFile> files);

}  // namespace vellumary::pack
