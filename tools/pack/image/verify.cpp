#include "pack/image/verify.hpp"

#include "pack/common/messages.hpp"
#include "pack/common/quoted_name.hpp"
#include "pack/common/sha256.hpp"
#include "solid/payload_walk.hpp"

#include <lzma.h>

#include <string>
#include <utility>
#include <variant>

namespace vellumary::pack {
namespace {

// liblzma's refusals in the build step's own words.
std::string_view lzma_text(lzma_ret code) noexcept
{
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

std::string entry_name(const ManifestEntry* entry)
{
    return "the entry " + quoted_name(entry->path);
}

// The class of failure the bootstrapper reports for the fault, then exactly
// what differs.
std::string fault_text(const WalkFault& fault)
{
    const auto text = [](std::string_view failure_class, const std::string& detail) {
        return std::string(failure_class) + detail;
    };
    switch (fault.check) {
    case WalkCheck::stream_digest:
        return text(messages::verify_package_damaged, "the stream's SHA-256 is " + fault.found_digest +
                                                          ", the package records " +
                                                          quoted_name(fault.expected_digest));
    case WalkCheck::entry_rule:
        return text(messages::verify_package_damaged,
                    entry_name(fault.entry) +
                        " fails the entry rule (path, size 1 to 32 MiB, range inside the payload of " +
                        std::to_string(fault.expected) + " bytes)");
    case WalkCheck::layout:
        return text(messages::verify_layout_invalid, entry_name(fault.entry) + " starts at " +
                                                         std::to_string(fault.found) + ", the payload so far ends at " +
                                                         std::to_string(fault.expected));
    case WalkCheck::stream_ended:
        return text(messages::verify_stream_undecodable,
                    "the stream ends inside " + entry_name(fault.entry) + " (failed to fill whole buffer)");
    case WalkCheck::decoder:
        return text(messages::verify_stream_undecodable, std::string(lzma_text(fault.decoder_code)));
    case WalkCheck::entry_size:
        return text(messages::verify_file_damaged, entry_name(fault.entry) + " is " + std::to_string(fault.found) +
                                                       " bytes, its group " + std::to_string(fault.expected));
    case WalkCheck::entry_digest:
        return text(messages::verify_file_damaged, entry_name(fault.entry) + " records SHA-256 " +
                                                       quoted_name(fault.expected_digest) + ", its bytes hash to " +
                                                       fault.found_digest);
    case WalkCheck::size_wrap:
        return text(messages::verify_package_size_invalid, "the payload's size passes 2^64 bytes");
    case WalkCheck::total:
        return text(messages::verify_package_incomplete, "the entries cover " + std::to_string(fault.found) +
                                                             " bytes, the package records " +
                                                             std::to_string(fault.expected));
    case WalkCheck::trailing_data:
        return text(messages::verify_package_incomplete, "the stream holds more than the entries cover");
    case WalkCheck::payload_digest:
        return text(messages::verify_package_incomplete, "the payload's SHA-256 is " + fault.found_digest +
                                                             ", the package records " +
                                                             quoted_name(fault.expected_digest));
    }
    return text(messages::verify_package_damaged, "");
}

}  // namespace

Result<> verify_package(const EmbeddedPackage& package, std::string_view subject)
{
    auto walked = walk_package<LibcryptoHashing>(package, {});
    if (walked)
        return {};
    if (const WalkFault* fault = std::get_if<WalkFault>(&walked.error()))
        return refusal(subject, fault_text(*fault));
    return std::unexpected(std::move(*std::get_if<Result<>::error_type>(&walked.error())));
}

}  // namespace vellumary::pack
