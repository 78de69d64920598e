/*
 * Turns Windows failure codes into text through FormatMessageW. os_error_text trims the system's
 * description, puts a numeric fallback in its place when there is none or it cannot be converted,
 * and appends the code. ntstatus_description returns the raw text or an empty string, leaving
 * trimming and fallback to its caller.
 */
#include "base/system_message.hpp"

#include "base/handle.hpp"
#include "base/utf.hpp"

#include <windows.h>

#include <string>

namespace vellumary {

std::string os_error_text(std::int32_t code)
{
    const auto n = static_cast<std::uint32_t>(code);
    DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD lookup = n;
    HMODULE source = nullptr;
    // An NT status carried as an HRESULT is described by ntdll's message table.
    if ((n & 0x10000000u) != 0) {
        if (HMODULE ntdll = ::GetModuleHandleW(L"NTDLL.DLL")) {
            flags |= FORMAT_MESSAGE_FROM_HMODULE;
            source = ntdll;
            // 0xD0000022 is looked up as 0xC0000022, while the suffix still shows the code as
            // passed: -805306334.
            lookup = n & ~0x10000000u;
        }
    }

    wchar_t buffer[2048];
    DWORD length = ::FormatMessageW(flags, source, lookup, 0, buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
    std::string description;
    if (length == 0) {
        // Read first, before building the string can change the thread's last error.
        DWORD why = ::GetLastError();
        description =
            "OS Error " + std::to_string(lookup) + " (FormatMessageW() returned error " + std::to_string(why) + ")";
    } else if (auto text = wide_to_utf8(without_trailing_blanks(std::wstring_view(buffer, length)))) {
        description = std::move(*text);
    } else {
        description = "OS Error " + std::to_string(lookup) + " (FormatMessageW() returned invalid UTF-16)";
    }
    return description + " (os error " + std::to_string(code) + ")";
}

std::wstring_view without_trailing_blanks(std::wstring_view text) noexcept
{
    const std::size_t end = text.find_last_not_of(L" \t\n\v\f\r");
    // Text made only of blanks has no last character to keep and becomes an empty view.
    return text.substr(0, end == std::wstring_view::npos ? 0 : end + 1);
}

std::wstring ntstatus_description(std::uint32_t status)
{
    UniqueLibrary ntdll(::LoadLibraryExA("ntdll.dll", nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS));
    if (!ntdll)
        return {};
    // With ALLOCATE_BUFFER the call stores the address of its own allocation here, hence the cast
    // below; the text is copied out before LocalFree.
    wchar_t* buffer = nullptr;
    DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_FROM_HMODULE |
                                        FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                    ntdll.get(), status, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring description;
    if (length != 0 && buffer != nullptr)
        description.assign(buffer, length);
    if (buffer != nullptr)
        ::LocalFree(buffer);
    return description;
}

}  // namespace vellumary
