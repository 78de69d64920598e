/*
 * Runs the generic payload walk with SHA-256 as its hashing and reduces its error to the one
 * Result carries: a WalkFault becomes catalogue text, anything else is moved out as it came.
 */
#include "solid/cng_walk.hpp"

#include "hash/sha256.hpp"

#include <span>
#include <utility>
#include <variant>

namespace vellumary {
namespace {

struct CngHashing {
    using Running = Sha256Hasher;
    static Result<HexDigest> digest(std::span<const std::byte> bytes) { return sha256_hex(bytes); }
};

}  // namespace

Result<void> walk_payload(const EmbeddedPackage& package, const EntryAction& action)
{
    auto walked = walk_package<CngHashing>(package, action);
    if (walked)
        return {};
    if (const WalkFault* fault = std::get_if<WalkFault>(&walked.error()))
        return fail(catalogue_text(*fault));
    return std::unexpected(std::move(*std::get_if<Result<>::error_type>(&walked.error())));
}

}  // namespace vellumary
