/*
 * Checks an embedded package by walking its payload and words the outcome for a person.
 * verify_package runs walk_package with libcrypto's hashing; on a WalkFault, fault_text picks the
 * sentence by the check that failed, with lzma_text supplying the words for decoder codes. The
 * walk can also fail with a finished error, which is passed on unchanged.
 */
#include "pack/image/verify.hpp"

#include "pack/common/counted.hpp"
#include "pack/common/quoted_name.hpp"
#include "pack/common/sha256.hpp"
#include "solid/payload_walk.hpp"

#include <lzma.h>

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace vellumary::pack {
namespace {

// liblzma's refusals in the build step's own words.
std::string_view lzma_text(lzma_ret code) noexcept
{
    // These are fragments: fault_text puts "stream undecodable: " in front. Codes not listed share
    // the default text.
    switch (code) {
    case LZMA_MEM_ERROR: return "cannot allocate memory";
    case LZMA_MEMLIMIT_ERROR: return "the stream needs more memory than the bootstrapper's decoder may use";
    case LZMA_FORMAT_ERROR: return "not an XZ stream";
    case LZMA_OPTIONS_ERROR: return "unsupported options";
    case LZMA_DATA_ERROR: return "the compressed data is corrupt";
    case LZMA_BUF_ERROR: return "the stream ends early";
    case LZMA_UNSUPPORTED_CHECK: return "unsupported integrity check";
    default: return "internal decoder error";
    }
}

// The class of failure the bootstrapper reports for the fault, then exactly
// what differs.
std::string fault_text(const WalkFault& fault)
{
    // A lambda, not a string built up front, because it dereferences fault.entry; call it only for
    // checks that concern an entry.
    const auto entry = [&] { return "the entry " + quoted_name(fault.entry->path); };
    const auto number = [](std::uint64_t value) { return std::to_string(value); };
    // found and expected change meaning with the check: offsets for layout, byte counts for
    // entry_size and total. An entry found at 100 when 96 was expected reads "starts at 100, the
    // payload so far ends at 96".
    switch (fault.check) {
    case WalkCheck::stream_digest:
        // The recorded digest is text from the package, so it is quoted as entry paths are, while
        // the computed one is printed bare.
        return "package damaged: the stream's SHA-256 is " + fault.found_digest + ", the package records " +
               quoted_name(fault.expected_digest);
    case WalkCheck::entry_rule:
        return "package damaged: " + entry() + " fails the entry rule (path, size 1 to 32 MiB, range inside the " +
               "payload of " + counted(fault.expected, "byte", "bytes") + ")";
    case WalkCheck::layout:
        return "layout invalid: " + entry() + " starts at " + number(fault.found) + ", the payload so far ends at " +
               number(fault.expected);
    case WalkCheck::stream_ended:
        return "stream undecodable: the stream ends inside " + entry() + " (failed to fill whole buffer)";
    case WalkCheck::decoder: return "stream undecodable: " + std::string(lzma_text(fault.decoder_code));
    case WalkCheck::entry_size:
        return "file damaged: " + entry() + " is " + counted(fault.found, "byte", "bytes") + ", its group " +
               number(fault.expected);
    case WalkCheck::entry_digest:
        return "file damaged: " + entry() + " records SHA-256 " + quoted_name(fault.expected_digest) +
               ", its bytes hash to " + fault.found_digest;
    case WalkCheck::size_wrap: return "package size invalid: the payload's size passes 2^64 bytes";
    case WalkCheck::total:
        return "package incomplete: the entries cover " + counted(fault.found, "byte", "bytes") +
               ", the package records " + number(fault.expected);
    case WalkCheck::trailing_data: return "package incomplete: the stream holds more than the entries cover";
    case WalkCheck::payload_digest:
        return "package incomplete: the payload's SHA-256 is " + fault.found_digest + ", the package records " +
               quoted_name(fault.expected_digest);
    }
    return "package damaged: ";
}

}  // namespace

Result<> verify_package(const EmbeddedPackage& package, std::string_view subject)
{
    auto walked = walk_package<LibcryptoHashing>(package, {});
    if (walked)
        return {};
    // get_if gives null for the other alternative where std::get would throw.
    if (const WalkFault* fault = std::get_if<WalkFault>(&walked.error()))
        return refusal(subject, fault_text(*fault));
    // Not a WalkFault, so it must be the error type Result<> carries, and it is moved on without
    // subject being added. The dereference relies on the variant having just these two
    // alternatives; a third would need its own branch.
    return std::unexpected(std::move(*std::get_if<Result<>::error_type>(&walked.error())));
}

}  // namespace vellumary::pack
