// The release record's reader (diff's reader of .package.json files) on any
// bytes. Input: a record's text, or, when the first byte is not '{', a
// package drawn from the bytes and written as a record. Properties: a text is
// refused naming the file as no package record, or read to a package every
// field of which holds what a build's package holds (a tool version of 1 to
// 16 printable ASCII characters, a package id and digests of 64 lowercase hex
// digits, entries that pass the entry rule inside the payload, with distinct
// UTF-8 paths, one of them the installer); a package read is written back to
// a record that reads to the same package and writes to the same bytes; and
// a record the writer made of such a package reads back to that package.

#include "base/utf.hpp"
#include "fuzz_support.hpp"
#include "pack/record/package_record.hpp"
#include "package/package.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace vellumary;

constexpr std::string_view file_name = "record.json";

bool is_digest(std::string_view text)
{
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Whether a build could have made the package, in the terms of its format.
bool could_be_built(const pack::PackageRecord& record)
{
    const bool version_printable =
        !record.tool_version.empty() && record.tool_version.size() <= 16 &&
        std::ranges::all_of(record.tool_version, [](char c) { return c >= ' ' && c <= '~'; });
    if (!version_printable || !is_digest(record.package_id) || !is_digest(record.stream_digest) ||
        !is_digest(record.payload_digest) || !is_valid_utf8(record.installer_name))
        return false;
    std::set<std::string_view> paths;
    for (const pack::PackedEntry& entry : record.entries) {
        const ManifestEntry manifest{entry.path, entry.digest, entry.offset, entry.size};
        if (!is_valid_utf8(entry.path) || !entry_is_valid(manifest, record.payload_size) || !is_digest(entry.digest) ||
            !paths.insert(entry.path).second)
            return false;
    }
    return paths.contains(record.installer_name);
}

bool same_package(const pack::PackageRecord& a, const pack::PackageRecord& b)
{
    const auto same_entry = [](const pack::PackedEntry& x, const pack::PackedEntry& y) {
        return x.path == y.path && x.digest == y.digest && x.offset == y.offset && x.size == y.size;
    };
    return a.tool_version == b.tool_version && a.package_id == b.package_id && a.installer_name == b.installer_name &&
           a.stream_size == b.stream_size && a.stream_digest == b.stream_digest && a.payload_size == b.payload_size &&
           a.payload_digest == b.payload_digest && std::ranges::equal(a.entries, b.entries, same_entry);
}

// A read package is one a build could have made, and the writer's record of
// it reads to it again and is the writer's fixed point.
void require_round_trip(const pack::PackageRecord& record)
{
    FUZZ_REQUIRE(could_be_built(record), "every field of a package read is checked");
    const std::string written = pack::record_json(record);
    const auto again = pack::parse_record_json(written, file_name);
    FUZZ_REQUIRE(again.has_value(), "the record written of a package read reads back");
    FUZZ_REQUIRE(same_package(*again, record), "the record written of a package read reads to that package");
    FUZZ_REQUIRE(pack::record_json(*again) == written, "writing what was read back gives the same bytes");
}

void read_text(std::string_view text)
{
    const auto record = pack::parse_record_json(text, file_name);
    if (!record) {
        FUZZ_REQUIRE(record.error().text().starts_with("\"record.json\": is not a package record: "),
                     "a refusal names the file as no package record");
        return;
    }
    require_round_trip(*record);
}

std::string digest_from(FuzzedDataProvider& bytes)
{
    // Mostly a digest; sometimes whatever the bytes say.
    if (bytes.ConsumeIntegralInRange(0, 7) == 0)
        return bytes.ConsumeRandomLengthString(70);
    const auto seed = bytes.ConsumeIntegral<std::uint64_t>();
    std::string digest(64, '0');
    for (std::size_t i = 0; i < digest.size(); ++i)
        digest[i] = "0123456789abcdef"[(seed >> (i % 16 * 4)) & 15];
    return digest;
}

// A package drawn from the bytes: mostly sound, with paths, sizes and offsets
// that the entry rule and the payload's size may refuse.
pack::PackageRecord drawn_package(FuzzedDataProvider& bytes)
{
    pack::PackageRecord record;
    record.tool_version = bytes.ConsumeBool() ? "0.1.0" : bytes.ConsumeRandomLengthString(20);
    record.package_id = digest_from(bytes);
    record.installer_name = bytes.ConsumeBool() ? "Vellumary-Installer.exe" : bytes.ConsumeRandomLengthString(30);
    record.stream_size = bytes.ConsumeIntegral<std::uint64_t>();
    record.stream_digest = digest_from(bytes);
    record.payload_size = bytes.ConsumeBool() ? bytes.ConsumeIntegralInRange<std::uint64_t>(0, 1 << 20)
                                              : bytes.ConsumeIntegral<std::uint64_t>();
    record.payload_digest = digest_from(bytes);
    const std::size_t count = bytes.ConsumeIntegralInRange<std::size_t>(0, 12);
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < count && bytes.remaining_bytes() > 0; ++i) {
        pack::PackedEntry entry;
        entry.path = i == 0 && bytes.ConsumeBool() ? record.installer_name : bytes.ConsumeRandomLengthString(40);
        entry.digest = digest_from(bytes);
        entry.size = bytes.ConsumeBool() ? bytes.ConsumeIntegralInRange<std::uint64_t>(1, 4096)
                                         : bytes.ConsumeIntegral<std::uint64_t>();
        entry.offset = bytes.ConsumeBool() ? offset : bytes.ConsumeIntegral<std::uint64_t>();
        offset = entry.offset + entry.size;
        record.entries.push_back(std::move(entry));
    }
    return record;
}

// True when the writer writes every text of the package as it is: bytes
// that are not UTF-8 become U+FFFD.
bool written_as_is(const pack::PackageRecord& record)
{
    const std::string_view texts[] = {record.tool_version, record.package_id, record.installer_name,
                                      record.stream_digest, record.payload_digest};
    return std::ranges::all_of(texts, is_valid_utf8) &&
           std::ranges::all_of(record.entries, [](const pack::PackedEntry& entry) {
               return is_valid_utf8(entry.path) && is_valid_utf8(entry.digest);
           });
}

void read_written(FuzzedDataProvider& bytes)
{
    const pack::PackageRecord package = drawn_package(bytes);
    const std::string written = pack::record_json(package);
    if (!written_as_is(package)) {
        // The record holds another package than the one drawn; whatever it
        // holds is checked.
        read_text(written);
        return;
    }
    const auto record = pack::parse_record_json(written, file_name);
    if (!could_be_built(package)) {
        FUZZ_REQUIRE(!record, "a record of a package no build could make is refused");
        FUZZ_REQUIRE(record.error().text().starts_with("\"record.json\": is not a package record: "),
                     "a refusal names the file as no package record");
        return;
    }
    FUZZ_REQUIRE(record.has_value(), "a record the writer made of a package a build could make reads back");
    FUZZ_REQUIRE(same_package(*record, package), "a record the writer made reads back to the same package");
    FUZZ_REQUIRE(pack::record_json(*record) == written, "a record the writer made is written again unchanged");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 0 && data[0] == '{') {
        read_text(std::string_view(reinterpret_cast<const char*>(data), size));
        return 0;
    }
    FuzzedDataProvider bytes(data, size);
    read_written(bytes);
    return 0;
}
