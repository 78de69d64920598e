// The order-file reader on any list text. Input: the package's file paths,
// one a line, then a NUL byte, then the list file's bytes. Property: the
// reader agrees with a model written from the list file's rules alone
// (UTF-16 is refused whole, a UTF-8 byte order mark is dropped, "\r\n" ends a line as "\n" does, blank lines are
// skipped, each path names one file once and every file is named), giving
// either the files in listed order, each with its own location and size, or
// a refusal naming what the model finds at fault first: the list file's line,
// or a file it leaves out.

#include "base/utf.hpp"
#include "fuzz_support.hpp"
#include "pack/input/stored_order.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace vellumary;

constexpr std::string_view list_name = "order.txt";

std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

// What the refusal the rules call for starts with (the line or file at
// fault, quoted), or the listed order.
struct Expected {
    std::optional<std::string> refusal;
    std::vector<std::string_view> order;
};

Expected model(const std::set<std::string_view>& files, std::string_view list)
{
    Expected expected;
    // UTF-16 (a byte order mark of it, or any NUL byte) is refused whole.
    if (list.starts_with("\xFF\xFE") || list.starts_with("\xFE\xFF") || list.find('\0') != std::string_view::npos) {
        expected.refusal = pack::refusal_text(list_name, "is UTF-16");
        return expected;
    }
    if (list.starts_with("\xEF\xBB\xBF"))
        list.remove_prefix(3);
    std::set<std::string_view> listed;
    const std::vector<std::string_view> lines = lines_of(list);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.find_first_not_of(" \t") == std::string_view::npos)
            continue;
        if (!is_valid_utf8(line) || !files.contains(line) || !listed.insert(line).second) {
            expected.refusal = pack::refusal_text(std::string(list_name) + ", line " + std::to_string(i + 1), "");
            return expected;
        }
        expected.order.push_back(line);
    }
    for (const std::string_view file : files) {  // bytewise order
        if (!listed.contains(file)) {
            expected.refusal = pack::refusal_text(file, "");
            return expected;
        }
    }
    return expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    if (split == std::string_view::npos)
        return -1;
    const std::string_view list = input.substr(split + 1);

    // A folder's paths are distinct and never empty; the scan gives them in any order.
    std::set<std::string_view> paths;
    for (const std::string_view path : lines_of(input.substr(0, split))) {
        if (!path.empty())
            paths.insert(path);
    }
    std::vector<pack::InputFile> files;
    for (const std::string_view path : paths)
        files.push_back(pack::InputFile{std::string(path), "location of " + std::string(path), path.size() + 1});
    std::vector<pack::InputFile> scanned = files;
    std::reverse(scanned.begin(), scanned.end());

    const Expected expected = model(paths, list);
    // The hints for lines that nearly name a file are made too, from the index.
    const auto index = pack::FolderIndex::create(files);
    FUZZ_REQUIRE(index.has_value(), "the folder index can be made");
    const pack::ListReading reading = pack::read_list(std::move(scanned), list, list_name, &*index);
    const auto refusal = pack::first_refusal(reading.problems);
    if (expected.refusal) {
        FUZZ_REQUIRE(!refusal, "the reader refuses what the rules refuse");
        FUZZ_REQUIRE(refusal.error().text().starts_with(*expected.refusal),
                     "the reader names the fault the rules name");
        return 0;
    }
    FUZZ_REQUIRE(refusal.has_value(), "the reader accepts what the rules accept");
    const std::vector<pack::InputFile>& ordered = reading.ordered;
    FUZZ_REQUIRE(ordered.size() == expected.order.size(), "every file comes out once");
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        const pack::InputFile& file = ordered[i];
        FUZZ_REQUIRE(file.path == expected.order[i], "files come out in listed order");
        FUZZ_REQUIRE(file.location == "location of " + file.path && file.size == file.path.size() + 1,
                     "each file keeps its own location and size");
    }

    const std::vector<pack::InputFile> defaulted = pack::default_order(files);
    FUZZ_REQUIRE(defaulted.size() == files.size(), "the default order keeps every file");
    return 0;
}
