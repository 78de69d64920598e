// The Windows calls of one bootstrapper run, in the same order and on the same
// paths, with nothing around them: no decoding, no checking of results beyond
// what the next call needs, no per-entry text conversion (every path is
// formed before the clock starts). What this costs is what those calls cost;
// the bootstrapper's phases are measured against it.
//
//   bench-bare first    LOCALAPPDATA ENTRIES PAYLOAD [--as-after-walk]
//   bench-bare complete LOCALAPPDATA ENTRIES PAYLOAD [--size-query ex|full]
//
// first: the calls of a first run in an empty LOCALAPPDATA: the link check of
// the cache root, the scan (link check and a failed open of every entry),
// the cache directory, then for every entry in payload order the second
// check, its directory, the link check of the target, create, write, flush,
// close, rename; finally the start of the installer. With --as-after-walk,
// each group's bytes are first copied into one group buffer and hashed twice
// (as the walk decodes and proves a group before any of its files is
// written), outside the clocks, and the files are written from that buffer:
// it shows what that work does to the cost of the calls that follow it.
// complete: the calls of a run on a complete cache: the link check of the
// cache root, then for every entry its link check, open, size query, reads
// through one 65,536-byte buffer (at most size + 1 bytes) each hashed as it
// is read, close; finally the start of the installer.
//
// Prints one line: <phase>_ms=<milliseconds> for every phase it timed.
#include "cache/cache_path.hpp"
#include "entries.hpp"

#include <bcrypt.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool is_not_found(DWORD code)
{
    return code == 2 || code == 3 || code == 15 || code == 53 || code == 67;
}

// One item of a link check, as the bootstrapper examines it.
struct ChainItem {
    std::wstring path;  // as handed to Windows
};

std::vector<ChainItem> chain_of(const std::wstring& path)
{
    std::vector<ChainItem> chain;
    std::optional<std::wstring> current = path;
    while (current) {
        if (!current->empty())
            chain.push_back({vellumary::to_extended_path(*current)});
        current = vellumary::parent_path(*current);
    }
    return chain;
}

struct Phases {
    std::map<std::string, std::int64_t> ticks;
    std::int64_t& operator[](const char* name) { return ticks[name]; }
};

class Runner {
public:
    Runner(const bench::Clock& clock, Phases& phases) : clock_(clock), phases_(phases) {}

    void link_check(const std::vector<ChainItem>& chain)
    {
        bench::Lap lap(clock_, phases_["link"]);
        for (const ChainItem& item : chain) {
            if (::GetFileAttributesW(item.path.c_str()) != INVALID_FILE_ATTRIBUTES)
                continue;
            const DWORD error = ::GetLastError();
            if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
                WIN32_FIND_DATAW data;
                HANDLE find =
                    ::FindFirstFileExW(item.path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
                if (find != INVALID_HANDLE_VALUE)
                    ::FindClose(find);
            }
        }
    }

    HANDLE open_for_reading(const std::wstring& path)
    {
        bench::Lap lap(clock_, phases_["open"]);
        return ::CreateFileW(path.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING, 0, nullptr);
    }

    void close(HANDLE h, const char* phase)
    {
        bench::Lap lap(clock_, phases_[phase]);
        ::CloseHandle(h);
    }

    std::uint64_t size_of(HANDLE h, bool full)
    {
        bench::Lap lap(clock_, phases_["size"]);
        if (full) {
            BY_HANDLE_FILE_INFORMATION info{};
            ::GetFileInformationByHandle(h, &info);
            return (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
        }
        FILE_STANDARD_INFO info{};
        ::GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info);
        return static_cast<std::uint64_t>(info.EndOfFile.QuadPart);
    }

    // Reads at most limit bytes through the buffer, hashing each piece.
    void read_and_hash(HANDLE h, std::uint64_t limit, std::vector<unsigned char>& buffer)
    {
        BCRYPT_ALG_HANDLE provider = nullptr;
        BCRYPT_HASH_HANDLE hash = nullptr;
        {
            bench::Lap lap(clock_, phases_["hasher_setup"]);
            ::BCryptOpenAlgorithmProvider(&provider, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
            ::BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0);
        }
        for (;;) {
            if (limit == 0)
                break;
            DWORD count = 0;
            const DWORD ask = static_cast<DWORD>(std::min<std::uint64_t>(buffer.size(), limit));
            BOOL ok;
            {
                bench::Lap lap(clock_, phases_["read"]);
                ok = ::ReadFile(h, buffer.data(), ask, &count, nullptr);
            }
            if (!ok || count == 0)
                break;
            limit -= count;
            bench::Lap lap(clock_, phases_["hash"]);
            ::BCryptHashData(hash, buffer.data(), count, 0);
        }
        unsigned char digest[32];
        {
            bench::Lap lap(clock_, phases_["hash"]);
            ::BCryptFinishHash(hash, digest, sizeof digest, 0);
        }
        bench::Lap lap(clock_, phases_["hasher_setup"]);
        ::BCryptDestroyHash(hash);
        ::BCryptCloseAlgorithmProvider(provider, 0);
    }

