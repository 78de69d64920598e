// Starts a program with LOCALAPPDATA (and the stand-in installer's report
// file) set in its environment block, since Wine takes LOCALAPPDATA from its
// prefix rather than from the Unix environment. Waits and passes on the exit
// code. Usage: run_as_user LOCALAPPDATA REPORT PROGRAM [ARGUMENTS...]
// A LOCALAPPDATA of "-" removes the variable; a REPORT of "-" sets none.
// RUN_AS_USER_EXIT_FILE, when set, names a file that receives the exit
// code in decimal once the program has ended (for callers that cannot see
// it, such as a Wine desktop, or that must tell it from a failure to start).
// RUN_AS_USER_PROCESSES_FILE, when set, names a file that receives what the
// program started itself (the bootstrapper: the installer), one fact a line,
// each line the process id in hex, a space, a field, a space and its value:
//   program    the path of its executable (empty when it ended before
//              it could be named)
//   command    its command line, read from the process as it runs
//   unread     (no value) it ended before its command line could be read:
//              one that ends at once, while the launcher waits for a turn
//              on a busy machine
//   arguments  how many arguments follow the program's name, as the
//              system's own splitter (CommandLineToArgvW) finds them
//   argument   one of them, in double quotes, '"' and '\' escaped
//   exit       its exit code in decimal, "running" when it had not ended,
//              or "unknown" when the system would not say
// in that order for each process, in the order they started. Text is UTF-8
// with control characters (C0, DEL, C1) as \xNN and a lone surrogate as
// \uXXXX, so every value stays on its line. A process that ended before it
// could be opened is not listed: whose it was cannot be known. Every process
// in the program's tree is waited for after the program has ended, up to
// RUN_AS_USER_WAIT_MS milliseconds (default 0), so that a program that
// starts another and returns at once still shows how the other ended, and a
// window that stays open does not hold the caller.
#include "base/handle.hpp"
#include "base/utf.hpp"
#include "solid/command_line.hpp"

#include <windows.h>
#include <shellapi.h>
#include <winternl.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// text as UTF-8 on one printable line: control characters as \xNN, a lone
// surrogate as \uXXXX, and, when quoted, in double quotes with '"' and '\'
// escaped.
std::string shown(std::wstring_view text, bool quoted)
{
    const std::u16string_view units = vellumary::as_u16(text);
    std::string out = quoted ? "\"" : "";
    char escape[8];
    for (std::size_t at = 0; at < units.size();) {
        const char16_t unit = units[at];
        const bool pair = unit >= 0xD800 && unit < 0xDC00 && at + 1 < units.size() && units[at + 1] >= 0xDC00 &&
                          units[at + 1] < 0xE000;
        const std::size_t length = pair ? 2 : 1;
        if (quoted && (unit == u'"' || unit == u'\\')) {
            out += '\\';
            out += static_cast<char>(unit);
        } else if (unit < 0x20 || (unit >= 0x7F && unit < 0xA0)) {
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(unit));
            out += escape;
        } else if (const auto character = vellumary::utf16_to_utf8(units.substr(at, length))) {
            out += *character;
        } else {
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(unit));
            out += escape;
        }
        at += length;
    }
    return quoted ? out + "\"" : out;
}

// The id of the process that started process, or 0 when it cannot be told.
DWORD parent_of(HANDLE process)
{
    PROCESS_BASIC_INFORMATION basic{};
    if (::NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0)
        return 0;
    return static_cast<DWORD>(basic.InheritedFromUniqueProcessId);
}

std::wstring program_of(HANDLE process)
{
    std::wstring path(32768, L'\0');
    DWORD length = static_cast<DWORD>(path.size());
    if (!::QueryFullProcessImageNameW(process, 0, path.data(), &length))
        return {};
    path.resize(length);
    return path;
}

template <class T>
bool read_memory(HANDLE process, const void* at, T* into, std::size_t bytes)
{
    SIZE_T read = 0;
    return at != nullptr && ::ReadProcessMemory(process, at, into, bytes, &read) && read == bytes;
}

