// The release summary of inspect --summary: its sizes and ratios rounded and
// grouped exactly as the release script's Python formatted them, and the
// command end to end on a built image.

#include "pack/record/release_summary.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace vellumary::pack {
namespace {

namespace fs = std::filesystem;

// The Python expressions the summary replaces, for values fed on standard
// input as "size N" or "ratio INSTALLED STREAM" lines.
constexpr const char* python_formatting = R"py(
import sys
def size(n):
    return f"{n:,} {'byte' if n == 1 else 'bytes'}" + (f" ({n / 1048576:.1f} MiB)" if n >= 1048576 else "")
for line in sys.stdin:
    kind, *numbers = line.split()
    numbers = [int(n) for n in numbers]
    if kind == "size":
        print(size(numbers[0]))
    else:
        installed, stream = numbers
        print(f"{installed / stream:.2f}:1 ({100 * stream / installed:.1f} % of the installed size)")
)py";

// Checks the text of the release summary from two sides: summary_size and release_summary called
// directly, and the inspect command run on a built image. The direct tests get their input here,
// where only the sizes vary and the digests are filler. Entries lie end to end and are named after
// their offsets, so {5, 700} gives f0 at 0 and f5 at 5. The payload size is passed separately
// rather than summed, which lets a test describe files that share stored content. ratio_line then
// cuts the ratio out of a whole summary for the fixed table and the Python comparison.
PackageRecord record_with_sizes(std::vector<std::uint64_t> sizes, std::uint64_t payload, std::uint64_t stream)
{
    PackageRecord record{
        .tool_version = "0.1.0",
        .package_id = std::string(64, 'a'),
        .installer_name = "Vellumary-Installer.exe",
        .stream_size = stream,
        .stream_digest = std::string(64, 'b'),
        .payload_size = payload,
        .payload_digest = std::string(64, 'c'),
        .entries = {},
    };
    std::uint64_t offset = 0;
    for (const std::uint64_t size : sizes) {
        record.entries.push_back({std::string("f").append(std::to_string(offset)), std::string(64, 'd'), offset, size});
        offset += size;
    }
    return record;
}

// The line of the compressed size with its ratio, as release_summary makes it.
std::string ratio_line(std::uint64_t installed, std::uint64_t stream)
{
    // One entry holds the whole installed size, so the installed total is exactly the number the
    // ratio is asked for. The image name and size do not matter here.
    const std::string text = release_summary(record_with_sizes({installed}, installed, stream), "x", 1);
    // The formatted stream size is part of the search text, so a compressed line with a wrongly
    // formatted size is not found either.
    const std::string start = "  compressed    " + summary_size(stream) + ", ";
    const std::size_t at = text.find(start);
    // The length drops the final newline, which works because the compressed line ends the
    // summary. When the search fails, the whole summary is returned, so the failed comparison
    // shows what was printed.
    return at == std::string::npos ? text : text.substr(at + start.size(), text.size() - at - start.size() - 1);
}

// Written down from Python's output: below 1 MiB no MiB at all, ties of the
// binary value rounded to even (1.25 -> 1.2, 1.75 -> 1.8, 0.125 -> 0.12).
TEST(ReleaseSummary, SizesAreFormattedAsThePythonSummaryWas)
{
    // The MiB part begins at exactly 1048576, one byte after a row without it. 104857599 is one
    // byte short of 100 MiB and still rounds up to 100.0. The last row is the largest 64-bit
    // value: as a double it becomes 2^64, and divided by 2^20 that is 17592186044416.0.
    const std::pair<std::uint64_t, std::string_view> sizes[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {2, "2 bytes"},
        {999, "999 bytes"},
        {1000, "1,000 bytes"},
        {999999, "999,999 bytes"},
        {1048575, "1,048,575 bytes"},
        {1048576, "1,048,576 bytes (1.0 MiB)"},
        {1310720, "1,310,720 bytes (1.2 MiB)"},
        {1835008, "1,835,008 bytes (1.8 MiB)"},
        {1153433, "1,153,433 bytes (1.1 MiB)"},
        {104857599, "104,857,599 bytes (100.0 MiB)"},
        {123456789012, "123,456,789,012 bytes (117737.6 MiB)"},
        {18446744073709551615ULL, "18,446,744,073,709,551,615 bytes (17592186044416.0 MiB)"},
    };
    for (const auto& [bytes, expected] : sizes)
        EXPECT_EQ(summary_size(bytes), expected) << bytes;

    // Each pair is the installed size, then the stream size. The two figures are rounded
    // separately: 999/1000 prints as 1.00 while its percentage, 100.1, still shows the stream to
    // be larger. The last row shows that the ratio is not grouped by thousands and that a tiny
    // percentage prints as 0.0.
    const std::pair<std::pair<std::uint64_t, std::uint64_t>, std::string_view> ratios[] = {
        {{20, 72}, "0.28:1 (360.0 % of the installed size)"},
        {{3, 2}, "1.50:1 (66.7 % of the installed size)"},
        {{1, 8}, "0.12:1 (800.0 % of the installed size)"},
        {{999, 1000}, "1.00:1 (100.1 % of the installed size)"},
        {{38797317, 11534339}, "3.36:1 (29.7 % of the installed size)"},
        {{1000000000000, 7}, "142857142857.14:1 (0.0 % of the installed size)"},
    };
    for (const auto& [sizes_of, expected] : ratios)
        EXPECT_EQ(ratio_line(sizes_of.first, sizes_of.second), expected) << sizes_of.first << "/" << sizes_of.second;
}

