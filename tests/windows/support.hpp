#pragma once

#include "base/result.hpp"
#include "solid/machine.hpp"
#include "support/result_matchers.hpp"
#include "support/temp_folder.hpp"

#include <windows.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumary::testing {

// The failure text of a Result, or a marker when it succeeded.
template <class T>
std::string failure_text(const Result<T>& result)
{
    return result ? std::string("<success>") : result.error().text();
}

inline std::span<const std::byte> as_bytes(std::string_view text)
{
    return std::as_bytes(std::span(text.data(), text.size()));
}

// This machine's file system and processes, with no LOCALAPPDATA, the given
// elevation and this process's id.
Machine this_machine(bool elevated);

std::vector<std::byte> read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::span<const std::byte> bytes);

}  // namespace vellumary::testing

namespace vellumary::testing {

// How a test starts a program: its arguments after the program name, its
// LOCALAPPDATA (absent when nullopt), extra environment, and whether it gets
// standard handles at all.
struct RunOptions {
    std::vector<std::wstring> arguments;
    std::optional<std::wstring> local_app_data;
    std::vector<std::pair<std::wstring, std::wstring>> environment;
    bool no_standard_handles = false;
    std::wstring program_name;                // the first element; the program's path when empty
    std::filesystem::path current_directory;  // inherited when empty
};

struct RunOutcome {
    DWORD exit_code = 0;
    std::string standard_output;
    std::string standard_error;
};

// A copy of the bootstrapper, in the folder, with one byte of its embedded
// stream changed (made at build time by scripts/damage_stream.py).
std::filesystem::path tampered_copy(const std::filesystem::path& folder);

// A started program whose standard output and error go to files.
class RunningProgram {
public:
    RunningProgram(const std::wstring& program, const RunOptions& options, bool suspended = false);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    [[nodiscard]] DWORD process_id() const { return process_id_; }
    void resume();
    void terminate();
    // Waits for the end; the exit code and what was written.
    RunOutcome wait();

private:
    std::unique_ptr<TempFolder> captures_;
    HANDLE process_ = nullptr;
    HANDLE thread_ = nullptr;
    DWORD process_id_ = 0;
    bool capture_ = true;
};

// Starts the program with the options, waits for it, and returns its exit
// code and what it wrote to standard output and error (redirected to files).
RunOutcome run_program(const std::wstring& program, const RunOptions& options);

// A copy of the process's environment block with the given changes applied.
std::wstring make_environment(const RunOptions& options);

}  // namespace vellumary::testing
