// The hashing that a run of the bootstrapper must do, done alone: CNG SHA-256
// of bytes already in memory, each digest's bytes in one BCryptHashData call.
//
//   bench-cng STREAM PAYLOAD ENTRIES
//
// Prints one line of milliseconds:
//   stream_ms   the compressed stream, one digest, read in place from a fresh
//               mapping of its file: the bootstrapper reads it in place from
//               its mapped image, and the first touch of those pages is part
//               of the work (stream_memory_ms: the same bytes already in
//               private memory, for comparison)
//   groups_ms   the payload once as one running digest, plus one digest of
//               every distinct content (group): what the walk hashes
//   files_ms    one digest of every manifest entry's bytes: what a check of
//               a complete cache hashes (shared contents counted per entry)
//   setup_ms    opening and closing a provider and a hash object, per digest
// Each digest opens its own provider, as the bootstrapper's hashers do.
#include "entries.hpp"

#include <bcrypt.h>

#include <cstdio>
#include <set>

namespace {

bool hash_once(const unsigned char* data, std::size_t size)
{
    BCRYPT_ALG_HANDLE provider = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (::BCryptOpenAlgorithmProvider(&provider, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0)
        return false;
    bool ok = ::BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0) >= 0;
    unsigned char digest[32];
    ok = ok && ::BCryptHashData(hash, const_cast<PUCHAR>(data), static_cast<ULONG>(size), 0) >= 0;
    ok = ok && ::BCryptFinishHash(hash, digest, sizeof digest, 0) >= 0;
    if (hash != nullptr)
        ::BCryptDestroyHash(hash);
    ::BCryptCloseAlgorithmProvider(provider, 0);
    return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 4) {
        std::fputs("usage: bench-cng STREAM PAYLOAD ENTRIES\n", stderr);
        return 2;
    }
    std::vector<unsigned char> stream;
    std::vector<unsigned char> payload;
    bench::Package package;
    if (!bench::read_whole(argv[1], stream) || !bench::read_whole(argv[2], payload) ||
        !bench::read_package(argv[3], package) || payload.size() != package.payload_size) {
        std::fputs("bench-cng: cannot read the inputs\n", stderr);
        return 2;
    }
    bench::Clock clock;
    bool ok = true;

    HANDLE file = ::CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE mapping =
        file == INVALID_HANDLE_VALUE ? nullptr : ::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    const void* view = mapping == nullptr ? nullptr : ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    if (view == nullptr) {
        std::fputs("bench-cng: cannot map the stream\n", stderr);
        return 2;
    }
    std::int64_t stream_ticks = 0;
    {
        bench::Lap lap(clock, stream_ticks);
        ok = ok && hash_once(static_cast<const unsigned char*>(view), stream.size());
    }
    ::UnmapViewOfFile(view);
    ::CloseHandle(mapping);
    ::CloseHandle(file);
    std::int64_t stream_memory_ticks = 0;
    {
        bench::Lap lap(clock, stream_memory_ticks);
        ok = ok && hash_once(stream.data(), stream.size());
    }

    std::set<std::uint64_t> seen;
    std::vector<const bench::Entry*> groups;
    for (const bench::Entry* e : bench::visit_order(package)) {
        if (seen.insert(e->offset).second)
            groups.push_back(e);
    }
    std::int64_t group_ticks = 0;
    {
        bench::Lap lap(clock, group_ticks);
        ok = ok && hash_once(payload.data(), payload.size());
        for (const bench::Entry* g : groups)
            ok = ok && hash_once(payload.data() + g->offset, g->size);
    }

    std::int64_t file_ticks = 0;
    {
        bench::Lap lap(clock, file_ticks);
        for (const bench::Entry& e : package.entries)
            ok = ok && hash_once(payload.data() + e.offset, e.size);
    }

    std::int64_t setup_ticks = 0;
    const int rounds = 200;
    {
        bench::Lap lap(clock, setup_ticks);
        for (int i = 0; i < rounds; ++i)
            ok = ok && hash_once(payload.data(), 0);
    }
    if (!ok) {
        std::fputs("bench-cng: a CNG call failed\n", stderr);
        return 1;
    }
    std::printf("stream_ms=%.3f stream_memory_ms=%.3f groups_ms=%.3f files_ms=%.3f setup_ms=%.4f stream_bytes=%zu "
                "group_count=%zu file_count=%zu\n",
                clock.ms(stream_ticks), clock.ms(stream_memory_ticks), clock.ms(group_ticks), clock.ms(file_ticks),
                clock.ms(setup_ticks) / rounds, stream.size(), groups.size(), package.entries.size());
    return 0;
}
