#include "pack/sha256.hpp"

#include <array>
#include <string_view>

#include "pack/messages.hpp"

namespace vellumary::pack {
namespace {

std::unexpected<PackError> digest_failure()
{
    return pack_failure(std::string(messages::digest_failed));
}

}  // namespace

PackResult<Sha256Hasher> Sha256Hasher::create()
{
    UniqueContext context(::EVP_MD_CTX_new());
    if (!context || ::EVP_DigestInit_ex(context.get(), ::EVP_sha256(), nullptr) != 1)
        return digest_failure();
    return Sha256Hasher(std::move(context));
}

PackResult<> Sha256Hasher::update(std::span<const std::byte> bytes)
{
    if (::EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1)
        return digest_failure();
    return {};
}

PackResult<std::string> Sha256Hasher::finish()
{
    std::array<std::byte, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (::EVP_DigestFinal_ex(context_.get(), reinterpret_cast<unsigned char*>(digest.data()), &length) != 1 || length != 32)
        return digest_failure();
    return lowercase_hex(std::span(digest).first(length));
}

PackResult<std::string> sha256_hex(std::span<const std::byte> bytes)
{
    Sha256Hasher hasher = PACK_TRY(Sha256Hasher::create());
    PACK_CHECK(hasher.update(bytes));
    return hasher.finish();
}

std::string lowercase_hex(std::span<const std::byte> bytes)
{
    static constexpr std::string_view digits = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::byte b : bytes) {
        const auto value = std::to_integer<unsigned>(b);
        text += digits[value >> 4];
        text += digits[value & 0x0F];
    }
    return text;
}

}  // namespace vellumary::pack
