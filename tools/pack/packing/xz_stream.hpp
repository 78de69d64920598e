#pragma once

#include "pack/common/pack_error.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace vellumary::pack {

// The LZMA2 dictionary: 32 MiB, property byte 0x1A. Decoding needs a little
// over this, inside the bootstrapper's 48 MiB decoder limit.
inline constexpr std::uint32_t stream_dictionary_size = 32u << 20;

// payload compressed into exactly one XZ stream: CRC64 check, one block whose
// filters are x86 BCJ (start offset 0) then LZMA2 with the dictionary above,
// no sizes in the block header, no stream padding and nothing after the
// footer. The same payload always gives the same bytes. Fails only when the
// encoder does.
// progress, when given, hears how many bytes of payload have been taken in,
// now and then; how often does not change the bytes.
[[nodiscard]] Result<std::vector<std::byte>> compress_payload(std::span<const std::byte> payload,
                                                              const std::function<void(std::uint64_t)>& progress = {});

}  // namespace vellumary::pack
