#pragma once

// The owners of Windows handles, one per kind.

#include "base/unique_handle.hpp"

#include <windows.h>

namespace vellumary {

// Files and directories opened with CreateFileW.
struct FileHandleTraits {
    using pointer = HANDLE;
    static pointer invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(pointer h) noexcept { ::CloseHandle(h); }
};

// Processes, threads and duplicated standard handles, whose "none" is null.
struct KernelHandleTraits {
    using pointer = HANDLE;
    static pointer invalid() noexcept { return nullptr; }
    static void close(pointer h) noexcept { ::CloseHandle(h); }
};

// Searches opened with FindFirstFileExW.
struct FindHandleTraits {
    using pointer = HANDLE;
    static pointer invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(pointer h) noexcept { ::FindClose(h); }
};

// Libraries loaded with LoadLibraryExW.
struct LibraryHandleTraits {
    using pointer = HMODULE;
    static pointer invalid() noexcept { return nullptr; }
    static void close(pointer h) noexcept { ::FreeLibrary(h); }
};

using UniqueFile = UniqueHandle<FileHandleTraits>;
using UniqueKernelHandle = UniqueHandle<KernelHandleTraits>;
using UniqueFind = UniqueHandle<FindHandleTraits>;
using UniqueLibrary = UniqueHandle<LibraryHandleTraits>;

// Looks name up in a loaded library and stores it in target, typed as target
// is; false when the library has no such entry.
template <class F>
bool resolve_entry(HMODULE module, const char* name, F& target)
{
    target = reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
    return target != nullptr;
}

// The two handles that CreateProcessW hands back, closed together.
struct ProcessInformation {
    UniqueKernelHandle process;
    UniqueKernelHandle thread;
};

}  // namespace vellumary
