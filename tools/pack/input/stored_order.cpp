#include "pack/input/stored_order.hpp"

#include "base/utf.hpp"
#include "pack/common/packed_package.hpp"
#include "pack/common/quoted_name.hpp"
#include "pack/input/accent_form.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vellumary::pack {
namespace {

// UTF-16 (what Notepad's "Unicode" writes) would read as lines of garbage,
// one refusal each: it is said once, as what it is. Text in UTF-8 holds no
// NUL byte, and UTF-16 holds one in every ASCII character.
bool is_utf16(std::string_view text) noexcept
{
    return text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF") || text.find('\0') != std::string_view::npos;
}

// The next line of text, taken off it, without its "\n" or "\r\n".
std::string_view take_line(std::string_view& text) noexcept
{
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    return line;
}

// A list line that names no file, seen as a near miss. Each function below
// says one cause, a clause to follow "is not a file in the input folder".
// The first ones mend path as if the cause were not there; the others say
// what the mended path names, and the file the line meant, if any.
using Cause = std::optional<std::string>;

Cause ends_in_blanks(std::string& path)
{
    // No name of the package ends in a space, and none holds a tab.
    const std::size_t end = path.find_last_not_of(" \t");
    if (end + 1 == path.size())
        return std::nullopt;
    path.resize(end + 1);
    return "it ends with spaces or tabs, which no name in the package ends with";
}

Cause has_backslashes(std::string& path)
{
    if (path.find('\\') == std::string::npos)
        return std::nullopt;
    std::ranges::replace(path, '\\', '/');
    return "it has Windows separators (backslashes), and the list file separates folders with \"/\"";
}

Cause starts_with_dot_slash(std::string& path)
{
    if (!path.starts_with("./"))
        return std::nullopt;
    while (path.starts_with("./"))
        path.erase(0, 2);
    return "it starts with \"./\", and paths in the list file start at the input folder";
}

// A folder's slash after a name is dropped; it is a cause only after a file.
Cause ends_with_slash(std::string& path, const FolderIndex& index)
{
    const bool slash = path.ends_with('/');
    while (path.ends_with('/'))
        path.pop_back();
    if (!slash || !index.spelled_files.contains(path))
        return std::nullopt;
    return "it ends with \"/\", and a file is no folder";
}

struct Meant {
    Cause cause;
    std::optional<std::string_view> file = std::nullopt;
};

std::optional<Meant> a_file(const FolderIndex& index, std::string_view path)
{
    if (!index.spelled_files.contains(path))
        return std::nullopt;
    return Meant{std::nullopt, path};
}

std::optional<Meant> a_folder(const FolderIndex& index, std::string_view path)
{
    if (!index.spelled_folders.contains(path))
        return std::nullopt;
    return Meant{quoted_name(path) + " is a folder, and the list file names files only: list the files in it instead"};
}

std::optional<Meant> a_file_with_accents_written_otherwise(const FolderIndex& index, std::string_view path)
{
    const auto file = index.accent_forms.find(decomposed_accents(path));
    if (file == index.accent_forms.end())
        return std::nullopt;
    return Meant{"its accented letters are written composed where the folder's name has them decomposed, or the "
                 "other way round (NFC against NFD, as macOS writes names): the two look the same, but are "
                 "different names",
                 file->second};
}

std::optional<Meant> a_file_in_another_case(const FolderIndex& index, std::string_view path)
{
    const FolderIndex::Names* names = index.find(path);
    if (names == nullptr || names->file.empty())
        return std::nullopt;
    return Meant{"its letter case differs from the file's in the folder", names->file};
}

std::optional<Meant> a_folder_in_another_case(const FolderIndex& index, std::string_view path)
{
    const FolderIndex::Names* names = index.find(path);
    if (names == nullptr || names->folder.empty())
        return std::nullopt;
    return Meant{quoted_name(names->folder) + " is a folder (in another letter case), and the list file names files "
                                              "only: list the files in it instead"};
}

// What line looks like, to follow "is not a file in the input folder", or
// nothing when it is no near miss. Without an index, only what the line
// shows by itself.
std::string near_miss_hint(const FolderIndex* index, std::string_view line)
{
    const std::size_t start = line.find_first_not_of(" \t");
    if (start != std::string_view::npos && line[start] == '#')
        return "; the list file takes no comments: every line is a path";
    std::string path(line);
    std::vector<Cause> causes{ends_in_blanks(path), has_backslashes(path), starts_with_dot_slash(path)};
    std::optional<Meant> meant;
    if (index != nullptr) {
        causes.push_back(ends_with_slash(path, *index));
        for (const auto look : {a_file, a_folder, a_file_with_accents_written_otherwise, a_file_in_another_case,
                                a_folder_in_another_case}) {
            if (!meant)
                meant = look(*index, path);
        }
    }
    if (meant)
        causes.push_back(std::move(meant->cause));
    std::string text;
    for (const Cause& cause : causes)
        text += cause ? "; " + *cause : "";
    if (text.empty() || !meant || !meant->file)
        return text;
    return text + ": write " + quoted_name(*meant->file);
}

struct Place {
    std::size_t file;      // its index in files
    std::size_t line = 0;  // the line that lists it; 0 until one does
};

bool is_withheld(std::string_view path, std::span<const std::string> withheld)
{
    return std::ranges::any_of(withheld, [&](std::string_view item) {
        return path == item || (path.starts_with(item) && path[item.size()] == '/');
    });
}

// Why a list line that is not blank and gives no file its slot is refused:
// place is the file's it names, if any. An item the walk refused (one of
// withheld, or below one) is refused once, there, and not here.
std::optional<std::string> line_fault(std::string_view line, const Place* place, const FolderIndex* index,
                                      std::span<const std::string> withheld)
{
    if (!is_valid_utf8(line))
        return "is not valid UTF-8";
    if (place != nullptr)  // listed before
        return quoted_name(line) + " is named twice by the list file, first on line " + std::to_string(place->line);
    if (is_withheld(line, withheld))
        return std::nullopt;
    return quoted_name(line) + " is named by the list file but is not a file in the input folder" +
           near_miss_hint(index, line);
}

}  // namespace