    bool is_directory(const std::wstring& path)
    {
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }

    void directory_tree(const std::wstring& path)
    {
        bench::Lap lap(clock_, phases_["directory"]);
        if (path.empty() || !vellumary::parent_path(path))
            return;
        std::vector<std::wstring> missing;
        std::optional<std::wstring> level = path;
        while (level) {
            const std::wstring ext = vellumary::to_extended_path(*level);
            if (::CreateDirectoryW(ext.c_str(), nullptr))
                break;
            const DWORD error = ::GetLastError();
            if (is_not_found(error)) {
                missing.push_back(*level);
                level = vellumary::parent_path(*level);
                if (!level || level->empty() || !vellumary::parent_path(*level))
                    break;
                continue;
            }
            if ((error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) && is_directory(ext))
                break;
            break;
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            const std::wstring ext = vellumary::to_extended_path(*it);
            if (!::CreateDirectoryW(ext.c_str(), nullptr))
                (void)is_directory(ext);
        }
    }

    void write_file(const std::wstring& temporary, const std::wstring& target, const unsigned char* bytes,
                    std::size_t size)
    {
        HANDLE h;
        {
            bench::Lap lap(clock_, phases_["temp_create"]);
            h = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, share_all, nullptr, CREATE_NEW,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        }
        if (h == INVALID_HANDLE_VALUE) {
            std::fprintf(stderr, "bench-bare: cannot create a temporary file (error %lu)\n", ::GetLastError());
            std::exit(1);
        }
        {
            bench::Lap lap(clock_, phases_["write"]);
            std::size_t done = 0;
            while (done < size) {
                DWORD count = 0;
                if (!::WriteFile(h, bytes + done, static_cast<DWORD>(size - done), &count, nullptr) || count == 0)
                    break;
                done += count;
            }
        }
        {
            bench::Lap lap(clock_, phases_["flush"]);
            ::FlushFileBuffers(h);
        }
        close(h, "write_close");
        bench::Lap lap(clock_, phases_["rename"]);
        ::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING);
    }

    // An elevated run holds the installer open (no write sharing) and hashes it
    // before starting it; then the standard handles are duplicated for the
    // child, it is started, and the handles are closed.
    void launch(const std::wstring& installer, bool elevated, std::vector<unsigned char>& buffer)
    {
        HANDLE pinned = INVALID_HANDLE_VALUE;
        if (elevated) {
            bench::Lap lap(clock_, phases_["installer_recheck"]);
            pinned = ::CreateFileW(vellumary::to_extended_path(installer).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            LARGE_INTEGER size{};
            ::GetFileSizeEx(pinned, &size);
            Runner inner(clock_, ignored_phases_);
            inner.read_and_hash(pinned, static_cast<std::uint64_t>(size.QuadPart) + 1, buffer);
        }
        bench::Lap lap(clock_, phases_["launch"]);
        std::array<HANDLE, 3> standard{};
        const std::array<DWORD, 3> which = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
        for (std::size_t i = 0; i < 3; ++i) {
            HANDLE own = ::GetStdHandle(which[i]);
            if (own != nullptr && own != INVALID_HANDLE_VALUE)
                ::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &standard[i], 0, TRUE,
                                  DUPLICATE_SAME_ACCESS);
        }
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        if (standard[0] || standard[1] || standard[2]) {
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdInput = standard[0];
            startup.hStdOutput = standard[1];
            startup.hStdError = standard[2];
        }
        std::wstring line = L"\"" + installer + L"\"";
        PROCESS_INFORMATION info{};
        if (::CreateProcessW(installer.c_str(), line.data(), nullptr, nullptr, TRUE,
                             CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &info)) {
            ::CloseHandle(info.hThread);
            ::CloseHandle(info.hProcess);
        }
        if (pinned != INVALID_HANDLE_VALUE)
            ::CloseHandle(pinned);
        for (HANDLE h : standard) {
            if (h != nullptr)
                ::CloseHandle(h);
        }
    }

private:
    const bench::Clock& clock_;
    Phases& phases_;
    Phases ignored_phases_;  // the launch's own reading and hashing count as launch
};

// A running digest and a one-shot digest of the same bytes, as the walk makes.
void hash_twice(const unsigned char* data, std::size_t size)
{
    for (int i = 0; i < 2; ++i) {
        BCRYPT_ALG_HANDLE provider = nullptr;
        BCRYPT_HASH_HANDLE hash = nullptr;
        unsigned char digest[32];
        ::BCryptOpenAlgorithmProvider(&provider, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
        ::BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0);
        ::BCryptHashData(hash, const_cast<PUCHAR>(data), static_cast<ULONG>(size), 0);
        ::BCryptFinishHash(hash, digest, sizeof digest, 0);
        ::BCryptDestroyHash(hash);
        ::BCryptCloseAlgorithmProvider(provider, 0);
    }
}

