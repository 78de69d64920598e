/*
 * Turns a failed NTSTATUS into readable text ending in a hex code. A description pending on the
 * thread comes first, and the status's own description is looked up only when that one is empty.
 * Reading the pending one consumes it, so the text is built once per failure.
 */
#include "hash/cng_failure.hpp"

#include "base/handle.hpp"
#include "base/system_message.hpp"
#include "base/utf.hpp"

#include <oleauto.h>

namespace vellumary {
namespace {

// The description an error-information object pending on this thread carries;
// empty when there is none. oleaut32 is only loaded on this failure path.
std::wstring pending_error_description()
{
    UniqueLibrary oleaut(::LoadLibraryExW(L"oleaut32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (!oleaut)
        return {};
    decltype(&::GetErrorInfo) get_error_info = nullptr;
    decltype(&::SysFreeString) sys_free_string = nullptr;
    decltype(&::SysStringLen) sys_string_len = nullptr;
    if (!resolve_entry(oleaut.get(), "GetErrorInfo", get_error_info) ||
        !resolve_entry(oleaut.get(), "SysFreeString", sys_free_string) ||
        !resolve_entry(oleaut.get(), "SysStringLen", sys_string_len))
        return {};
    IErrorInfo* info = nullptr;
    // With nothing pending, GetErrorInfo returns S_FALSE, which SUCCEEDED would accept, so the
    // test is for S_OK itself. Success hands over a reference, released below while oleaut32 is
    // still loaded.
    if (get_error_info(0, &info) != S_OK || info == nullptr)
        return {};
    std::wstring description;
    BSTR text = nullptr;
    if (SUCCEEDED(info->GetDescription(&text)) && text != nullptr) {
        description.assign(text, sys_string_len(text));
        sys_free_string(text);
    }
    info->Release();
    return description;
}

}  // namespace

std::string format_cng_failure(std::uint32_t status, std::wstring_view description)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    // Sets bit 28, as HRESULT_FROM_NT does: 0xC000000D is shown as 0xD000000D.
    std::uint32_t code = status | 0x10000000u;
    std::string hex = "0x";
    for (int shift = 28; shift >= 0; shift -= 4)
        hex.push_back(digits[(code >> shift) & 0xF]);
    std::string text = wide_to_utf8_lossy(without_trailing_blanks(description));
    if (text.empty())
        return hex;
    return text + " (" + hex + ")";
}

std::string cng_failure_text(NTSTATUS status)
{
    std::wstring description = pending_error_description();
    // Clears bit 28 for the lookup, so 0xD000000D and 0xC000000D find the same description.
    if (description.empty())
        description = ntstatus_description(static_cast<std::uint32_t>(status) & ~0x10000000u);
    return format_cng_failure(static_cast<std::uint32_t>(status), description);
}

}  // namespace vellumary
