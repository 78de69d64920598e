#pragma once

#include "base/handle.hpp"
#include "base/hex.hpp"
#include "base/result.hpp"

#include <bcrypt.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vellumary {

// Anything that hands out bytes in pieces. read places up to buffer.size()
// bytes and returns how many; 0 means the end, fewer than asked does not.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    [[nodiscard]] virtual Result<std::size_t> read(std::span<std::byte> buffer) = 0;
};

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

// A streaming SHA-256 over Windows CNG. Owns its own provider and hash object
// (nothing is shared between hashers); move-only; released on destruction,
// hash object before provider.
class Sha256Hasher {
public:
    // A new hasher, or the CNG failure text.
    [[nodiscard]] static Result<Sha256Hasher> create();

    // Feeds bytes; any length, empty included. On failure the hasher stays
    // with the caller, whose digest is then of no use.
    [[nodiscard]] Result<void> update(std::span<const std::byte> bytes);

    // The digest of everything fed. The hasher is released either way.
    [[nodiscard]] Result<HexDigest> finish() &&;

    Sha256Hasher(Sha256Hasher&& other) noexcept;
    Sha256Hasher& operator=(Sha256Hasher&& other) noexcept;
    Sha256Hasher(const Sha256Hasher&) = delete;
    Sha256Hasher& operator=(const Sha256Hasher&) = delete;
    ~Sha256Hasher();

    // Creation for another algorithm name: lets tests provoke a real CNG failure.
    [[nodiscard]] static Result<Sha256Hasher> create_for(const wchar_t* algorithm);

private:
    Sha256Hasher() = default;
    void release() noexcept;

    // Declared in the order of acquisition; release() undoes them in reverse.
    CngLibrary cng_;
    BCRYPT_ALG_HANDLE provider_ = nullptr;
    BCRYPT_HASH_HANDLE hash_ = nullptr;
};

// SHA-256 of bytes already in memory, handed to CNG in one call.
[[nodiscard]] Result<HexDigest> sha256_hex(std::span<const std::byte> bytes);

// SHA-256 of a source read through one 65,536-byte buffer. A read failure
// comes back unchanged.
[[nodiscard]] Result<HexDigest> sha256_hex_stream(ByteSource& source);

// The CNG failure text for a negative status: description, then the status
// with bit 0x10000000 set as " (0xXXXXXXXX)"; the bare code without a description.
[[nodiscard]] std::string cng_failure_text(NTSTATUS status);

// The formatting half of cng_failure_text, given the description already found.
[[nodiscard]] std::string format_cng_failure(std::uint32_t status, std::wstring_view description);

}  // namespace vellumary
