/*
 * Decodes an XZ stream held in memory through liblzma, one caller's buffer at a time. The first
 * read with room for output sets the decoder up; later ones only supply a new output window, as
 * stream_ keeps the position in the input.
 */
#include "solid/decoder.hpp"

namespace vellumary {

std::string_view decoder_error_text(lzma_ret code) noexcept
{
    switch (code) {
    case LZMA_MEM_ERROR: return "Cannot allocate memory";
    case LZMA_MEMLIMIT_ERROR: return "Memory usage limit reached";
    case LZMA_FORMAT_ERROR: return "File format not recognized";
    case LZMA_OPTIONS_ERROR: return "Unsupported options";
    case LZMA_DATA_ERROR: return "Compressed data is corrupt";
    case LZMA_BUF_ERROR: return "Unexpected end of input";
    case LZMA_UNSUPPORTED_CHECK: return "Unsupported type of integrity check";
    default: return "Internal error in the decoder";
    }
}

PayloadDecoder::PayloadDecoder(std::span<const std::byte> stream) noexcept : input_(stream)
{
}

std::expected<std::size_t, lzma_ret> PayloadDecoder::read(std::span<std::byte> out)
{
    // An empty buffer also gives 0, so 0 means the end only when there was room for output.
    if (ended_ || out.empty())
        return 0;
    if (!started_) {
        // No concatenation flag: the decoder stops at the first stream's
        // footer and never looks at what follows.
        lzma_ret init = lzma_stream_decoder(stream_.get(), decoder_memory_limit, 0);
        started_ = true;
        if (init != LZMA_OK)
            return std::unexpected(init);
        stream_->next_in = reinterpret_cast<const uint8_t*>(input_.data());
        stream_->avail_in = input_.size();
    }
    stream_->next_out = reinterpret_cast<uint8_t*>(out.data());
    stream_->avail_out = out.size();
    // liblzma may return LZMA_OK with room left, hence the loop; on a truncated stream it stops
    // making progress and reports LZMA_BUF_ERROR.
    while (stream_->avail_out > 0) {
        // All input is present from the start, so every call may finish.
        lzma_ret ret = lzma_code(stream_.get(), LZMA_FINISH);
        if (ret == LZMA_STREAM_END) {
            ended_ = true;
            break;
        }
        if (ret != LZMA_OK)
            return std::unexpected(ret);
    }
    // If the last data exactly fills out, the footer may still be unread; only a further read
    // returning 0 confirms the end.
    return out.size() - stream_->avail_out;
}

}  // namespace vellumary
