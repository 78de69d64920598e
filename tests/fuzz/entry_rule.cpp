// The entry rule, the visit order and the path rules on a manifest of any
// text. Input: a first line with the payload size, then one entry a line:
// "<offset> <size> <path>" (a number that does not read is 0). Properties:
// the visit order is the stable sort by offset; an entry the rule accepts has
// its range inside the payload, joins to a path below the cache root whose
// every piece Windows keeps as written (no "." or "..", no trailing dot or
// space, no colon), whose parents lead back to the root and whose temporary
// lies beside it; the first device piece of every path is the one a model of
// the device names, written apart from the rule, finds, and a path with one
// is refused; and the build step refuses no accepted path for itself (a
// device name above all).

#include "base/utf.hpp"
#include "cache/path_rules.hpp"
#include "fuzz_support.hpp"
#include "pack/input/input_rules.hpp"
#include "package/package.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace vellumary;

std::uint64_t number(std::string_view& line)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value);
    if (error != std::errc{})
        value = 0;
    line.remove_prefix(static_cast<std::size_t>(end - line.data()));
    if (line.starts_with(' '))
        line.remove_prefix(1);
    return value;
}

std::wstring widen(std::string_view utf8)
{
    const std::u16string units = utf8_to_utf16(utf8);
    return {units.begin(), units.end()};
}

// Characters the build step refuses in a name before it looks for devices.
bool holds_forbidden_character(std::string_view path)
{
    return std::ranges::any_of(path, [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || std::string_view("<>:\"|?*\\").find(c) != std::string_view::npos;
    });
}

// The build step, given an accepted path it would read off a disk (a
// well-formed name without the characters it refuses first), refuses none
// for itself, for a device name above all. Each path alone: two paths may
// still clash in letter case.
void check_build_step_agrees(const std::vector<std::string_view>& accepted)
{
    for (const std::string_view path : accepted) {
        if (!is_valid_utf8(path) || holds_forbidden_character(path))
            continue;
        const std::vector<pack::InputFile> file{pack::InputFile{std::string(path), {}, 1}};
        FUZZ_REQUIRE(pack::input_file_problems(file).empty(),
                     "the build step refuses no accepted path for itself, a device name above all");
    }
}

bool same_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    return std::ranges::equal(a, b, {}, upper, upper);
}

