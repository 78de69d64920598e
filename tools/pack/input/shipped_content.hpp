#pragma once

// What a package folder may hold beyond what Windows and the bootstrapper
// accept: only what the maintainer means every user to receive. Names
// decide for version-control data and for files that commonly hold secrets
// (what a file's first bytes make it is image/file_look.hpp's to say).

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

// Whether the last piece of path names a file that a system or an editor
// leaves behind in a folder, never meant to ship (letter case ignored):
//   .DS_Store ._NAME                          macOS's folder settings and
//                                            resource forks
//   Thumbs.db desktop.ini                    Windows' thumbnails and folder
//                                            settings
//   NAME~ .NAME.swp                          an editor's backup and swap file
[[nodiscard]] bool is_leftover_name(std::string_view path) noexcept;

}  // namespace vellumary::pack
