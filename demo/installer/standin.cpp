// Stand-in for the real installer in the demo package. It reports what it was
// given, so tests can see exactly what the bootstrapper passed on:
//   - every argument, as the system's own splitter gives it back, in UTF-16
//     hex (exact) and UTF-8 (readable);
//   - every file beside it (recursively), with its size;
//   - the handles it inherited: how many are its standard handles, and any
//     other one, with its object type and path (a parent that lets a handle
//     of its own be inherited shows here);
// to standard output when it has one, and to the file named by
// STANDIN_REPORT when that is set. STANDIN_EXIT_CODE chooses the exit code and
// STANDIN_SLEEP_MS makes it linger before exiting, after which it creates the
// file named by STANDIN_DONE.
#include "installer/hex_units.hpp"

#include <windows.h>
#include <shellapi.h>
#include <winternl.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace {

using vellumary::standin::hex_units;

std::wstring environment(const wchar_t* name)
{
    DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0)
        return {};
    std::wstring value(size, L'\0');
    size = ::GetEnvironmentVariableW(name, value.data(), size);
    value.resize(size);
    return value;
}

std::string utf8(std::wstring_view text)
{
    if (text.empty())
        return {};
    int size =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

void list_files(const std::wstring& root, const std::wstring& relative, std::vector<std::string>& lines)
{
    WIN32_FIND_DATAW data;
    std::wstring pattern = root + (relative.empty() ? L"" : L"\\" + relative) + L"\\*";
    HANDLE find = ::FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        std::wstring child = relative.empty() ? name : relative + L"/" + name;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            list_files(root, child, lines);
        } else {
            unsigned long long size = (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
            lines.push_back("file " + utf8(child) + "\t" + std::to_string(size));
        }
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
}

// One entry of the system's handle table, as the extended handle query
// (class 64) gives it.
struct SystemHandle {
    void* object;
    ULONG_PTR process_id;
    ULONG_PTR value;
    ULONG access;
    USHORT back_trace_index;
    USHORT type_index;
    ULONG attributes;
    ULONG reserved;
};

struct SystemHandles {
    ULONG_PTR count;
    ULONG_PTR reserved;
    SystemHandle handles[1];
};

using QuerySystem = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
using QueryObject = LONG(WINAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);
using CompareObjects = BOOL(WINAPI*)(HANDLE, HANDLE);

template <class F>
F function_of(const wchar_t* module, const char* name)
{
    return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(module), name)));
}

// The handles of this process that a child of its own would inherit: what
// it inherited itself (an inherited handle stays inheritable) and what it
// opened so. Empty with ok false when the table cannot be read.
std::vector<HANDLE> inheritable_handles(bool& ok)
{
    constexpr ULONG extended_handle_information = 64;
    constexpr LONG length_mismatch = static_cast<LONG>(0xC0000004);
    constexpr ULONG inherit = 0x2;  // OBJ_INHERIT
    std::vector<HANDLE> found;
    const auto query = function_of<QuerySystem>(L"ntdll.dll", "NtQuerySystemInformation");
    ok = false;
    if (query == nullptr)
        return found;
    std::vector<unsigned char> table(1 << 16);
    LONG status = 0;
    ULONG needed = 0;
    while ((status = query(extended_handle_information, table.data(), static_cast<ULONG>(table.size()), &needed)) ==
           length_mismatch)
        table.resize(std::max<std::size_t>(table.size() * 2, needed));
    if (status != 0)
        return found;
    ok = true;
    const auto* handles = reinterpret_cast<const SystemHandles*>(table.data());
    const ULONG_PTR self = ::GetCurrentProcessId();
    for (ULONG_PTR i = 0; i < handles->count; ++i) {
        const SystemHandle& entry = handles->handles[i];
        if (entry.process_id == self && (entry.attributes & inherit) != 0)
            found.push_back(reinterpret_cast<HANDLE>(entry.value));
    }
    return found;
}

