#pragma once

#include <lzma.h>

namespace vellumary {

// Owns one liblzma stream, coder or decoder: lzma_end frees the coder's memory
// on every path, and does nothing for a stream no coder was ever set up on.
class LzmaStream {
public:
    LzmaStream() noexcept = default;
    LzmaStream(const LzmaStream&) = delete;
    LzmaStream& operator=(const LzmaStream&) = delete;
    ~LzmaStream() { ::lzma_end(&stream_); }

    [[nodiscard]] lzma_stream* get() noexcept { return &stream_; }
    [[nodiscard]] lzma_stream* operator->() noexcept { return &stream_; }

private:
    lzma_stream stream_ = LZMA_STREAM_INIT;
};

}  // namespace vellumary
