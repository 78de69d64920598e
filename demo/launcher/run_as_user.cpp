// Starts a program with LOCALAPPDATA (and the stand-in installer's report
// file) set in its environment block, since Wine takes LOCALAPPDATA from its
// prefix rather than from the Unix environment. Waits and passes on the exit
// code. Usage: run_as_user LOCALAPPDATA REPORT PROGRAM [ARGUMENTS...]
// A LOCALAPPDATA of "-" removes the variable; a REPORT of "-" sets none.
// RUN_AS_USER_EXIT_FILE, when set, names a file that receives the exit
// code in decimal (for callers that cannot see it, such as a Wine desktop).
// RUN_AS_USER_PROCESSES_FILE, when set, names a file that receives one line
// for every process the program started, directly or through others: its
// process id in hex as Wine's trace writes it, then its exit code in decimal,
// "running" when it had not ended, or "unknown" when it ended before it could
// be opened. Those processes are waited for after the program has ended, up
// to RUN_AS_USER_WAIT_MS milliseconds (default 0), so that a program that
// starts another and returns at once still shows how the other ended, and a
// window that stays open does not hold the caller.
#include "base/handle.hpp"
#include "solid/command_line.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

using vellumary::UniqueKernelHandle;

std::wstring environment(const wchar_t* name)
{
    wchar_t value[1024];
    const DWORD length = ::GetEnvironmentVariableW(name, value, 1024);
    if (length == 0 || length >= 1024)
        return {};
    return std::wstring(value, length);
}

void write_file(const std::wstring& path, const std::string& text)
{
    const vellumary::UniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!file)
        return;
    DWORD written = 0;
    (void)::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// A process the program started, opened as soon as the job announced it;
// no handle when it had ended by then.
struct Descendant {
    DWORD id;
    UniqueKernelHandle process;
};

// Every process started inside the job: the completion port hears of each
// one as it is created, and of the moment none is left.
class ProcessTree {
public:
    // False when the job or its port cannot be made; the caller then runs
    // the program outside any job.
    bool open()
    {
        job_.reset(::CreateJobObjectW(nullptr, nullptr));
        if (!job_)
            return false;
        port_.reset(::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
        if (!port_)
            return false;
        JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{};
        association.CompletionKey = job_.get();
        association.CompletionPort = port_.get();
        return ::SetInformationJobObject(job_.get(), JobObjectAssociateCompletionPortInformation, &association,
                                         sizeof association) != FALSE;
    }

    HANDLE job() const { return job_.get(); }

    // Takes the port's messages until the started program has ended and
    // then until none of the job's processes is left or wait milliseconds
    // more have passed. Processes are opened as the port announces them,
    // while the program still runs, since one that ends unopened takes its
    // exit code with it.
    void follow(HANDLE started, DWORD wait)
    {
        ULONGLONG deadline = 0;
        bool started_ended = false;
        while (!empty_) {
            if (!started_ended && ::WaitForSingleObject(started, 0) == WAIT_OBJECT_0) {
                started_ended = true;
                deadline = ::GetTickCount64() + wait;
            }
            const ULONGLONG now = ::GetTickCount64();
            if (started_ended && now >= deadline)
                return;
            // Short slices: the program's own end is seen by its handle, not
            // only by a message.
            const DWORD slice = started_ended ? static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 100)) : 100;
            DWORD message = 0;
            ULONG_PTR key = 0;
            OVERLAPPED* data = nullptr;
            if (!::GetQueuedCompletionStatus(port_.get(), &message, &key, &data, slice))
                continue;
            const auto id = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(data));
            if (message == JOB_OBJECT_MSG_NEW_PROCESS && id != started_) {
                descendants_.push_back({id, UniqueKernelHandle(::OpenProcess(
                                                SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id))});
            } else if (message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) {
                empty_ = true;
            }
        }
    }

    void set_started(DWORD id) { started_ = id; }

    // One line per process the started program led to, as the file above
    // describes.
    std::string describe() const
    {
        std::string text;
        for (const Descendant& descendant : descendants_) {
            char line[64];
            std::snprintf(line, sizeof line, "%04lx ", static_cast<unsigned long>(descendant.id));
            text += line;
            DWORD code = 0;
            if (!descendant.process)
                text += "unknown";
            else if (::WaitForSingleObject(descendant.process.get(), 0) != WAIT_OBJECT_0)
                text += "running";
            else if (::GetExitCodeProcess(descendant.process.get(), &code))
                text += std::to_string(code);
            else
                text += "unknown";
            text += "\n";
        }
        return text;
    }

private:
    UniqueKernelHandle job_;
    UniqueKernelHandle port_;
    DWORD started_ = 0;
    bool empty_ = false;
    std::vector<Descendant> descendants_;
};

}  // namespace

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
    const std::wstring processes_file = environment(L"RUN_AS_USER_PROCESSES_FILE");
    const std::wstring wait_text = environment(L"RUN_AS_USER_WAIT_MS");
    const DWORD tree_wait = wait_text.empty() ? 0 : std::wcstoul(wait_text.c_str(), nullptr, 10);

    ProcessTree tree;
    const bool follow = !processes_file.empty() && tree.open();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // Suspended until it is in the job, so that nothing it starts escapes it.
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, follow ? CREATE_SUSPENDED : 0, nullptr,
                          nullptr, &startup, &info))
        return 2;
    const UniqueKernelHandle process(info.hProcess);
    const UniqueKernelHandle thread(info.hThread);
    if (follow) {
        tree.set_started(info.dwProcessId);
        if (!::AssignProcessToJobObject(tree.job(), process.get())) {
            ::TerminateProcess(process.get(), 2);
            return 2;
        }
        ::ResumeThread(thread.get());
        tree.follow(process.get(), tree_wait);
    }
    ::WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 2;
    ::GetExitCodeProcess(process.get(), &code);
    if (follow)
        write_file(processes_file, tree.describe());
    const std::wstring exit_file = environment(L"RUN_AS_USER_EXIT_FILE");
    if (!exit_file.empty())
        write_file(exit_file, std::to_string(code));
    // Give a started installer the moment it needs to write its report.
    ::Sleep(500);
    return static_cast<int>(code);
}