// The names Windows reserves for devices, spelt out: a piece is one when it
// starts with a name in any ASCII letter case and what follows is nothing, or
// spaces and then nothing or a dot and anything at all.
bool model_is_device(std::string_view piece)
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all{"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
        for (const std::string stem : {"COM", "LPT"}) {
            for (const std::string number :
                 {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"})
                all.push_back(stem + number);
        }
        return all;
    }();
    return std::ranges::any_of(names, [&](const std::string& name) {
        if (piece.size() < name.size() || !same_ignoring_ascii_case(piece.substr(0, name.size()), name))
            return false;
        const std::string_view rest = piece.substr(name.size());
        const std::size_t after_spaces = rest.find_first_not_of(' ');
        return after_spaces == std::string_view::npos || rest[after_spaces] == '.';
    });
}

// The first "/"-separated piece the model takes for a device, or empty.
std::string_view model_device_piece(std::string_view path)
{
    for (;;) {
        const std::size_t slash = path.find('/');
        const std::string_view piece = path.substr(0, slash);
        if (model_is_device(piece))
            return piece;
        if (slash == std::string_view::npos)
            return {};
        path.remove_prefix(slash + 1);
    }
}

// The pieces of a path below root, split at either slash.
std::vector<std::wstring_view> pieces_below(std::wstring_view path, std::size_t root_length)
{
    std::vector<std::wstring_view> pieces;
    std::wstring_view rest = path.substr(root_length);
    for (;;) {
        const std::size_t end = rest.find_first_of(L"\\/");
        pieces.push_back(rest.substr(0, end));
        if (end == std::wstring_view::npos)
            return pieces;
        rest.remove_prefix(end + 1);
    }
}

void check_accepted_path(std::string_view path, const std::wstring& root)
{
    const std::wstring joined = join_path(root, widen(path));
    FUZZ_REQUIRE(joined.size() > root.size() + 1 && joined.starts_with(root) && joined[root.size()] == L'\\',
                 "an accepted path joins below the cache root");
    const std::vector<std::wstring_view> pieces = pieces_below(joined, root.size() + 1);
    for (const std::wstring_view piece : pieces) {
        FUZZ_REQUIRE(!piece.empty(), "no piece is empty");
        FUZZ_REQUIRE(piece != L"." && piece != L"..", "no piece climbs or stays");
        FUZZ_REQUIRE(piece.back() != L'.' && piece.back() != L' ', "Windows keeps every piece as written");
        FUZZ_REQUIRE(piece.find(L':') == std::wstring_view::npos, "no piece names a drive or a stream");
    }

    // The link check walks the parents up to the root.
    std::wstring parent = joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        FUZZ_REQUIRE(parent.size() > root.size(), "every parent below the root is longer than it");
        const auto up = parent_path(parent);
        FUZZ_REQUIRE(up.has_value(), "a path below the root has a parent");
        parent = *up;
    }
    FUZZ_REQUIRE(parent == root, "the parents of an accepted path lead back to the root");

    const std::wstring temporary = temporary_path(joined, 4242);
    FUZZ_REQUIRE(temporary != joined, "the temporary is another name");
    FUZZ_REQUIRE(parent_path(temporary) == parent_path(joined), "the temporary lies beside its file");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> lines;
    for (std::size_t end; (end = text.find('\n')) != std::string_view::npos;) {
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    lines.push_back(text);
    if (lines.size() > 64)
        return -1;  // a manifest's rules are per entry; longer ones add nothing

    std::string_view first = lines.front();
    const std::uint64_t payload_size = number(first);
    std::vector<ManifestEntry> manifest;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        const std::uint64_t offset = number(line);
        const std::uint64_t entry_size = number(line);
        manifest.push_back(ManifestEntry{line, "digest", offset, entry_size});
    }

    const std::vector<const ManifestEntry*> order = visit_order(manifest);
    FUZZ_REQUIRE(order.size() == manifest.size(), "the visit order visits every entry");
    for (std::size_t i = 0; i < order.size(); ++i) {
        FUZZ_REQUIRE(order[i] >= manifest.data() && order[i] < manifest.data() + manifest.size(),
                     "the visit order points into the manifest");
        if (i > 0) {
            FUZZ_REQUIRE(order[i - 1]->offset <= order[i]->offset, "the visit order rises by offset");
            if (order[i - 1]->offset == order[i]->offset)
                FUZZ_REQUIRE(order[i - 1] < order[i], "entries of one group keep their stored order");
            else
                FUZZ_REQUIRE(order[i - 1] != order[i], "no entry is visited twice");
        }
    }

    const std::wstring root = join_path(join_path(L"C:\\Users\\fuzz\\AppData\\Local", CACHE_SUBPATH),
                                        L"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    bool all_valid = true;
    std::vector<std::string_view> accepted;
    for (const ManifestEntry& entry : manifest) {
        const std::string_view device = model_device_piece(entry.path);
        const std::string_view found = device_piece(entry.path);
        FUZZ_REQUIRE(found == device, "the rule finds the piece the model takes for a device");
        FUZZ_REQUIRE(found.empty() || found.data() == device.data(), "the rule names the first device piece");
        if (!device.empty())
            FUZZ_REQUIRE(!entry_is_valid(entry, payload_size), "a path with a device piece is refused");
        if (!entry_is_valid(entry, payload_size)) {
            all_valid = false;
            continue;
        }
        FUZZ_REQUIRE(entry.size >= 1 && entry.size <= max_entry_size, "an accepted size is 1 byte to 32 MiB");
        FUZZ_REQUIRE(entry.offset <= payload_size && entry.size <= payload_size - entry.offset,
                     "an accepted range lies inside the payload");
        check_accepted_path(entry.path, root);
        accepted.push_back(entry.path);
    }
    check_build_step_agrees(accepted);
    const EmbeddedPackage package{{}, {}, payload_size, {}, {}, {}, manifest};
    FUZZ_REQUIRE(manifest_is_valid(package) == all_valid, "a manifest is valid when every entry is");
    return 0;
}
