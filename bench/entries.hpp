// The package description the reference programs work from, read from the
// entries file that the benchmark writes beside the build:
//   line 1: the package id
//   line 2: the payload size
//   then one line an entry, in stored order: offset TAB size TAB path (UTF-8)
// and the few helpers they share. Everything here runs before any clock starts.
#pragma once

#include "package/package.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

struct Entry {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::wstring path;  // relative, "/"-separated, as in the manifest
};

struct Package {
    std::wstring id;
    std::uint64_t payload_size = 0;
    std::vector<Entry> entries;  // stored order
    // The same entries as the bootstrapper's manifest records (digests left
    // empty), so that the order of a walk comes from the product's own rule.
    std::vector<vellumary::ManifestEntry> records;
    std::deque<std::string> record_paths;
};

inline std::wstring widen(const std::string& text)
{
    if (text.empty())
        return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

inline std::string narrow(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

inline bool read_package(const std::wstring& file, Package& package)
{
    std::ifstream in(narrow(file), std::ios::binary);
    if (!in)
        return false;
    std::string line;
    if (!std::getline(in, line))
        return false;
    package.id = widen(line);
    if (!std::getline(in, line))
        return false;
    package.payload_size = std::stoull(line);
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        std::istringstream fields(line);
        std::string offset;
        std::string size;
        std::string path;
        std::getline(fields, offset, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, path);
        package.entries.push_back(Entry{std::stoull(offset), std::stoull(size), widen(path)});
        package.record_paths.push_back(path);
        package.records.push_back(vellumary::ManifestEntry{
            package.record_paths.back(), {}, package.entries.back().offset, package.entries.back().size});
    }
    return true;
}

// The whole file in memory.
inline bool read_whole(const std::wstring& path, std::vector<unsigned char>& out)
{
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size{};
    ::GetFileSizeEx(file, &size);
    out.resize(static_cast<std::size_t>(size.QuadPart));
    std::size_t done = 0;
    while (done < out.size()) {
        DWORD count = 0;
        const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(out.size() - done, 1u << 30));
        if (!::ReadFile(file, out.data() + done, ask, &count, nullptr) || count == 0)
            break;
        done += count;
    }
    ::CloseHandle(file);
    return done == out.size();
}

// The entries in the order in which the walk meets them.
inline std::vector<const Entry*> visit_order(const Package& package)
{
    std::vector<const Entry*> order;
    for (const vellumary::ManifestEntry* record : vellumary::visit_order(package.records))
        order.push_back(&package.entries[static_cast<std::size_t>(record - package.records.data())]);
    return order;
}

class Clock {
public:
    Clock() { ::QueryPerformanceFrequency(&frequency_); }
    [[nodiscard]] std::int64_t now() const
    {
        LARGE_INTEGER t;
        ::QueryPerformanceCounter(&t);
        return t.QuadPart;
    }
    [[nodiscard]] double ms(std::int64_t ticks) const
    {
        return 1000.0 * static_cast<double>(ticks) / static_cast<double>(frequency_.QuadPart);
    }

private:
    LARGE_INTEGER frequency_;
};

// Adds the time of one statement block to a total.
class Lap {
public:
    Lap(const Clock& clock, std::int64_t& total) : clock_(clock), total_(total), start_(clock.now()) {}
    ~Lap() { total_ += clock_.now() - start_; }
    Lap(const Lap&) = delete;
    Lap& operator=(const Lap&) = delete;

private:
    const Clock& clock_;
    std::int64_t& total_;
    std::int64_t start_;
};

}  // namespace bench
