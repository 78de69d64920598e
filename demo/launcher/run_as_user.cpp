// Starts a program with LOCALAPPDATA (and the stand-in installer's report
// file) set in its environment block, since Wine takes LOCALAPPDATA from its
// prefix rather than from the Unix environment. Waits and passes on the exit
// code. Usage: run_as_user LOCALAPPDATA REPORT PROGRAM [ARGUMENTS...]
// A LOCALAPPDATA of "-" removes the variable; a REPORT of "-" sets none.
// RUN_AS_USER_EXIT_FILE, when set, names a file that receives the exit
// code in decimal (for callers that cannot see it, such as a Wine desktop).
#include "solid/command_line.hpp"

#include <windows.h>

#include <string>
#include <vector>

int main()
{
    std::vector<std::wstring> arguments = vellumary::split_command_line(::GetCommandLineW());
    if (arguments.size() < 4)
        return 2;
    ::SetEnvironmentVariableW(L"LOCALAPPDATA", arguments[1] == L"-" ? nullptr : arguments[1].c_str());
    if (arguments[2] != L"-")
        ::SetEnvironmentVariableW(L"STANDIN_REPORT", arguments[2].c_str());
    const std::wstring program = arguments[3];
    std::vector<std::wstring> forwarded(arguments.begin() + 4, arguments.end());
    std::wstring line = vellumary::build_child_command_line(program, forwarded);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info))
        return 2;
    ::WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 2;
    ::GetExitCodeProcess(info.hProcess, &code);
    ::CloseHandle(info.hThread);
    wchar_t exit_file[1024];
    DWORD length = ::GetEnvironmentVariableW(L"RUN_AS_USER_EXIT_FILE", exit_file, 1024);
    if (length > 0 && length < 1024) {
        HANDLE file = ::CreateFileW(exit_file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            std::string text = std::to_string(code);
            DWORD written = 0;
            ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
            ::CloseHandle(file);
        }
    }
    ::CloseHandle(info.hProcess);
    // Give a started installer the moment it needs to write its report.
    ::Sleep(500);
    return static_cast<int>(code);
}
