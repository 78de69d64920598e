/*
 * Loads bcrypt.dll from System32 and gathers the entry points that hashing calls beside the module
 * handle, which must be held for as long as those pointers are used.
 */
#include "hash/cng_library.hpp"

#include "base/system_message.hpp"

namespace vellumary {

Result<CngLibrary> load_cng_library()
{
    CngLibrary cng;
    cng.module.reset(::LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (!cng.module)
        return fail_os(::GetLastError());
    HMODULE m = cng.module.get();
    // Stops at the first missing name, so GetLastError still describes that lookup; it is read
    // before cng's destructor frees the module.
    if (!resolve_entry(m, "BCryptOpenAlgorithmProvider", cng.open_algorithm_provider) ||
        !resolve_entry(m, "BCryptCloseAlgorithmProvider", cng.close_algorithm_provider) ||
        !resolve_entry(m, "BCryptCreateHash", cng.create_hash) || !resolve_entry(m, "BCryptHashData", cng.hash_data) ||
        !resolve_entry(m, "BCryptFinishHash", cng.finish_hash) ||
        !resolve_entry(m, "BCryptDestroyHash", cng.destroy_hash))
        return fail_os(::GetLastError());
    return cng;
}

UniqueLibrary keep_cng_loaded() noexcept
{
    return UniqueLibrary(::LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
}

}  // namespace vellumary