// The kind of object a handle is ("File" for files, folders and devices,
// "Process", ...), as the system names it; "?" when it will not say.
std::string object_type(HANDLE handle)
{
    constexpr ULONG object_type_information = 2;
    const auto query = function_of<QueryObject>(L"ntdll.dll", "NtQueryObject");
    alignas(UNICODE_STRING) unsigned char buffer[1024] = {};
    if (query == nullptr || query(handle, object_type_information, buffer, sizeof buffer, nullptr) != 0)
        return "?";
    const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer);
    return utf8(std::wstring_view(name->Buffer, name->Length / sizeof(wchar_t)));
}

// What the process was handed: the count of inherited handles that are its
// standard handles (the same handle, or another handle of the same object),
// then one line for each that is not.
std::string inherited_report(const std::vector<HANDLE>& inherited, bool ok)
{
    if (!ok)
        return "inherited unknown\n";
    const HANDLE standard[] = {::GetStdHandle(STD_INPUT_HANDLE), ::GetStdHandle(STD_OUTPUT_HANDLE),
                               ::GetStdHandle(STD_ERROR_HANDLE)};
    const auto same_object = function_of<CompareObjects>(L"kernelbase.dll", "CompareObjectHandles");
    int standard_count = 0;
    std::string others;
    for (HANDLE handle : inherited) {
        bool is_standard = false;
        for (HANDLE candidate : standard) {
            if (candidate != nullptr && candidate != INVALID_HANDLE_VALUE &&
                (candidate == handle || (same_object != nullptr && same_object(candidate, handle))))
                is_standard = true;
        }
        if (is_standard) {
            ++standard_count;
            continue;
        }
        std::wstring path(32768, L'\0');
        path.resize(::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0));
        others += "inherited other " + object_type(handle) + " " + (path.empty() ? "-" : utf8(path)) + "\n";
    }
    return "inherited standard " + std::to_string(standard_count) + "\n" + others;
}

void write_all(HANDLE handle, const std::string& text)
{
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        DWORD written = 0;
        if (!::WriteFile(handle, data, static_cast<DWORD>(left), &written, nullptr) || written == 0)
            return;
        data += written;
        left -= written;
    }
}

}  // namespace

int main()
{
    // Before anything here opens a handle of its own.
    bool table_read = false;
    const std::vector<HANDLE> inherited = inheritable_handles(table_read);

    std::string report = "stand-in installer\n";
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    const bool has_output = out != nullptr && out != INVALID_HANDLE_VALUE;
    // What standard output is tells a test whether it was handed down.
    const char* kind = "none";
    if (has_output) {
        switch (::GetFileType(out)) {
        case FILE_TYPE_DISK: kind = "disk"; break;
        case FILE_TYPE_CHAR: kind = "char"; break;
        case FILE_TYPE_PIPE: kind = "pipe"; break;
        default: kind = "unknown"; break;
        }
    }
    report += std::string("stdout ") + kind + "\n";
    report += inherited_report(inherited, table_read);
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    for (int i = 0; i < count; ++i)
        report += "arg " + std::to_string(i) + " " + hex_units(arguments[i]) + "\t" + utf8(arguments[i]) + "\n";
    ::LocalFree(arguments);

    std::wstring self(32768, L'\0');
    self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    std::wstring directory = self.substr(0, self.find_last_of(L"\\/"));
    std::vector<std::string> files;
    list_files(directory, L"", files);
    std::sort(files.begin(), files.end());
    for (const std::string& line : files)
        report += line + "\n";
    report += "end\n";

    if (has_output)
        write_all(out, report);
    std::wstring report_path = environment(L"STANDIN_REPORT");
    if (!report_path.empty()) {
        HANDLE file =
            ::CreateFileW(report_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            write_all(file, report);
            ::CloseHandle(file);
        }
    }
    std::wstring sleep = environment(L"STANDIN_SLEEP_MS");
    if (!sleep.empty())
        ::Sleep(static_cast<DWORD>(std::wcstoul(sleep.c_str(), nullptr, 10)));
    std::wstring done_path = environment(L"STANDIN_DONE");
    if (!done_path.empty()) {
        HANDLE file =
            ::CreateFileW(done_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            ::CloseHandle(file);
    }
    std::wstring code = environment(L"STANDIN_EXIT_CODE");
    return code.empty() ? 0 : static_cast<int>(std::wcstol(code.c_str(), nullptr, 10));
}
