/*
 * Formats a package's sizes as four lines of text. release_summary adds up the entry sizes and
 * passes byte counts through summary_size, which groups the digits and appends a rounded MiB
 * figure to large ones. The numbers come from the record and the caller; no file is opened here.
 */
#include "pack/record/release_summary.hpp"

#include "pack/common/counted.hpp"

#include <charconv>
#include <cstddef>
#include <system_error>

namespace vellumary::pack {
namespace {

constexpr std::uint64_t mebibyte = 1024 * 1024;

std::string with_thousands_separators(std::uint64_t number)
{
    const std::string digits = std::to_string(number);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the digits left, this one included, are a multiple of
        // three: 1234567 gets one at i = 1 (6 left) and i = 4 (3 left). Without i > 0, 123456
        // would start with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text += ',';
        text += digits[i];
    }
    return text;
}

// value to precision decimals; to_chars rounds the exact binary value to the
// nearest, as Python's format does.
std::string fixed(double value, int precision)
{
    // Room enough for the values passed here: at most 20 digits before the point and two after it.
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, precision);
    return error == std::errc() ? std::string(text, end) : std::string();
}

}  // namespace

std::string summary_size(std::uint64_t bytes)
{
    std::string text = counted(bytes, with_thousands_separators(bytes), "byte", "bytes");
    if (bytes >= mebibyte)
        text += " (" + fixed(static_cast<double>(bytes) / static_cast<double>(mebibyte), 1) + " MiB)";
    return text;
}

std::string release_summary(const PackageRecord& record, std::string_view image_name, std::uint64_t image_size)
{
    std::uint64_t installed = 0;
    for (const PackedEntry& entry : record.entries)
        installed += entry.size;
    const std::uint64_t stream = record.stream_size;

    std::string text = std::string(image_name) + ", " + summary_size(image_size) + "\n";
    text += "  package       " + record.package_id + "\n";
    text += "  installs      " + counted(record.entries.size(), "file", "files") + ", " + summary_size(installed) +
            " (stored once each: " + summary_size(record.payload_size) + ")\n";
    text += "  compressed    " + summary_size(stream);
    // Each size is a divisor below, so neither may be 0. Installed 3,000,000 and stream 1,000,000
    // give "3.00:1 (33.3 % of the installed size)".
    if (installed != 0 && stream != 0) {
        // The share multiplies before it divides, as the scripts' Python did:
        // 100 * stream is exact, so only the division rounds.
        text += ", " + fixed(static_cast<double>(installed) / static_cast<double>(stream), 2) + ":1 (" +
                fixed(static_cast<double>(100 * stream) / static_cast<double>(installed), 1) +
                " % of the installed size)";
    }
    text += "\n";
    return text;
}

}  // namespace vellumary::pack
