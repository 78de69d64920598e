#pragma once

// The real machine install mode runs on, built from Windows in one place for
// the bootstrapper and for the tests that run against this machine.

#include "cache/file_system.hpp"
#include "solid/machine.hpp"

#include <optional>
#include <string>

namespace vellumary {

// Whether building the machine reads the user's state: LOCALAPPDATA and the
// elevation of the process token. A run that only verifies reads neither.
enum class UserState {
    unread,  // LOCALAPPDATA absent, not elevated
    read,
};

// This machine: files reached through files (the real file system, or one
// that times it), its processes and our process id, and the user's state as
// user_state asks, read now.
[[nodiscard]] Machine windows_machine(FileSystem& files, UserState user_state);

// The processes of this machine.
[[nodiscard]] ProcessStarter& windows_processes();

// True when this process's token is elevated (an administrator's full rights);
// false also when the token cannot be read.
[[nodiscard]] bool process_is_elevated();

// The value of an environment variable; nullopt only when it is absent (an
// empty value is a value).
[[nodiscard]] std::optional<std::wstring> environment_variable(const wchar_t* name);

}  // namespace vellumary
