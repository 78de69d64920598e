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
    case LZMA_MEM_ERROR: return messages::decoder_out_of_memory;
    case LZMA_MEMLIMIT_ERROR: return messages::decoder_memory_limit;
    case LZMA_FORMAT_ERROR: return messages::decoder_not_xz;
    case LZMA_OPTIONS_ERROR: return messages::xz_unsupported_options;
    case LZMA_DATA_ERROR: return messages::decoder_data_corrupt;
    case LZMA_BUF_ERROR: return messages::decoder_stream_ends_early;
    case LZMA_UNSUPPORTED_CHECK: return messages::xz_unsupported_check;
    default: return messages::decoder_internal_error;
    }
}

std::string entry_name(const ManifestEntry* entry)
{
    return std::string(messages::verify_entry) + quoted_name(entry->path);
}

// "<what> is <found>, the package records <expected>", of two digests.
std::string digests_differ(std::string_view what, const WalkFault& fault)
{
    return std::string(what) + fault.found_digest + std::string(messages::verify_package_records) +
           quoted_name(fault.expected_digest);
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
        return text(messages::verify_package_damaged, digests_differ(messages::verify_stream_digest_is, fault));
    case WalkCheck::entry_rule:
        return text(messages::verify_package_damaged,
                    entry_name(fault.entry) + std::string(messages::verify_fails_entry_rule) +
                        std::to_string(fault.expected) + std::string(messages::verify_fails_entry_rule_end));
    case WalkCheck::layout:
        return text(messages::verify_layout_invalid,
                    entry_name(fault.entry) + std::string(messages::verify_starts_at) + std::to_string(fault.found) +
                        std::string(messages::verify_payload_so_far_ends_at) + std::to_string(fault.expected));
    case WalkCheck::stream_ended:
        return text(messages::verify_stream_undecodable, std::string(messages::verify_stream_ends_inside) +
                                                             entry_name(fault.entry) +
                                                             std::string(messages::verify_stream_ends_inside_end));
    case WalkCheck::decoder:
        return text(messages::verify_stream_undecodable, std::string(lzma_text(fault.decoder_code)));
    case WalkCheck::entry_size:
        return text(messages::verify_file_damaged,
                    entry_name(fault.entry) + std::string(messages::verify_entry_is) + std::to_string(fault.found) +
                        std::string(messages::verify_bytes_its_group) + std::to_string(fault.expected));
    case WalkCheck::entry_digest:
        return text(messages::verify_file_damaged,
                    entry_name(fault.entry) + std::string(messages::verify_entry_records_digest) +
                        quoted_name(fault.expected_digest) + std::string(messages::verify_its_bytes_hash_to) +
                        fault.found_digest);
    case WalkCheck::size_wrap:
        return text(messages::verify_package_size_invalid, std::string(messages::verify_payload_size_wraps));
    case WalkCheck::total:
        return text(messages::verify_package_incomplete,
                    std::string(messages::verify_entries_cover) + std::to_string(fault.found) +
                        std::string(messages::verify_bytes_package_records) + std::to_string(fault.expected));
    case WalkCheck::trailing_data:
        return text(messages::verify_package_incomplete, std::string(messages::verify_trailing_data));
    case WalkCheck::payload_digest:
        return text(messages::verify_package_incomplete, digests_differ(messages::verify_payload_digest_is, fault));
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
