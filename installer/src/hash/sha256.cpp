#include "hash/sha256.hpp"

#include "base/profile.hpp"
#include "base/system_message.hpp"
#include "base/utf.hpp"

#include <oleauto.h>

#include <array>
#include <limits>
#include <vector>

namespace vellumary {
namespace {

constexpr std::size_t stream_buffer_size = 0x10000;

template <class F>
bool resolve(HMODULE module, const char* name, F& target)
{
    target = reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
    return target != nullptr;
}

Result<CngLibrary> load_cng()
{
    CngLibrary cng;
    cng.module.reset(::LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (!cng.module)
        return fail_os(::GetLastError());
    HMODULE m = cng.module.get();
    if (!resolve(m, "BCryptOpenAlgorithmProvider", cng.open_algorithm_provider) ||
        !resolve(m, "BCryptCloseAlgorithmProvider", cng.close_algorithm_provider) ||
        !resolve(m, "BCryptCreateHash", cng.create_hash) || !resolve(m, "BCryptHashData", cng.hash_data) ||
        !resolve(m, "BCryptFinishHash", cng.finish_hash) || !resolve(m, "BCryptDestroyHash", cng.destroy_hash))
        return fail_os(::GetLastError());
    return cng;
}

std::wstring trim_trailing(std::wstring text)
{
    while (!text.empty()) {
        wchar_t c = text.back();
        if (c != L' ' && c != L'\t' && c != L'\n' && c != L'\v' && c != L'\f' && c != L'\r')
            break;
        text.pop_back();
    }
    return text;
}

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
    if (!resolve(oleaut.get(), "GetErrorInfo", get_error_info) ||
        !resolve(oleaut.get(), "SysFreeString", sys_free_string) ||
        !resolve(oleaut.get(), "SysStringLen", sys_string_len))
        return {};
    IErrorInfo* info = nullptr;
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
    std::uint32_t code = status | 0x10000000u;
    std::string hex = "0x";
    for (int shift = 28; shift >= 0; shift -= 4)
        hex.push_back(digits[(code >> shift) & 0xF]);
    std::string text = utf16_to_utf8_lossy(as_u16(trim_trailing(std::wstring(description))));
    if (text.empty())
        return hex;
    return text + " (" + hex + ")";
}

std::string cng_failure_text(NTSTATUS status)
{
    std::wstring description = pending_error_description();
    if (description.empty())
        description = ntstatus_description(static_cast<std::uint32_t>(status) & ~0x10000000u);
    return format_cng_failure(static_cast<std::uint32_t>(status), description);
}

UniqueLibrary keep_cng_loaded() noexcept
{
    return UniqueLibrary(::LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
}

Result<Sha256Hasher> Sha256Hasher::create()
{
    return create_for(BCRYPT_SHA256_ALGORITHM);
}

Result<Sha256Hasher> Sha256Hasher::create_for(const wchar_t* algorithm)
{
    VELLUMARY_PROFILE_SCOPE(hasher_setup);
    Sha256Hasher hasher;
    hasher.cng_ = VELLUMARY_TRY(load_cng());
    NTSTATUS status = hasher.cng_.open_algorithm_provider(&hasher.provider_, algorithm, nullptr, 0);
    if (status < 0) {
        hasher.provider_ = nullptr;
        return fail(cng_failure_text(status));
    }
    status = hasher.cng_.create_hash(hasher.provider_, &hasher.hash_, nullptr, 0, nullptr, 0, 0);
    if (status < 0) {
        hasher.hash_ = nullptr;
        std::string text = cng_failure_text(status);
        hasher.release();
        return fail(std::move(text));
    }
    return hasher;
}

Sha256Hasher::Sha256Hasher(Sha256Hasher&& other) noexcept
    : cng_(std::move(other.cng_)),
      provider_(std::exchange(other.provider_, nullptr)),
      hash_(std::exchange(other.hash_, nullptr))
{
}

Sha256Hasher& Sha256Hasher::operator=(Sha256Hasher&& other) noexcept
{
    if (this != &other) {
        release();
        cng_ = std::move(other.cng_);
        provider_ = std::exchange(other.provider_, nullptr);
        hash_ = std::exchange(other.hash_, nullptr);
    }
    return *this;
}

Sha256Hasher::~Sha256Hasher()
{
    release();
}

void Sha256Hasher::release() noexcept
{
    if (hash_ != nullptr)
        cng_.destroy_hash(std::exchange(hash_, nullptr));
    if (provider_ != nullptr)
        cng_.close_algorithm_provider(std::exchange(provider_, nullptr), 0);
}

Result<void> Sha256Hasher::update(std::span<const std::byte> bytes)
{
    // One provider call takes a 32-bit count; a longer run goes in pieces.
    constexpr std::size_t max_piece = std::numeric_limits<ULONG>::max();
    do {
        std::size_t piece = std::min(bytes.size(), max_piece);
        NTSTATUS status = cng_.hash_data(hash_, reinterpret_cast<PUCHAR>(const_cast<std::byte*>(bytes.data())),
                                         static_cast<ULONG>(piece), 0);
        if (status < 0)
            return fail(cng_failure_text(status));
        bytes = bytes.subspan(piece);
    } while (!bytes.empty());
    return {};
}

Result<HexDigest> Sha256Hasher::finish() &&
{
    std::array<std::byte, 32> digest{};
    NTSTATUS status = cng_.finish_hash(hash_, reinterpret_cast<PUCHAR>(digest.data()), digest.size(), 0);
    Result<HexDigest> result = status < 0 ? Result<HexDigest>(fail(cng_failure_text(status))) : to_hex(digest);
    release();
    return result;
}

Result<HexDigest> sha256_hex(std::span<const std::byte> bytes)
{
    Sha256Hasher hasher = VELLUMARY_TRY(Sha256Hasher::create());
    VELLUMARY_CHECK(hasher.update(bytes));
    return std::move(hasher).finish();
}

Result<HexDigest> sha256_hex_stream(ByteSource& source)
{
    Sha256Hasher hasher = VELLUMARY_TRY(Sha256Hasher::create());
    std::vector<std::byte> buffer(stream_buffer_size);
    for (;;) {
        std::size_t count = VELLUMARY_TRY(source.read(buffer));
        if (count == 0)
            break;
        VELLUMARY_CHECK(hasher.update(std::span(buffer).first(count)));
    }
    return std::move(hasher).finish();
}

}  // namespace vellumary
