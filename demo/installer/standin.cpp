// Stand-in for the real installer in the demo package. It reports what it was
// given, so tests can see exactly what the bootstrapper passed on:
//   - every argument, as the system's own splitter gives it back, in UTF-16
//     hex (exact) and UTF-8 (readable);
//   - every file beside it (recursively), with its size;
// to standard output when it has one, and to the file named by
// STANDIN_REPORT when that is set. STANDIN_EXIT_CODE chooses the exit code and
// STANDIN_SLEEP_MS makes it linger before exiting, after which it creates the
// file named by STANDIN_DONE.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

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

std::string hex_units(std::wstring_view text)
{
    std::string out;
    char piece[8];
    for (wchar_t c : text) {
        std::snprintf(piece, sizeof piece, "%04x", static_cast<unsigned>(c));
        out += piece;
    }
    return out.empty() ? "-" : out;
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
