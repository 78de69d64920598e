#pragma once

#include "solid/lzma_stream.hpp"

#include <lzma.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

namespace vellumary {

// The memory the decoder may use: enough for a 32 MiB dictionary, no more.
inline constexpr std::uint64_t decoder_memory_limit = 49'152ull * 1024;

// Decodes one XZ stream read in place from memory. Creating it reads nothing
// and cannot fail; the first read parses the stream header.
class PayloadDecoder {
public:
    explicit PayloadDecoder(std::span<const std::byte> stream) noexcept;
    PayloadDecoder(const PayloadDecoder&) = delete;
    PayloadDecoder& operator=(const PayloadDecoder&) = delete;

    // Fills as much of out as the stream allows; 0 once the stream has
    // ended (its footer read and found consistent), or liblzma's code for
    // why it refuses the stream.
    [[nodiscard]] std::expected<std::size_t, lzma_ret> read(std::span<std::byte> out);

private:
    std::span<const std::byte> input_;
    LzmaStream stream_;
    bool started_ = false;
    bool ended_ = false;
};

// The decoder's own text for a liblzma result.
[[nodiscard]] std::string_view decoder_error_text(lzma_ret code) noexcept;

}  // namespace vellumary
