/*
 * Gives the Windows tests scratch folders, whole-file reads and writes, and a way to run a program
 * and collect what it did. run_program makes a RunningProgram, whose constructor builds the
 * command line and environment block, opens capture files in a TempFolder of its own and calls
 * CreateProcessW; wait then blocks until the program ends and reads those files back. A test that
 * must act while the program lives uses RunningProgram directly, and one started suspended needs
 * resume before wait, which has no time limit. A failed start is recorded as a test failure and
 * leaves the handles null, which the later calls check.
 */
#include "support.hpp"

#include "solid/windows_machine.hpp"

#include <windows.h>

#include <cstring>
#include <fstream>

namespace vellumary::testing {

Machine this_machine(bool elevated)
{
    Machine machine = windows_machine(windows_file_system(), UserState::unread);
    // Replaces whatever windows_machine found, so a test can take either branch whatever rights it
    // runs with.
    machine.elevated = elevated;
    return machine;
}

TempFolder::TempFolder(std::string_view name)
{
    // Below the build tree's scratch area, named after the test, the process
    // and the folder's place among this process's, so that no two live ones
    // meet; what an earlier process of the same id left there goes first.
    static unsigned made = 0;
    // The counter is shared by all names: if the third folder made by process 4120 is called
    // "capture", it becomes capture-4120-3.
    const std::string unique =
        std::string(name) + "-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++made);
    path_ = std::filesystem::path(VELLUMARY_SCRATCH) / unique;
    std::error_code ignored;
    // A failed removal is ignored, but create_directories below is given no error_code and throws
    // if it fails.
    std::filesystem::remove_all(path_, ignored);
    std::filesystem::create_directories(path_);
}

// A file that cannot be opened reads as empty, without an error. Binary mode keeps CR LF pairs as
// they are on disk.
std::vector<std::byte> read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::byte> bytes(raw.size());
    std::memcpy(bytes.data(), raw.data(), raw.size());
    return bytes;
}

