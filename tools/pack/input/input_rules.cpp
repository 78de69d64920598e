#include "pack/input/input_rules.hpp"

#include "base/utf.hpp"
#include "cache/path_rules.hpp"
#include "pack/common/quoted_name.hpp"
#include "pack/input/short_name.hpp"
#include "package/package.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vellumary::pack {
namespace {

// Characters that no Windows file name may hold, whatever the path form.
// The colon and the backslash are also here although the entry rule refuses
// them first.
bool holds_forbidden_character(std::string_view path) noexcept
{
    return std::ranges::any_of(path, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || std::string_view("<>:\"|?*\\").find(c) != std::string_view::npos;
    });
}

// The first rule the file breaks, if any.
std::optional<InputProblem> one_file_problem(const InputFile& file)
{
    if (file.size == 0)
        return refused(file.path, "the file is empty; a package cannot hold a file of length 0");
    if (file.size > max_entry_size)
        return refused(file.path, "the file is larger than 33554432 bytes (32 MiB)");
    // The entry rule's parts one by one, each with its own text; the size
    // has passed above.
    if (!path_shape_is_valid(file.path))
        return refused(file.path, "the path is not acceptable in the cache (a piece that ends in '.' or ' ', a "
                                  "colon or a backslash)");
    if (holds_forbidden_character(file.path))
        return refused(file.path, "the name holds a character that Windows does not allow in file names (< > \" | "
                                  "? * or a control character)");
    if (const std::string_view device = device_piece(file.path); !device.empty())
        return refused(file.path,
                       quoted_name(device) +
                           " is a device name on Windows (CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, COM or LPT with a "
                           "superscript digit, CONIN$, CONOUT$, in any letter case, alone or before an extension): "
                           "Windows would open the device, never a file, so no installation could complete");
    return std::nullopt;
}

// Two files, or a file and a folder, whose names Windows would take for one:
// each file named once, with the other name met first.
InputProblems case_clashes(const FolderIndex& index)
{
    InputProblems problems;
    for (const InputFile& file : index.files) {
        const FolderIndex::Names& names = *index.find(file.path);
        if (!names.folder.empty())
            problems.push_back(refused(file.path, "would share its name with the folder " + quoted_name(names.folder)));
        else if (names.file != file.path)
            problems.push_back(
                refused(file.path, "differs only in letter case from the file " + quoted_name(names.file)));
    }
    return problems;
}

std::string_view last_piece(std::string_view path) noexcept
{
    return path.substr(path.rfind('/') + 1);
}

// Entries whose name Windows may give as its 8.3 short name to another entry
// of the same folder, each with that entry, in bytewise order of path.
std::vector<std::pair<std::string_view, std::string_view>> short_name_aliases(const FolderIndex& index)
{
    // Each folder's key -> its entries, in order of their names' keys.
    std::map<std::u32string_view, std::vector<std::string_view>> folders;
    for (const auto& [key, names] : index.by_key) {
        const std::size_t slash = key.rfind(U'/');
        folders[std::u32string_view(key).substr(0, slash == std::u32string::npos ? 0 : slash)].push_back(names.first);
    }
    std::vector<std::pair<std::string_view, std::string_view>> aliases;  // short name, long name
    for (const auto& [parent, entries] : folders) {
        for (const std::string_view path : entries) {
            // Only a name with a "~" can be a short name Windows makes.
            if (last_piece(path).find('~') == std::string_view::npos)
                continue;
            const auto other = std::ranges::find_if(entries, [&](std::string_view entry) {
                return entry != path && could_be_short_name(index.case_folder, last_piece(path), last_piece(entry));
            });
            if (other != entries.end())
                aliases.emplace_back(path, *other);
        }
    }
    std::ranges::sort(aliases);
    return aliases;
}

}  // namespace

std::size_t typical_cache_path_length(std::string_view path)
{
    constexpr std::string_view local_app_data = "C:\\Users\\a-twenty-letter-name\\AppData\\Local";
    // The cache's sub-path between two backslashes, as the cache joins it.
    constexpr std::size_t below_length = 1 + CACHE_SUBPATH.size() + 1;
    constexpr std::size_t package_id_length = 64;
    static_assert(local_app_data.size() == 43 && below_length == 21);
    std::size_t units = 0;
    for (const char32_t c : decode_utf8(path))
        units += c > 0xFFFF ? 2 : 1;
    return local_app_data.size() + below_length + package_id_length + 1 + units;
}

InputProblems input_file_problems(std::span<const InputFile> files)
{
    InputProblems problems;
    for (const InputFile& file : files) {
        if (auto problem = one_file_problem(file))
            problems.push_back(std::move(*problem));
    }
    return problems;
}

InputProblems name_clashes(const FolderIndex& index)
{
    InputProblems problems = case_clashes(index);
    for (const auto& [alias, path] : short_name_aliases(index))
        problems.push_back(refused(alias, "could be the 8.3 short name that Windows gives " + quoted_name(path) +
                                              " on a volume that makes short names (often the system drive): "
                                              "written first, that entry may get this name, and then both names "
                                              "open one file; rename one of them"));
    return problems;
}

std::optional<InputProblem> installer_problem(std::span<const InputFile> files)
{
    if (std::ranges::any_of(files, [](const InputFile& file) { return file.path == INSTALLER_NAME; }))
        return std::nullopt;
    return refused(INSTALLER_NAME, "is missing at the top of the input folder");
}

}  // namespace vellumary::pack
