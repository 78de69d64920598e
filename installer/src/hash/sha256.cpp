/*
 * Computes SHA-256 through CNG entry points that each hasher loads for itself. A hasher is created
 * whole, fed by update calls and consumed by finish, which yields the hex text. Both free
 * functions at the end run that sequence, one over a single span and one over a source read until
 * it is empty. A failure at any step returns early, and the hasher's destructor frees what was
 * acquired.
 */
#include "hash/sha256.hpp"

#include "base/profile.hpp"
#include "hash/cng_failure.hpp"

#include <array>
#include <limits>
#include <vector>

namespace vellumary {
namespace {

constexpr std::size_t stream_buffer_size = 0x10000;

}  // namespace

Result<Sha256Hasher> Sha256Hasher::create()
{
    return create_for(BCRYPT_SHA256_ALGORITHM);
}

Result<Sha256Hasher> Sha256Hasher::create_for(const wchar_t* algorithm)
{
    VELLUMARY_PROFILE_SCOPE(hasher_setup);
    Sha256Hasher hasher;
    hasher.cng_ = VELLUMARY_TRY(load_cng_library());
    NTSTATUS status = hasher.cng_.open_algorithm_provider(&hasher.provider_, algorithm, nullptr, 0);
    if (status < 0) {
        // Cleared so that release() closes only a provider that was really opened.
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

// The source is left with null handles, so its destructor calls neither destroy nor close.
Sha256Hasher::Sha256Hasher(Sha256Hasher&& other) noexcept
    : cng_(std::move(other.cng_)),
      provider_(std::exchange(other.provider_, nullptr)),
      hash_(std::exchange(other.hash_, nullptr))
{
}

Sha256Hasher& Sha256Hasher::operator=(Sha256Hasher&& other) noexcept
{
    if (this != &other) {
        // Must come before cng_ is replaced: the old handles need the old library still loaded.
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
    // Each handle is nulled as it is given up, so a second call, such as the destructor's after
    // finish(), does nothing.
    if (hash_ != nullptr)
        cng_.destroy_hash(std::exchange(hash_, nullptr));
    if (provider_ != nullptr)
        cng_.close_algorithm_provider(std::exchange(provider_, nullptr), 0);
}

Result<void> Sha256Hasher::update(std::span<const std::byte> bytes)
{
    // One provider call takes a 32-bit count; a longer run goes in pieces.
    constexpr std::size_t max_piece = std::numeric_limits<ULONG>::max();
    // The test comes last, so an empty span still makes one call with count 0. A run of
    // 5,368,709,120 bytes takes two calls: 4,294,967,295 bytes, then 1,073,741,825.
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
        // A short read fills only the front of the buffer; first(count) keeps bytes of an earlier
        // read out of the digest.
        VELLUMARY_CHECK(hasher.update(std::span(buffer).first(count)));
    }
    return std::move(hasher).finish();
}

}  // namespace vellumary
