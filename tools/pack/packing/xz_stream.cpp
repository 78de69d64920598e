#include "pack/packing/xz_stream.hpp"

#include "solid/lzma_stream.hpp"

#include <lzma.h>

#include <algorithm>
#include <string>

namespace vellumary::pack {
namespace {

// The LZMA2 preset, before the dictionary is set to 32 MiB. Presets 6 to 9
// differ only in their dictionary, which is fixed here, so they give the same
// bytes. LZMA_PRESET_EXTREME is left off: on large executables it saves a
// small fraction of a percent and makes every build markedly slower.
constexpr std::uint32_t stream_preset = 6;

std::string lzma_text(lzma_ret code)
{
    switch (code) {
    case LZMA_MEM_ERROR: return "out of memory";
    case LZMA_OPTIONS_ERROR: return "unsupported options";
    case LZMA_UNSUPPORTED_CHECK: return "unsupported integrity check";
    case LZMA_DATA_ERROR: return "data error";
    case LZMA_BUF_ERROR: return "no progress possible";
    case LZMA_PROG_ERROR: return "programming error";
    default: return "code " + std::to_string(static_cast<int>(code));
    }
}

std::unexpected<Failure> encoder_failure(lzma_ret code)
{
    return fail("the XZ encoder failed: " + lzma_text(code));
}

}  // namespace

Result<std::vector<std::byte>> compress_payload(std::span<const std::byte> payload,
                                                const std::function<void(std::uint64_t)>& progress)
{
    lzma_options_lzma options{};
    if (::lzma_lzma_preset(&options, stream_preset))
        return encoder_failure(LZMA_OPTIONS_ERROR);
    options.dict_size = stream_dictionary_size;

    // No BCJ options: start offset 0, which writes no property bytes.
    const lzma_filter filters[] = {
        {LZMA_FILTER_X86, nullptr},
        {LZMA_FILTER_LZMA2, &options},
        {LZMA_VLI_UNKNOWN, nullptr},
    };

    // The single-threaded encoder does not know the block's sizes when it
    // writes the block header, so the header carries none, and it puts the
    // whole input in one block.
    LzmaStream stream;
    if (lzma_ret code = ::lzma_stream_encoder(stream.get(), filters, LZMA_CHECK_CRC64); code != LZMA_OK)
        return encoder_failure(code);

    // The payload goes in a slice at a time, so that between slices there is
    // a moment to report progress. The encoder keeps its look-ahead full
    // before it codes, so how the input is sliced does not change the bytes.
    constexpr std::size_t input_slice = 1024 * 1024;
    std::vector<std::byte> out(::lzma_stream_buffer_bound(payload.size()));
    lzma_stream* s = stream.get();
    s->next_in = reinterpret_cast<const std::uint8_t*>(payload.data());
    s->avail_in = 0;
    s->next_out = reinterpret_cast<std::uint8_t*>(out.data());
    s->avail_out = out.size();
    std::size_t given = 0;
    for (;;) {
        if (s->avail_in == 0 && given < payload.size()) {
            const std::size_t slice = std::min(input_slice, payload.size() - given);
            s->avail_in = slice;
            given += slice;
        }
        const lzma_ret code = ::lzma_code(s, given < payload.size() ? LZMA_RUN : LZMA_FINISH);
        if (code == LZMA_STREAM_END)
            break;
        if (code != LZMA_OK)
            return encoder_failure(code);
        if (progress)
            progress(s->total_in);
        if (s->avail_out == 0) {
            // The bound is for the single-call encoder; grow rather than trust it.
            const std::size_t used = out.size();
            out.resize(used * 2);
            s->next_out = reinterpret_cast<std::uint8_t*>(out.data() + used);
            s->avail_out = out.size() - used;
        }
    }
    if (progress)
        progress(s->total_in);
    out.resize(static_cast<std::size_t>(s->total_out));
    return out;
}

}  // namespace vellumary::pack