// The same against Python itself, over values around every boundary of the
// formatting and a spread of others.
TEST(ReleaseSummary, SizesAndRatiosAgreeWithPython)
{
    // Without an interpreter only this comparison is skipped; the table above needs none.
    const auto python = testing::find_program("python3");
    if (!python)
        GTEST_SKIP() << "python3 is not on PATH";
    std::vector<std::uint64_t> sizes;
    // The last step takes power to 10^19, which still fits in 64 bits, so the loop ends instead of
    // wrapping round. The first step adds 0, 1 and 2, which cover both "byte" and "bytes".
    for (std::uint64_t power = 1; power <= 1'000'000'000'000'000'000ULL; power *= 10)
        sizes.insert(sizes.end(), {power - 1, power, power + 1});
    // Runs from 1 MiB to 11 MiB. The first value, 1048575, lies just below the point where the MiB
    // part appears.
    for (std::uint64_t quarter = 0; quarter <= 40; ++quarter) {
        // Each quarter of a MiB: x.25 and x.75 are exact ties at one decimal.
        const std::uint64_t at = 1048576 + quarter * 262144;
        sizes.insert(sizes.end(), {at - 1, at, at + 1});
    }
    for (std::uint64_t tenth = 0; tenth <= 40; ++tenth) {
        // Near each tenth of a MiB and the half-way points between them.
        const std::uint64_t at = 1048576 + tenth * 1048576 / 10;
        // Half of a tenth of a MiB is 52428.8 bytes, so from 1.0 MiB the last two values, 1101004
        // and 1101005, lie on either side of 1.05.
        sizes.insert(sizes.end(), {at - 1, at, at + 1, at + 52428, at + 52429});
    }
    // A fixed start makes every run test the same values. It must not be zero, because the shifts
    // and xors below would then yield zero for ever.
    std::uint64_t value = 88172645463325252ULL;
    for (int i = 0; i < 200; ++i) {
        value ^= value << 13;
        value ^= value >> 7;
        value ^= value << 17;
        // The growing shift spreads the magnitudes, from full 64-bit values down to about 25 bits.
        sizes.push_back(value >> (i % 40));
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ratios;
    // Neighbours are paired, and an odd value at the end is left out.
    for (std::size_t i = 0; i + 1 < sizes.size(); i += 2) {
        // Sizes a package can have: below 2^53 bytes, where both sides divide exactly as doubles.
        const std::uint64_t installed = sizes[i] % (1ULL << 40) + 1;
        // Adding 1 keeps both sizes between 1 and 2^40, so neither division meets a zero, and 100
        // times the stream size stays below 2^53 too.
        const std::uint64_t stream = sizes[i + 1] % (1ULL << 40) + 1;
        ratios.emplace_back(installed, stream);
    }
    // 1/8 and 3/8 are exact ties at two decimals, rounding to 0.12 and 0.38. 1/1600 rounds to a
    // ratio of 0.00 with a percentage of 160000.0.
    ratios.insert(ratios.end(), {{1, 8}, {3, 8}, {1, 1600}, {5, 1}, {2, 3}});

    std::string input;
    std::string expected;
    // Questions and expected answers are appended in the same order, which is what lets the three
    // streams be compared line by line below.
    for (const std::uint64_t bytes : sizes) {
        input += "size " + std::to_string(bytes) + "\n";
        expected += summary_size(bytes) + "\n";
    }
    for (const auto& [installed, stream] : ratios) {
        input += "ratio " + std::to_string(installed) + " " + std::to_string(stream) + "\n";
        expected += ratio_line(installed, stream) + "\n";
    }
    testing::TempFolder root;
    testing::write_file(root / "format.py", python_formatting);
    testing::write_file(root / "input.txt", input);
    // The shell is there only to redirect standard input. The paths arrive as "$0" to "$2" instead
    // of being pasted into the command, so spaces in them do no harm, and exec makes the exit
    // status Python's own.
    const auto result = testing::run_command("/bin/sh", {"-c", "exec \"$0\" \"$1\" < \"$2\"", python->native(),
                                                         (root / "format.py").native(), (root / "input.txt").native()});
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    std::istringstream python_lines(result.standard_output);
    std::istringstream our_lines(expected);
    std::istringstream inputs(input);
    std::string theirs;
    std::string ours;
    std::string asked;
    // The questions drive the loop, so output that stops early reads as empty lines and fails,
    // with the question shown.
    while (std::getline(inputs, asked)) {
        std::getline(python_lines, theirs);
        std::getline(our_lines, ours);
        EXPECT_EQ(ours, theirs) << asked;
    }
}

// The sizes add up to 5,049,281, and the shared 2,000,000 counted once leaves the payload of
// 3,049,281. The ratio uses the installed total, not the payload: 5049281 / 1234567 is 4.09.
TEST(ReleaseSummary, FourLinesOfTheRecordAndTheImage)
{
    // Five files, two of them the same content, stored once.
    const PackageRecord record = record_with_sizes({1048576, 2000000, 2000000, 5, 700}, 3049281, 1234567);
    EXPECT_EQ(release_summary(record, "dist/Vellumary Setup.exe", 2345678),
              "dist/Vellumary Setup.exe, 2,345,678 bytes (2.2 MiB)\n"
              "  package       " +
                  std::string(64, 'a') +
                  "\n"
                  "  installs      5 files, 5,049,281 bytes (4.8 MiB) (stored once each: 3,049,281 bytes (2.9 MiB))\n"
                  "  compressed    1,234,567 bytes (1.2 MiB), 4.09:1 (24.5 % of the installed size)\n");

    // Only a damaged image has nothing installed or nothing compressed: no ratio then.
    const std::string empty = release_summary(record_with_sizes({}, 0, 72), "x", 1);
    EXPECT_NE(empty.find("  installs      0 files, 0 bytes (stored once each: 0 bytes)\n"), std::string::npos) << empty;
    // The newline directly after "bytes" is what proves that no ratio follows.
    EXPECT_NE(empty.find("  compressed    72 bytes\n"), std::string::npos) << empty;
}

TEST(ReleaseSummary, InspectPrintsItForABuiltImage)
{
    const fs::path image = fs::path(VELLUMARY_IMAGE_CORPUS_DIR) / "small.exe";
    const auto result = testing::run_pack_tool({"inspect", "--summary", image.native()});
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(result.standard_error, "");
    // The image's own size is read from the file system, while the package's figures are fixed.
    // The stream is larger than the files here, 72 bytes for 20, so the ratio falls below 1.
    EXPECT_EQ(result.standard_output,
              image.native() + ", " + summary_size(fs::file_size(image)) +
                  "\n"
                  "  package       " +
                  std::string("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef") +
                  "\n"
                  "  installs      3 files, 20 bytes (stored once each: 16 bytes)\n"
                  "  compressed    72 bytes, 0.28:1 (360.0 % of the installed size)\n");

    testing::TempFolder root;
    testing::write_file(root / "not-an-image.exe", "MZ but nothing more");
    for (const fs::path& unreadable : {root / "missing.exe", root / "not-an-image.exe"}) {
        // The option comes after the path here and before it above, so both orders are exercised.
        const auto refused = testing::run_pack_tool({"inspect", unreadable.native(), "--summary"});
        EXPECT_EQ(refused.exit_status, 1) << unreadable;
        EXPECT_EQ(refused.standard_output, "") << unreadable;
        EXPECT_TRUE(refused.standard_error.starts_with("vellumary-pack: \"" + unreadable.native() + "\": "))
            << refused.standard_error;
        EXPECT_EQ(std::ranges::count(refused.standard_error, '\n'), 1) << refused.standard_error;
    }
}

}  // namespace
}  // namespace vellumary::pack
