#pragma once

#include "base/result.hpp"
#include "cache/file_system.hpp"
#include "cache/path_rules.hpp"
#include "package/package.hpp"
#include "solid/machine.hpp"

#include <span>
#include <string>
#include <string_view>

namespace vellumary {

// What CreateProcessW is given to start the installer.
struct LaunchRequest {
    std::wstring application;   // the installer path, extended when too long for the classic limit
    std::wstring command_line;  // the quoted installer path, then every forwarded argument
    bool wait;                  // a tool flag is on the command line
};

// The installer path (cache root joined with the installer's name), the child
// command line forwarding every argument after the program name unchanged,
// and whether to wait.
[[nodiscard]] LaunchRequest make_launch_request(const CacheRoot& root, std::string_view installer_name,
                                                std::span<const std::wstring> arguments);

// Opens the file denying writes and deletion to everyone else, and checks
// its size and digest against the entry through that handle. The handle
// keeps the checked bytes in place for as long as it is held. Fails with the
// changed-cache text when they differ.
[[nodiscard]] Result<OpenFile> pin_verified_file(FileSystem& files, const std::wstring& path,
                                                 const ManifestEntry& entry);

// Starts the installer (the package's installer entry, below the root). In a
// tool run waits for it and fails unless it exits with 0; otherwise leaves it
// running. When the machine's process is elevated, the file is pinned and
// re-verified first and held until the process has been created, so that
// what runs elevated is exactly the verified bytes.
[[nodiscard]] Result<void> launch_installer(const Machine& machine, const CacheRoot& root,
                                            const EmbeddedPackage& package, std::span<const std::wstring> arguments);

}  // namespace vellumary
