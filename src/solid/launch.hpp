#pragma once

#include "cache/cache_path.hpp"
#include "solid/error.hpp"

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

// Starts the installer with inheritable copies of the standard handles. In a
// tool run waits for it and fails unless it exits with 0; otherwise leaves it
// running.
[[nodiscard]] Result<void> launch_installer(const CacheRoot& root, std::string_view installer_name,
                                            std::span<const std::wstring> arguments);

}  // namespace vellumary
