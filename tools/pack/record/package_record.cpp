/*
 * Builds a PackageRecord from either a package just made or one embedded in an image, and writes a
 * record as JSON or as a table for people. Both record_of overloads copy what they take, so a
 * record outlives its source. record_json's output is what parse_record_json reads back, so its
 * key names and value kinds must change together with that reader. json_string does the quoting
 * for this JSON and for the package diff's.
 */
#include "pack/record/package_record.hpp"

#include "base/utf.hpp"
#include "pack/common/counted.hpp"
#include "pack/common/packed_package.hpp"
#include "pack/common/quoted_name.hpp"

namespace vellumary::pack {

// Goes through the text one character at a time, taking the expected length from the lead byte:
// 0xE2 announces three bytes, 0xC3 two.
std::string json_string(std::string_view text)
{
    static constexpr std::string_view hex = "0123456789abcdef";
    std::string out = "\"";
    while (!text.empty()) {
        std::size_t length = 1;
        const auto lead = static_cast<unsigned char>(text.front());
        if (lead >= 0x80) {
            length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            // The length is tested first because a character cut off at the end would otherwise
            // have more bytes removed than remain. Only one byte is dropped on failure, so reading
            // resumes at the next one: E2 41 gives the replacement and then "A", while a lone E2
            // 82 gives two replacements.
            if (length > text.size() || !is_valid_utf8(text.substr(0, length))) {
                out += "\\ufffd";
                text.remove_prefix(1);
                continue;
            }
            out += text.substr(0, length);
        } else if (lead == '"' || lead == '\\') {
            out += '\\';
            out += static_cast<char>(lead);
        } else if (lead < 0x20 || lead == 0x7F) {
            out += "\\u00";
            out += hex[lead >> 4];
            out += hex[lead & 0x0F];
        } else {
            out += static_cast<char>(lead);
        }
        text.remove_prefix(length);
    }
    out += '"';
    return out;
}

PackageRecord record_of(const PackedPackage& package)
{
    return PackageRecord{
        .tool_version = std::string(tool_version),
        .package_id = package.package_id,
        .installer_name = std::string(INSTALLER_NAME),
        .stream_size = package.stream.size(),
        .stream_digest = package.stream_digest,
        .payload_size = package.payload.size(),
        .payload_digest = package.payload_digest,
        .entries = package.entries,
    };
}

// The stream's size is measured from the bytes present, while the payload's size and digest are
// taken as the package states them, since nothing is decoded here.
PackageRecord record_of(const EmbeddedPackage& package, std::string_view version)
{
    PackageRecord record{
        .tool_version = std::string(version),
        .package_id = std::string(package.package_id),
        .installer_name = std::string(package.installer_name),
        .stream_size = package.compressed_stream.size(),
        .stream_digest = std::string(package.stream_digest),
        .payload_size = package.payload_size,
        .payload_digest = std::string(package.payload_digest),
        .entries = {},
    };
    // PackedEntry is filled by position: path, digest, offset, size. Manifest order is kept, as
    // the record's entries are in stored order.
    for (const ManifestEntry& entry : package.manifest)
        record.entries.push_back(
            PackedEntry{std::string(entry.path), std::string(entry.digest), entry.offset, entry.size});
    return record;
}

std::string record_json(const PackageRecord& record)
{
    // The brace must stay the very first byte: read_record tells a record from an image by it.
    std::string text = "{\n";
    // record_fields refuses a record whose "tool" has any other value.
    text += "  \"tool\": \"vellumary-pack\",\n";
    text += "  \"tool_version\": " + json_string(record.tool_version) + ",\n";
    text += "  \"package_id\": " + json_string(record.package_id) + ",\n";
    text += "  \"installer\": " + json_string(record.installer_name) + ",\n";
    text += "  \"stream\": {\"size\": " + std::to_string(record.stream_size) +
            ", \"sha256\": " + json_string(record.stream_digest) + "},\n";
    text += "  \"payload\": {\"size\": " + std::to_string(record.payload_size) +
            ", \"sha256\": " + json_string(record.payload_digest) + "},\n";
    text += "  \"entries\": [";
    for (std::size_t i = 0; i < record.entries.size(); ++i) {
        const PackedEntry& entry = record.entries[i];
        text += i == 0 ? "\n" : ",\n";
        text += "    {\"path\": " + json_string(entry.path) + ", \"size\": " + std::to_string(entry.size) +
                ", \"offset\": " + std::to_string(entry.offset) + ", \"sha256\": " + json_string(entry.digest) + "}";
    }
    // Without entries the bracket closes on the same line, giving "[]"; otherwise it goes on a
    // line of its own.
    text += record.entries.empty() ? "]\n" : "\n  ]\n";
    text += "}\n";
    return text;
}

std::string record_text(const PackageRecord& record)
{
    std::string text;
    text += "package id    " + record.package_id + "\n";
    text += "made by       vellumary-pack " + record.tool_version + "\n";
    text += "installer     " + quoted_name(record.installer_name) + "\n";
    text +=
        "stream        " + counted(record.stream_size, "byte", "bytes") + ", SHA-256 " + record.stream_digest + "\n";
    text +=
        "payload       " + counted(record.payload_size, "byte", "bytes") + ", SHA-256 " + record.payload_digest + "\n";
    text += "entries       " + std::to_string(record.entries.size()) + " in " +
            counted(group_count(record.entries), "group", "groups") + ", in stored order:\n";
    // The headings follow the widths used below: 12 columns for the offset, a space and 11 for the
    // size, then two spaces before the digest.
    text += "      offset        size  sha256                                                            path\n";
    for (const PackedEntry& entry : record.entries) {
        std::string offset = std::to_string(entry.offset);
        std::string size = std::to_string(entry.size);
        // Pads on the left to align the digits: offset 1234 gets eight spaces. The comparison
        // guards the unsigned subtraction, which would wrap to a huge count for a number wider
        // than its column; such a number is printed whole and shifts its row.
        text += std::string(offset.size() < 12 ? 12 - offset.size() : 0, ' ') + offset + " ";
        text += std::string(size.size() < 11 ? 11 - size.size() : 0, ' ') + size + "  ";
        text += entry.digest + "  " + quoted_name(entry.path) + "\n";
    }
    return text;
}

}  // namespace vellumary::pack