void write_file(const std::filesystem::path& path, std::span<const std::byte> bytes)
{
    // Opening the stream creates the file but no missing folder above it.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace vellumary::testing

#include "base/handle.hpp"
#include "package/package.hpp"
#include "solid/command_line.hpp"

#include <algorithm>
#include <cwctype>
#include <map>

namespace vellumary::testing {
namespace {

// Serves for map keys only; the environment block keeps each name as it was spelled.
std::wstring upper(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towupper(c));
    return text;
}

UniqueFile inheritable_file(const std::filesystem::path& path, DWORD access, DWORD disposition)
{
    // TRUE makes the handle inheritable, which a handle must be to stand in an InheritanceList.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return UniqueFile(::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    &inherit, disposition, 0, nullptr));
}

// A start-up attribute list naming the only handles a child may inherit.
class InheritanceList {
public:
    explicit InheritanceList(std::vector<HANDLE> handles) : handles_(std::move(handles))
    {
        // This first call is expected to fail: given no list, it only stores in size the bytes
        // that a list of one attribute needs.
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        auto* list = attributes();
        if (!::InitializeProcThreadAttributeList(list, 1, 0, &size) ||
            !::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                         handles_.size() * sizeof(HANDLE), nullptr, nullptr))
            ADD_FAILURE() << "cannot make the handle list: error " << ::GetLastError();
    }
    // A copy's list would still point into the original's handles_, and both destructors would
    // delete it.
    InheritanceList(const InheritanceList&) = delete;
    InheritanceList& operator=(const InheritanceList&) = delete;
    // Runs before the members are destroyed, so the list is deleted while its storage still
    // exists.
    ~InheritanceList() { ::DeleteProcThreadAttributeList(attributes()); }

    LPPROC_THREAD_ATTRIBUTE_LIST attributes()
    {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    }

private:
    std::vector<HANDLE> handles_;  // the list points into it
    std::vector<unsigned char> storage_;
};

std::string read_text(const std::filesystem::path& path)
{
    auto bytes = read_file(path);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

std::wstring make_environment(const RunOptions& options)
{
    // Names compare without case, as Windows does; the block is sorted likewise.
    std::map<std::wstring, std::pair<std::wstring, std::wstring>> variables;
    wchar_t* block = ::GetEnvironmentStringsW();
    // The block is a run of NUL-terminated entries ended by an empty one; each step skips an entry
    // and its NUL.
    for (const wchar_t* p = block; *p != L'\0'; p += std::wcslen(p) + 1) {
        std::wstring entry = p;
        // Searching from 1 keeps the entries Windows holds per drive: "=C:=C:\work" splits into
        // the name "=C:" and the value "C:\work".
        std::size_t eq = entry.find(L'=', 1);
        if (eq == std::wstring::npos)
            continue;
        std::wstring name = entry.substr(0, eq);
        variables[upper(name)] = {name, entry.substr(eq + 1)};
    }
    ::FreeEnvironmentStringsW(block);
    // The tester's own value must not reach the program; only the options can put one back.
    variables.erase(L"LOCALAPPDATA");
    if (options.local_app_data)
        variables[L"LOCALAPPDATA"] = {L"LOCALAPPDATA", *options.local_app_data};
    // Applied last, so these win over inherited values; "path" replaces "Path" and brings its own
    // spelling.
    for (const auto& [name, value] : options.environment)
        variables[upper(name)] = {name, value};
    std::wstring environment;
    for (const auto& [key, entry] : variables) {
        environment += entry.first + L"=" + entry.second;
        environment.push_back(L'\0');
    }
    // Each entry has its own NUL already; this one is the empty entry that ends the block.
    environment.push_back(L'\0');
    return environment;
}

RunningProgram::RunningProgram(const std::wstring& program, const RunOptions& options, bool suspended)
{
    captures_ = std::make_unique<TempFolder>("capture");
    capture_ = !options.no_standard_handles;

    std::wstring line =
        build_child_command_line(options.program_name.empty() ? program : options.program_name, options.arguments);
    // The 2 stands for the pair of quotes: --verify-package has 16 characters, so 18 are dropped
    // and the bare name put in front. This holds for names the builder quotes without escaping
    // anything in them.
    if (!options.program_name.empty()) {
        // The builder quotes the program name; a test that names the program
        // itself wants it exactly as given.
        line = options.program_name + line.substr(options.program_name.size() + 2);
    }
    std::wstring environment = make_environment(options);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    // Declared outside the branch so that the handles and the list still exist when CreateProcessW
    // uses them.
    UniqueFile in, out, err;
    std::optional<InheritanceList> inherited;
    // Without CREATE_UNICODE_ENVIRONMENT the wide block would be read as ANSI text.
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | (suspended ? CREATE_SUSPENDED : 0);
    if (options.no_standard_handles) {
        flags |= DETACHED_PROCESS;
    } else {
        in = inheritable_file(L"NUL", GENERIC_READ, OPEN_EXISTING);
        out = inheritable_file(captures_->path() / L"stdout", GENERIC_WRITE, CREATE_ALWAYS);
        err = inheritable_file(captures_->path() / L"stderr", GENERIC_WRITE, CREATE_ALWAYS);
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = in.get();
        startup.StartupInfo.hStdOutput = out.get();
        startup.StartupInfo.hStdError = err.get();
        // The program gets these three and nothing else of this process
        // (whose own standard handles, the test runner's, are inheritable
        // too), so what it hands on is its own doing.
        inherited.emplace(std::vector<HANDLE>{in.get(), out.get(), err.get()});
        startup.lpAttributeList = inherited->attributes();
        // Tells CreateProcessW to read lpAttributeList; without it the child would inherit every
        // inheritable handle.
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    PROCESS_INFORMATION info{};
    // The path is passed apart from the command line, so the first element can be any text.
    // CreateProcessW may write to the line, hence the mutable buffer.
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, !options.no_standard_handles, flags,
                          environment.data(),
                          options.current_directory.empty() ? nullptr : options.current_directory.c_str(),
                          &startup.StartupInfo, &info)) {
        // wait then returns a default outcome with exit code 0, so this recorded failure is what
        // shows that nothing ran.
        ADD_FAILURE() << "cannot start the program: error " << ::GetLastError();
        return;
    }
    process_ = info.hProcess;
    thread_ = info.hThread;
    process_id_ = info.dwProcessId;
}

RunningProgram::~RunningProgram()
{
    // Gives the program up to 30 seconds to end before captures_ is destroyed; one left suspended
    // uses up all of it.
    if (process_ != nullptr) {
        ::WaitForSingleObject(process_, 30'000);
        ::CloseHandle(process_);
    }
    if (thread_ != nullptr)
        ::CloseHandle(thread_);
}

void RunningProgram::resume()
{
    if (thread_ != nullptr)
        ::ResumeThread(thread_);
}

void RunningProgram::terminate()
{
    // wait reports this 9 as the exit code.
    if (process_ != nullptr)
        ::TerminateProcess(process_, 9);
}

RunOutcome RunningProgram::wait()
{
    RunOutcome outcome;
    if (process_ == nullptr)
        return outcome;
    ::WaitForSingleObject(process_, INFINITE);
    ::GetExitCodeProcess(process_, &outcome.exit_code);
    // Read only after the process has ended, so its own output is complete; without standard
    // handles no capture files were made.
    if (capture_) {
        outcome.standard_output = read_text(captures_->path() / L"stdout");
        outcome.standard_error = read_text(captures_->path() / L"stderr");
    }
    return outcome;
}

std::filesystem::path tampered_copy(const std::filesystem::path& folder)
{
    auto copy = folder / L"tampered-setup.exe";
    std::filesystem::copy_file(VELLUMARY_DAMAGED_BOOTSTRAPPER, copy, std::filesystem::copy_options::overwrite_existing);
    return copy;
}

RunOutcome run_program(const std::wstring& program, const RunOptions& options)
{
    RunningProgram running(program, options);
    return running.wait();
}

}  // namespace vellumary::testing
