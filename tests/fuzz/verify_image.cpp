// verify on a mutated image. Property: verify's verdict agrees with an
// oracle written apart from it, in both directions. The oracle decodes the
// stream in one go with liblzma (one XZ stream, the bootstrapper's memory
// limit), then checks what the package claims: the stream's digest, every
// entry against the entry rule, the entries tiling the payload group by group
// (one offset, one size, one digest per group, from 0 to the payload size),
// each entry's bytes against its digest and the payload's digest. verify
// accepts exactly the images the oracle finds intact. The walk verify runs
// (the bootstrapper's own), run again with an action, comes to the same
// verdict and hands its action only entries already proven (their size,
// digest and place; see walk_handover.hpp): on a refused image none of the
// entry or group it refuses, on an accepted one every entry inspect lists,
// each once, in stored order, with the bytes the oracle decoded for it.

#include "fuzz_support.hpp"
#include "pack/common/sha256.hpp"
#include "pack/image/bootstrapper_image.hpp"
#include "pack/image/verify.hpp"
#include "pack/record/package_record.hpp"
#include "package/package.hpp"
#include "solid/payload_walk.hpp"
#include "walk_handover.hpp"

#include <lzma.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace vellumary;

// The bootstrapper's decoder may use this much, no more.
constexpr std::uint64_t decoder_memory_limit = 49'152ull * 1024;

std::string digest_of(std::span<const std::byte> bytes)
{
    return *pack::sha256_hex(bytes);
}

// The payload, when the stream decodes as one XZ stream to exactly size bytes.
std::optional<std::vector<std::byte>> decode(std::span<const std::byte> stream, std::uint64_t size)
{
    std::vector<std::byte> out(static_cast<std::size_t>(size) + 1);  // room to see one byte too many
    lzma_stream decoder = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&decoder, decoder_memory_limit, 0) != LZMA_OK)
        return std::nullopt;
    decoder.next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
    decoder.avail_in = stream.size();
    decoder.next_out = reinterpret_cast<std::uint8_t*>(out.data());
    decoder.avail_out = out.size();
    lzma_ret code = LZMA_OK;
    while (code == LZMA_OK && decoder.avail_out > 0)
        code = lzma_code(&decoder, LZMA_FINISH);
    const std::size_t produced = out.size() - decoder.avail_out;
    lzma_end(&decoder);
    if (code != LZMA_STREAM_END || produced != size)
        return std::nullopt;
    out.resize(produced);
    return out;
}

bool intact(const EmbeddedPackage& package)
{
    if (digest_of(package.compressed_stream) != package.stream_digest)
        return false;
    std::uint64_t largest = 0;
    for (const ManifestEntry& entry : package.manifest) {
        if (!entry_is_valid(entry, package.payload_size))
            return false;
        largest = std::max(largest, entry.size);
    }
    // Groups: one size per offset, laid end to end from 0.
    std::map<std::uint64_t, std::uint64_t> groups;
    for (const ManifestEntry& entry : package.manifest) {
        const auto [it, added] = groups.emplace(entry.offset, entry.size);
        if (!added && it->second != entry.size)
            return false;
    }
    std::uint64_t covered = 0;
    for (const auto& [offset, size] : groups) {
        if (offset != covered)
            return false;
        covered += size;
    }
    if (covered != package.payload_size)
        return false;
    const auto payload = decode(package.compressed_stream, package.payload_size);
    if (!payload)
        return false;
    for (const ManifestEntry& entry : package.manifest) {
        const auto bytes = std::span(*payload).subspan(entry.offset, entry.size);
        if (digest_of(bytes) != entry.digest)
            return false;
    }
    return digest_of(*payload) == package.payload_digest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto* first = reinterpret_cast<const std::byte*>(data);
    std::vector<std::byte> bytes(first, first + size);
    auto image = pack::BootstrapperImage::from_bytes(bytes, "image.exe");
    if (!image)
        return 0;
    // A changed stream byte almost never keeps the stream's digest, so half
    // the inputs (those of even length) get the digest their stream has,
    // written where the image keeps it: their mutations reach the decoder.
    const std::string_view recorded = image->package().stream_digest;
    if (size % 2 == 0 && recorded.size() == 64) {
        const std::string actual = digest_of(image->package().compressed_stream);
        const auto at =
            static_cast<std::size_t>(reinterpret_cast<const std::byte*>(recorded.data()) - image->bytes().data());
        std::copy_n(reinterpret_cast<const std::byte*>(actual.data()), actual.size(), bytes.begin() + at);
        image = pack::BootstrapperImage::from_bytes(std::move(bytes), "image.exe");
        if (!image)
            return 0;
    }
    const EmbeddedPackage& package = image->package();
    // A payload the entries could not cover is refused before decoding; past
    // that, the oracle's one buffer must stay small.
    if (package.payload_size > 64ull * 1024 * 1024)
        return 0;
    const auto verdict = pack::verify_package(package, "image.exe");
    const bool oracle = intact(package);
    FUZZ_REQUIRE(verdict || !oracle, "verify refuses only a package with a claim that does not hold");
    FUZZ_REQUIRE(!verdict || oracle, "verify accepts only a package whose every claim holds");

    // The walk verify runs, again with an action: the same verdict, and only
    // what it has proven handed over, each entry with its own bytes.
    const std::optional<std::vector<std::byte>> payload =
        oracle ? decode(package.compressed_stream, package.payload_size) : std::nullopt;
    handover::Recorder recorder(digest_of);
    const EntryAction record = recorder.action();
    const auto walked = walk_package<pack::LibcryptoHashing>(
        package, [&](const ManifestEntry& entry, std::span<const std::byte> bytes) -> Result<void> {
            if (payload)
                FUZZ_REQUIRE(std::ranges::equal(bytes, std::span(*payload).subspan(entry.offset, entry.size)),
                             "the walk hands over an entry's own bytes");
            return record(entry, bytes);
        });
    FUZZ_REQUIRE(walked.has_value() == verdict.has_value(), "the walk comes to verify's verdict");
    const std::string fault = handover::fault_in(package, recorder.calls, handover::outcome_of(walked));
    if (!fault.empty())
        std::fprintf(stderr, "%s\n", fault.c_str());
    FUZZ_REQUIRE(fault.empty(), "the walk hands its action only entries it has proven");
    if (!verdict)
        return 0;

    const pack::PackageRecord listed = pack::record_of(package, image->tool_version());
    FUZZ_REQUIRE(listed.entries.size() == package.manifest.size(), "inspect lists every entry");
    for (std::size_t i = 0; i < listed.entries.size(); ++i) {
        FUZZ_REQUIRE(listed.entries[i].path == package.manifest[i].path &&
                         listed.entries[i].offset == package.manifest[i].offset,
                     "inspect lists the entries the walk visits");
    }
    return 0;
}