std::vector<InputFile> default_order(std::vector<InputFile> files)
{
    std::ranges::sort(files, [](const InputFile& a, const InputFile& b) {
        const bool a_first = a.path == INSTALLER_NAME;
        const bool b_first = b.path == INSTALLER_NAME;
        if (a_first != b_first)
            return a_first;
        return a.path < b.path;
    });
    return files;
}

ListReading read_list(std::vector<InputFile> files, std::string_view list_text, std::string_view list_name,
                      const FolderIndex* index, std::span<const std::string> withheld)
{
    ListReading reading;
    if (is_utf16(list_text)) {
        reading.problems.push_back(refused(list_name, "is UTF-16 text (what Notepad's \"Unicode\" encoding writes), "
                                                      "not UTF-8; save it as UTF-8"));
        return reading;
    }
    if (list_text.starts_with("\xEF\xBB\xBF"))
        list_text.remove_prefix(3);
    std::map<std::string_view, Place> places;  // path -> its file
    for (std::size_t i = 0; i < files.size(); ++i)
        places.emplace(files[i].path, Place{i});
    std::vector<std::size_t> listed;  // files, in listed order
    for (std::size_t number = 1; !list_text.empty(); ++number) {
        const std::string_view line = take_line(list_text);
        if (line.find_first_not_of(" \t") == std::string_view::npos)
            continue;
        const auto it = places.find(line);
        if (it != places.end() && it->second.line == 0 && is_valid_utf8(line)) {
            it->second.line = number;
            listed.push_back(it->second.file);
            reading.named.emplace(line);
        } else if (auto fault = line_fault(line, it == places.end() ? nullptr : &it->second, index, withheld)) {
            reading.problems.push_back(refused(std::string(list_name) + ", line " + std::to_string(number), *fault));
        }
    }
    // The map is in bytewise order, so files left out are reported in that order.
    for (const auto& [path, place] : places) {
        if (place.line == 0)
            reading.problems.push_back(refused(path, "is in the input folder but the list file does not name it"));
    }
    if (reading.problems.empty()) {
        for (const std::size_t file : listed)  // places views their paths: it is not read again
            reading.ordered.push_back(std::move(files[file]));
    }
    return reading;
}

}  // namespace vellumary::pack
