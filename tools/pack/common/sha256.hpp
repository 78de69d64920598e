#pragma once

#include "base/hex.hpp"
#include "pack/common/openssl_owner.hpp"
#include "pack/common/pack_error.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <utility>

namespace vellumary::pack {

// A running SHA-256 over bytes fed in pieces, through libcrypto's EVP
// interface: the build machine's counterpart of the bootstrapper's CNG
// Sha256Hasher, with the same shape. Move-only; the digest context is freed with the object.
class LibcryptoSha256Hasher {
public:
    // A hasher with nothing fed yet. Fails when libcrypto cannot set up SHA-256.
    [[nodiscard]] static Result<LibcryptoSha256Hasher> create();

    // Feeds bytes. Fails only when libcrypto does.
    [[nodiscard]] Result<> update(std::span<const std::byte> bytes);

    // The digest of everything fed, as 64 lowercase hex characters. The hasher
    // is spent afterwards.
    [[nodiscard]] Result<HexDigest> finish() &&;

private:
    explicit LibcryptoSha256Hasher(UniqueDigestContext context) noexcept : context_(std::move(context)) {}

    UniqueDigestContext context_;
};

// SHA-256 of bytes as 64 lowercase hex characters.
[[nodiscard]] Result<HexDigest> sha256_hex(std::span<const std::byte> bytes);

// The hashing the bootstrapper's payload walk runs on, on the build machine.
struct LibcryptoHashing {
    using Running = LibcryptoSha256Hasher;
    static Result<HexDigest> digest(std::span<const std::byte> bytes) { return sha256_hex(bytes); }
};

}  // namespace vellumary::pack
