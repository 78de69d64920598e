#pragma once

#include "base/result.hpp"

#include <windows.h>

#include <span>
#include <string>
#include <string_view>

namespace vellumary {

// The message box text: the first frame line, the failure, the last frame
// line, joined by single line feeds.
[[nodiscard]] std::string compose_message_box_text(std::string_view failure);

// Writes the failure and one line feed to the given handle: as UTF-16 through
// the console when it is one, as UTF-8 bytes otherwise. A null or invalid
// handle drops the line. Returns false when a write failed.
bool write_failure_line(HANDLE handle, std::string_view failure);

// Shows the failure (standard error in a console run, the message box
// otherwise) and ends the process with exit code 1.
[[noreturn]] void report_failure(BootstrapError error, std::span<const std::wstring> arguments);

}  // namespace vellumary
