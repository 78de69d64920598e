#pragma once

// Where the hasher's CNG entry points come from: bcrypt.dll, loaded at run
// time from System32 only.

#include "base/handle.hpp"
#include "base/result.hpp"

#include <windows.h>
#include <bcrypt.h>

namespace vellumary {

// The CNG entry points, taken from the System32 copy of bcrypt.dll only: the
// program never links bcrypt.dll statically, so a planted copy beside it is
// never loaded.
struct CngLibrary {
    UniqueLibrary module;
    decltype(&::BCryptOpenAlgorithmProvider) open_algorithm_provider = nullptr;
    decltype(&::BCryptCloseAlgorithmProvider) close_algorithm_provider = nullptr;
    decltype(&::BCryptCreateHash) create_hash = nullptr;
    decltype(&::BCryptHashData) hash_data = nullptr;
    decltype(&::BCryptFinishHash) finish_hash = nullptr;
    decltype(&::BCryptDestroyHash) destroy_hash = nullptr;
};

// Keeps the System32 bcrypt.dll loaded while the result lives. Each hasher
// loads the library for itself and lets it go on release; when nothing else
// holds it, that release unloads it and the next hasher maps it again, which
// costs milliseconds every time. Whoever makes many hashers one after another
// holds this meanwhile. An empty result (the library could not be loaded) is
// no failure: the first hasher reports it.
[[nodiscard]] UniqueLibrary keep_cng_loaded() noexcept;

// bcrypt.dll from System32 and every entry point the hasher calls, or the OS
// error text of the load or of the first missing entry.
[[nodiscard]] Result<CngLibrary> load_cng_library();

}  // namespace vellumary
