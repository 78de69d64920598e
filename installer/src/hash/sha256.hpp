#pragma once

// SHA-256 over Windows CNG: a streaming hasher and the two ways the program
// hashes, bytes in memory and a source read piece by piece.

#include "base/hex.hpp"
#include "base/result.hpp"
#include "hash/cng_library.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <cstddef>
#include <span>

namespace vellumary {

// Anything that hands out bytes in pieces. read places up to buffer.size()
// bytes and returns how many; 0 means the end, fewer than asked does not.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    [[nodiscard]] virtual Result<std::size_t> read(std::span<std::byte> buffer) = 0;
};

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

}  // namespace vellumary
