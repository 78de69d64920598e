#pragma once

// Everything install mode reads from the machine it runs on, gathered in one
// argument: windows_machine.hpp builds the real one, tests build it around
// fakes.

#include "base/handle.hpp"
#include "base/result.hpp"
#include "cache/file_system.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace vellumary {

struct LaunchRequest;

// Starts programs and waits for them.
class ProcessStarter {
public:
    virtual ~ProcessStarter() = default;

    // Starts the request's program with inheritable copies of our standard
    // handles (none are handed on when we have none). The process and its
    // first thread, or the OS error text.
    [[nodiscard]] virtual Result<ProcessInformation> start(const LaunchRequest& request) = 0;

    // Waits until the process has ended; its exit code.
    [[nodiscard]] virtual Result<std::uint32_t> wait_for_exit(const ProcessInformation& process) = 0;
};

// The machine as install mode sees it.
struct Machine {
    FileSystem& files;
    ProcessStarter& processes;
    std::optional<std::wstring> local_app_data;  // nullopt: LOCALAPPDATA is absent
    bool elevated;                               // the process token is elevated
    std::uint32_t process_id;                    // names our temporary files
};

}  // namespace vellumary
