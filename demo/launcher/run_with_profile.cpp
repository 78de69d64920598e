// Starts a program with LOCALAPPDATA (and the stand-in installer's report
// file) set in its environment block, since Wine takes LOCALAPPDATA from its
// prefix rather than from the Unix environment. Waits and passes on the exit
// code. Usage: run_with_profile LOCALAPPDATA REPORT PROGRAM [ARGUMENTS...]
#include "solid/command_line.hpp"

#include <windows.h>

#include <string>
#include <vector>

int main()
{
    std::vector<std::wstring> arguments = vellumary::split_command_line(::GetCommandLineW());
    if (arguments.size() < 4)
        return 2;
    ::SetEnvironmentVariableW(L"LOCALAPPDATA", arguments[1].c_str());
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
    ::CloseHandle(info.hProcess);
    // Give a started installer the moment it needs to write its report.
    ::Sleep(500);
    return static_cast<int>(code);
}
