#pragma once

#include "package/package.hpp"
#include "solid/error.hpp"

#include <lzma.h>

#include <cstddef>
#include <functional>
#include <span>

namespace vellumary {

// Called once for every entry of a verified group, in visit order, with bytes
// whose size and SHA-256 equal the entry's. The view dies with the call.
using EntryAction = std::function<Result<void>(const ManifestEntry& entry, std::span<const std::byte> bytes)>;

// The memory the decoder may use: enough for a 32 MiB dictionary, no more.
inline constexpr std::uint64_t decoder_memory_limit = 49'152ull * 1024;

// Decodes one XZ stream read in place from memory. Creating it reads nothing
// and cannot fail; the first read parses the stream header.
class PayloadDecoder {
public:
    explicit PayloadDecoder(std::span<const std::byte> stream) noexcept;
    PayloadDecoder(const PayloadDecoder&) = delete;
    PayloadDecoder& operator=(const PayloadDecoder&) = delete;
    ~PayloadDecoder();

    // Fills as much of out as the stream allows; 0 once the stream has
    // ended (its footer read and found consistent), or the decoder's text.
    [[nodiscard]] Result<std::size_t> read(std::span<std::byte> out);

private:
    std::span<const std::byte> input_;
    lzma_stream stream_ = LZMA_STREAM_INIT;
    bool started_ = false;
    bool ended_ = false;
};

// The decoder's own text for a liblzma result.
[[nodiscard]] std::string_view decoder_error_text(lzma_ret code) noexcept;

// Proves the package: the stream digest and every entry first, then the
// payload decoded once, group by group, each group checked against its
// entries and handed to the action (when there is one), then the total
// size, the end of the stream and the payload digest. The first failure
// ends the walk; actions already run keep their effects.
[[nodiscard]] Result<void> walk_payload(const EmbeddedPackage& package, const EntryAction& action = {});

}  // namespace vellumary
