// Decoding alone, under the same conditions as the bootstrapper's walk: the
// same liblzma build, the same settings (one stream, 48 MiB memory limit, the
// whole input present), the stream in memory, every group decoded straight
// into one buffer sized for the largest group. Nothing else: no hashing, no
// checks, no files. It tells how much of the gap between the walk's decoding
// and `xz -dc` is the walk and how much is the library built for Windows
// running under Wine.
//
// The benchmark builds it twice, against the product's liblzma and against
// the one it replaced, to show what the change of decoder alone is worth.
//
//   bench-decode STREAM ENTRIES
//
// Prints: liblzma <version the library reports>
//         decode_ms=<milliseconds> bytes=<decoded>
#include "entries.hpp"

#include <lzma.h>

#include <cstdio>
#include <memory>
#include <set>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        std::fputs("usage: bench-decode STREAM ENTRIES\n", stderr);
        return 2;
    }
    std::vector<unsigned char> stream;
    bench::Package package;
    if (!bench::read_whole(argv[1], stream) || !bench::read_package(argv[2], package)) {
        std::fputs("bench-decode: cannot read the inputs\n", stderr);
        return 2;
    }
    std::vector<std::uint64_t> groups;
    std::set<std::uint64_t> seen;
    std::uint64_t largest = 0;
    for (const bench::Entry* e : bench::visit_order(package)) {
        if (seen.insert(e->offset).second) {
            groups.push_back(e->size);
            largest = std::max(largest, e->size);
        }
    }
    auto buffer = std::make_unique_for_overwrite<unsigned char[]>(largest);

    bench::Clock clock;
    const std::int64_t start = clock.now();
    lzma_stream decoder = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&decoder, 49'152ull * 1024, 0) != LZMA_OK)
        return 1;
    decoder.next_in = stream.data();
    decoder.avail_in = stream.size();
    std::uint64_t total = 0;
    lzma_ret ret = LZMA_OK;
    for (std::uint64_t size : groups) {
        decoder.next_out = buffer.get();
        decoder.avail_out = size;
        while (decoder.avail_out > 0 && ret == LZMA_OK)
            ret = lzma_code(&decoder, LZMA_FINISH);
        total += size - decoder.avail_out;
        if (ret != LZMA_OK)
            break;
    }
    unsigned char extra[1];
    decoder.next_out = extra;
    decoder.avail_out = 1;
    while (ret == LZMA_OK)
        ret = lzma_code(&decoder, LZMA_FINISH);
    lzma_end(&decoder);
    const std::int64_t ticks = clock.now() - start;
    if (ret != LZMA_STREAM_END || total != package.payload_size) {
        std::fprintf(stderr, "bench-decode: the stream did not decode to the payload (%d)\n", static_cast<int>(ret));
        return 1;
    }
    // The library's own answer, not the header's: the one that ran.
    std::printf("liblzma %s\n", lzma_version_string());
    std::printf("decode_ms=%.3f bytes=%llu\n", clock.ms(ticks), static_cast<unsigned long long>(total));
    return 0;
}
