#pragma once

// What a package folder may hold beyond what Windows and the bootstrapper
// accept: only what the maintainer means every user to receive. Names
// decide for version-control data and for files that commonly hold
// secrets; a file's first bytes decide whether it is a release's file (a
// bootstrapper, its record, its debug file) and whether the installer is a
// program Windows can start.

#include "pack/common/pack_error.hpp"
#include "pack/input/input_folder.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vellumary::pack {

// Whether an item of this name is a version control system's data: ".git",
// ".svn" or ".hg", in any letter case (a folder, or the ".git" file of a
// submodule or linked working copy).
[[nodiscard]] bool is_version_control_name(std::string_view name) noexcept;

// Whether the last piece of path names a file that commonly holds secrets,
// in any letter case:
//   .env and .env.*                          environment files with keys and passwords
//   *.pem *.key *.pfx *.p12                  private keys and certificates with theirs
//                                            (a code-signing certificate among them)
//   id_rsa id_dsa id_ecdsa id_ed25519        SSH private keys
//   .npmrc .pypirc .netrc _netrc             package-registry and network logins
//   .git-credentials credentials credentials.json
//                                            stored credentials (git, cloud tools)
// Public halves (id_rsa.pub) and lookalikes (.envrc, keys.txt) are not.
[[nodiscard]] bool is_secret_name(std::string_view path) noexcept;

// What a file's first bytes say it is, as far as shipping it goes.
struct FileLook {
    // A file of a release, which no package should carry.
    enum class Release {
        none,
        bootstrapper,  // an x86-64 PE image with a package header in its .rdata section
        record,        // JSON whose first member is "tool": "vellumary-pack"
        debug_file,    // a PE image with code sections but no code in the file (objcopy --only-keep-debug)
    };
    Release release = Release::none;
    // When the file is not a 64-bit Windows program for the GUI or the
    // console subsystem: what it is instead (a text file, a DLL, ...).
    std::optional<std::string> not_a_program;
};

// How much of a file look_at_file reads at most: its first 4 KiB; the PE
// headers if they go on past those, up to 64 KiB; and for a PE image, the
// first 64 KiB of its .rdata section, where the linker places the package
// header of a bootstrapper (3.5 KiB into it in the build as it is linked
// today). A package header further in is not looked for.
inline constexpr std::size_t look_prefix_size = 4096;
inline constexpr std::size_t look_headers_limit = 64 * 1024;
inline constexpr std::size_t look_package_header_window = 64 * 1024;

// Looks at the regular file file. Refuses, naming it, one that cannot be read.
[[nodiscard]] Result<FileLook> look_at_file(const InputFile& file);

}  // namespace vellumary::pack