bool process_is_elevated()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const BOOL ok = ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
    ::CloseHandle(token);
    return ok && elevation.TokenIsElevated != 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 5) {
        std::fputs(
            "usage: bench-bare first|complete LOCALAPPDATA ENTRIES PAYLOAD [--as-after-walk] [--size-query ex|full]\n",
            stderr);
        return 2;
    }
    const std::wstring mode = argv[1];
    const std::wstring local_app_data = argv[2];
    bool full_size_query = false;
    bool as_after_walk = false;
    for (int i = 5; i < argc; ++i) {
        if (std::wstring(argv[i]) == L"--size-query" && i + 1 < argc)
            full_size_query = std::wstring(argv[i + 1]) == L"full";
        if (std::wstring(argv[i]) == L"--as-after-walk")
            as_after_walk = true;
    }
    bench::Package package;
    std::vector<unsigned char> payload;
    if (!bench::read_package(argv[3], package) || (mode == L"first" && !bench::read_whole(argv[4], payload))) {
        std::fputs("bench-bare: cannot read the inputs\n", stderr);
        return 2;
    }

    // Every path, formed once, before any clock runs.
    const std::wstring root = local_app_data + L"\\Vellumary/Installer\\" + package.id;
    struct Item {
        const bench::Entry* entry;
        std::wstring target;
        std::wstring target_ext;
        std::wstring temporary_ext;
        std::wstring parent;
        std::vector<ChainItem> chain;
    };
    std::map<const bench::Entry*, Item> items;
    const DWORD pid = ::GetCurrentProcessId();
    for (const bench::Entry& e : package.entries) {
        Item item{&e, vellumary::join_path(root, e.path), {}, {}, {}, {}};
        item.target_ext = vellumary::to_extended_path(item.target);
        item.temporary_ext = vellumary::to_extended_path(vellumary::temporary_path(item.target, pid));
        item.parent = vellumary::parent_path(item.target).value_or(L"");
        item.chain = chain_of(item.target);
        items.emplace(&e, std::move(item));
    }
    const std::vector<ChainItem> root_chain = chain_of(root);
    const std::wstring installer = root + L"\\Vellumary-Installer.exe";
    std::vector<unsigned char> buffer(65536);

    bench::Clock clock;
    Phases phases;
    Runner run(clock, phases);
    const std::int64_t start = clock.now();
    if (mode == L"first") {
        run.link_check(root_chain);
        for (const bench::Entry& e : package.entries) {
            const Item& item = items.at(&e);
            run.link_check(item.chain);
            HANDLE h = run.open_for_reading(item.target_ext);
            if (h != INVALID_HANDLE_VALUE)
                run.close(h, "open");
        }
        run.directory_tree(root);
        std::vector<unsigned char> group;
        if (as_after_walk) {
            std::uint64_t largest = 0;
            for (const bench::Entry& e : package.entries)
                largest = std::max(largest, e.size);
            group.resize(largest);
        }
        std::uint64_t group_offset = ~0ull;
        for (const bench::Entry* e : bench::visit_order(package)) {
            const Item& item = items.at(e);
            const unsigned char* bytes = payload.data() + e->offset;
            if (as_after_walk) {
                if (e->offset != group_offset) {
                    group_offset = e->offset;
                    std::memcpy(group.data(), bytes, e->size);
                    hash_twice(group.data(), e->size);
                }
                bytes = group.data();
            }
            run.link_check(item.chain);
            HANDLE h = run.open_for_reading(item.target_ext);
            if (h != INVALID_HANDLE_VALUE)
                run.close(h, "open");
            run.directory_tree(item.parent);
            run.link_check(item.chain);
            run.write_file(item.temporary_ext, item.target_ext, bytes, e->size);
        }
    } else if (mode == L"complete") {
        run.link_check(root_chain);
        for (const bench::Entry& e : package.entries) {
            const Item& item = items.at(&e);
            run.link_check(item.chain);
            HANDLE h = run.open_for_reading(item.target_ext);
            if (h == INVALID_HANDLE_VALUE) {
                std::fprintf(stderr, "bench-bare: the cache is not complete (error %lu)\n", ::GetLastError());
                return 1;
            }
            (void)run.size_of(h, full_size_query);
            run.read_and_hash(h, e.size + 1, buffer);
            run.close(h, "open");
        }
    } else {
        std::fputs("bench-bare: the mode is first or complete\n", stderr);
        return 2;
    }
    run.launch(installer, process_is_elevated(), buffer);
    const std::int64_t total = clock.now() - start;

    std::string line;
    char piece[96];
    for (const auto& [name, ticks] : phases.ticks) {
        std::snprintf(piece, sizeof piece, "%s_ms=%.3f ", name.c_str(), clock.ms(ticks));
        line += piece;
    }
    std::snprintf(piece, sizeof piece, "total_ms=%.3f\n", clock.ms(total));
    line += piece;
    std::fputs(line.c_str(), stdout);
    return 0;
}