// The command line of a running process, read from its own memory (Wine has
// no query for another process's command line); nullopt while the process
// has not yet set it up, and once it has ended.
std::optional<std::wstring> command_line_of(HANDLE process)
{
    PROCESS_BASIC_INFORMATION basic{};
    if (::NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0)
        return std::nullopt;
    PEB block{};
    if (!read_memory(process, basic.PebBaseAddress, &block, sizeof block))
        return std::nullopt;
    RTL_USER_PROCESS_PARAMETERS parameters{};
    if (!read_memory(process, block.ProcessParameters, &parameters, sizeof parameters))
        return std::nullopt;
    // A process started by CreateProcessW always has a command line: an
    // empty one is one not yet set up.
    std::wstring line(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
    if (line.empty() ||
        !read_memory(process, parameters.CommandLine.Buffer, line.data(), parameters.CommandLine.Length))
        return std::nullopt;
    return line;
}

struct LocalFreeDeleter {
    void operator()(wchar_t** arguments) const noexcept { ::LocalFree(arguments); }
};

// The lines RUN_AS_USER_PROCESSES_FILE describes for the arguments of line,
// each prefixed with id.
std::string describe_arguments(const std::string& id, const std::wstring& line)
{
    int count = 0;
    const std::unique_ptr<wchar_t*, LocalFreeDeleter> arguments(::CommandLineToArgvW(line.c_str(), &count));
    if (!arguments || count < 1)
        return id + "arguments 0\n";
    // The program's name comes first.
    std::string text = id + "arguments " + std::to_string(count - 1) + "\n";
    for (int i = 1; i < count; ++i)
        text += id + "argument " + shown(arguments.get()[i], true) + "\n";
    return text;
}

// A process the started program started itself, opened as soon as the job
// announced it.
struct Child {
    DWORD id;
    UniqueKernelHandle process;
    std::wstring program;
    std::optional<std::wstring> command_line;
    bool ended_unread = false;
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
    // exit code with it; a child's command line is read as soon as it has
    // set it up, and before it ends.
    void follow(HANDLE started, DWORD wait)
    {
        ULONGLONG deadline = 0;
        bool started_ended = false;
        while (!empty_) {
            read_command_lines();
            if (!started_ended && ::WaitForSingleObject(started, 0) == WAIT_OBJECT_0) {
                started_ended = true;
                deadline = ::GetTickCount64() + wait;
            }
            const ULONGLONG now = ::GetTickCount64();
            if (started_ended && now >= deadline)
                break;
            // Short slices: the program's own end is seen by its handle, not
            // only by a message, and a command line is looked for often
            // while one is awaited.
            const DWORD longest = awaiting_command_line() ? 1 : 100;
            const DWORD slice =
                started_ended ? static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, longest)) : longest;
            DWORD message = 0;
            ULONG_PTR key = 0;
            OVERLAPPED* data = nullptr;
            if (!::GetQueuedCompletionStatus(port_.get(), &message, &key, &data, slice))
                continue;
            const auto id = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(data));
            if (message == JOB_OBJECT_MSG_NEW_PROCESS && id != started_)
                adopt(id);
            else if (message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO)
                empty_ = true;
        }
        read_command_lines();
    }

    void set_started(DWORD id) { started_ = id; }

    // The lines RUN_AS_USER_PROCESSES_FILE describes.
    std::string describe() const
    {
        std::string text;
        for (const Child& child : children_) {
            char id[16];
            std::snprintf(id, sizeof id, "%04lx ", static_cast<unsigned long>(child.id));
            text += id + std::string("program ") + shown(child.program, false) + "\n";
            if (child.command_line) {
                text += id + std::string("command ") + shown(*child.command_line, false) + "\n";
                text += describe_arguments(id, *child.command_line);
            } else {
                text += id + std::string("unread\n");
            }
            DWORD code = 0;
            std::string exit = "unknown";
            if (::WaitForSingleObject(child.process.get(), 0) != WAIT_OBJECT_0)
                exit = "running";
            else if (::GetExitCodeProcess(child.process.get(), &code))
                exit = std::to_string(code);
            text += id + std::string("exit ") + exit + "\n";
        }
        return text;
    }

private:
    // Keeps the process id when the started program started it itself.
    void adopt(DWORD id)
    {
        UniqueKernelHandle process(::OpenProcess(
            SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, id));
        if (!process || parent_of(process.get()) != started_)
            return;
        children_.push_back({id, std::move(process), {}, std::nullopt, false});
    }

    bool awaiting_command_line() const
    {
        return std::any_of(children_.begin(), children_.end(),
                           [](const Child& child) { return !child.command_line && !child.ended_unread; });
    }

    // Looks once more for each command line not yet read, and the program
    // with it (Wine names a process's executable only once it has started).
    // The end is checked before the read, so a line missing after it is gone
    // for good.
    void read_command_lines()
    {
        for (Child& child : children_) {
            if (child.command_line || child.ended_unread)
                continue;
            const bool ended = ::WaitForSingleObject(child.process.get(), 0) == WAIT_OBJECT_0;
            child.command_line = command_line_of(child.process.get());
            if (child.program.empty())
                child.program = program_of(child.process.get());
            child.ended_unread = ended && !child.command_line;
        }
    }

    UniqueKernelHandle job_;
    UniqueKernelHandle port_;
    DWORD started_ = 0;
    bool empty_ = false;
    std::vector<Child> children_;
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
                          nullptr, &startup, &info)) {
        std::fprintf(stderr, "run_as_user: the program could not be started (system error %lu)\n", ::GetLastError());
        return 2;
    }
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
