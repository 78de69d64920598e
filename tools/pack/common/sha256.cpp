/*
 * Computes SHA-256 through libcrypto's EVP calls. A hasher comes from create(), takes bytes
 * through update() and is closed by finish(); sha256_hex() runs the three in that order over bytes
 * already in memory.
 */
#include "pack/common/sha256.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace vellumary::pack {
namespace {

std::unexpected<Failure> digest_failure()
{
    return fail("SHA-256 computation failed");
}

}  // namespace

Result<LibcryptoSha256Hasher> LibcryptoSha256Hasher::create()
{
    UniqueDigestContext context(::EVP_MD_CTX_new());
    if (!context || ::EVP_DigestInit_ex(context.get(), ::EVP_sha256(), nullptr) != 1)
        return digest_failure();
    return LibcryptoSha256Hasher(std::move(context));
}

Result<> LibcryptoSha256Hasher::update(std::span<const std::byte> bytes)
{
    if (::EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1)
        return digest_failure();
    return {};
}

Result<HexDigest> LibcryptoSha256Hasher::finish() &&
{
    // The buffer has room for the largest digest EVP can write. The length check then holds the
    // result to 32 bytes, which become the 64 hex characters.
    std::array<std::byte, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (::EVP_DigestFinal_ex(context_.get(), reinterpret_cast<unsigned char*>(digest.data()), &length) != 1 ||
        length != 32)
        return digest_failure();
    return to_hex(std::span(digest).first(length));
}

Result<HexDigest> sha256_hex(std::span<const std::byte> bytes)
{
    LibcryptoSha256Hasher hasher = VELLUMARY_TRY(LibcryptoSha256Hasher::create());
    VELLUMARY_CHECK(hasher.update(bytes));
    // finish() can only be called on an rvalue, so the move marks the hasher as spent.
    return std::move(hasher).finish();
}

}  // namespace vellumary::pack
