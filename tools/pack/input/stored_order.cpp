#include "pack/input/stored_order.hpp"

#include "base/utf.hpp"
#include "pack/common/quoted_name.hpp"
#include "pack/input/accent_form.hpp"
#include "pack/input/case_fold.hpp"
#include "pack/input/input_rules.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vellumary::pack {
namespace {

bool is_blank(std::string_view line) noexcept
{
    return line.find_first_not_of(" \t") == std::string_view::npos;
}

// What a list line that names no file looks like when it nearly names one:
// the folder's files and folders by spelling and by letter-case key.
class NearMisses {
public:
    explicit NearMisses(std::span<const InputFile> files)
    {
        auto case_folder = CaseFolder::create();
        for (const InputFile& file : files) {
            files_.insert(file.path);
            accent_forms_.try_emplace(decomposed_accents(file.path), file.path);
            for (std::size_t slash = file.path.find('/'); slash != std::string::npos;
                 slash = file.path.find('/', slash + 1))
                folders_.insert(file.path.substr(0, slash));
        }
        // Without the locale there are no letter-case hints; the line is
        // refused all the same.
        if (!case_folder)
            return;
        for (const std::string_view path : files_)
            file_keys_.try_emplace(case_folder->key(path), path);
        for (const std::string& path : folders_)
            folder_keys_.try_emplace(case_folder->key(path), path);
        case_folder_.emplace(std::move(*case_folder));
    }

    // What line looks like, to follow "is not a file in the input folder",
    // or nothing when it is no near miss.
    [[nodiscard]] std::string hint(std::string_view line) const
    {
        const std::size_t start = line.find_first_not_of(" \t");
        if (start != std::string_view::npos && line[start] == '#')
            return "; the list file takes no comments: every line is a path";
        std::vector<std::string> causes;
        std::string path(line);
        // No name of the package ends in a space, and none holds a tab.
        if (const std::size_t end = path.find_last_not_of(" \t"); end + 1 != path.size()) {
            path.resize(end + 1);
            causes.push_back("it ends with spaces or tabs, which no name in the package ends with");
        }
        if (path.find('\\') != std::string::npos) {
            std::ranges::replace(path, '\\', '/');
            causes.push_back("it has Windows separators (backslashes), and the list file separates folders with \"/\"");
        }
        if (path.starts_with("./")) {
            while (path.starts_with("./"))
                path.erase(0, 2);
            causes.push_back("it starts with \"./\", and paths in the list file start at the input folder");
        }
        const bool trailing_slash = path.ends_with('/');
        while (path.ends_with('/'))
            path.pop_back();

        std::optional<std::string_view> write;
        if (const auto it = files_.find(path); it != files_.end()) {
            if (trailing_slash)
                causes.push_back("it ends with \"/\", and a file is no folder");
            write = *it;
        } else if (folders_.contains(path)) {
            causes.push_back(quoted_name(path) + " is a folder, and the list file names files only: list the files "
                                                 "in it instead");
        } else if (const auto file = accent_forms_.find(decomposed_accents(path)); file != accent_forms_.end()) {
            causes.push_back("its accented letters are written composed where the folder's name has them "
                             "decomposed, or the other way round (NFC against NFD, as macOS writes names): the two "
                             "look the same, but are different names");
            write = file->second;
        } else if (case_folder_) {
            const std::u32string key = case_folder_->key(path);
            if (const auto file = file_keys_.find(key); file != file_keys_.end()) {
                causes.push_back("its letter case differs from the file's in the folder");
                write = file->second;
            } else if (const auto folder = folder_keys_.find(key); folder != folder_keys_.end()) {
                causes.push_back(quoted_name(folder->second) +
                                 " is a folder (in another letter case), and the list file names files only: list "
                                 "the files in it instead");
            }
        }
        std::string text;
        for (const std::string& cause : causes)
            text += "; " + cause;
        if (write && !causes.empty())
            text += ": write " + quoted_name(*write);
        return text;
    }

private:
    std::set<std::string_view> files_;
    std::set<std::string, std::less<>> folders_;
    std::optional<CaseFolder> case_folder_;
    std::map<std::u32string, std::string_view> file_keys_;
    std::map<std::u32string, std::string_view> folder_keys_;
    std::map<std::string, std::string_view, std::less<>> accent_forms_;  // decomposed_accents of each file
};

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
                      std::span<const std::string> withheld)
{
    // UTF-16 (what Notepad's "Unicode" writes) would read as lines of
    // garbage, one refusal each: said once, as what it is. Text in UTF-8
    // holds no NUL byte, and UTF-16 holds one in every ASCII character.
    if (list_text.starts_with("\xFF\xFE") || list_text.starts_with("\xFE\xFF") ||
        list_text.find('\0') != std::string_view::npos) {
        ListReading reading;
        reading.problems.push_back(refused(list_name, "is UTF-16 text (what Notepad's \"Unicode\" encoding writes), "
                                                      "not UTF-8; save it as UTF-8"));
        return reading;
    }
    if (list_text.starts_with("\xEF\xBB\xBF"))
        list_text.remove_prefix(3);
    const auto line_subject = [&](std::size_t line_number) {
        return std::string(list_name) + ", line " + std::to_string(line_number);
    };
    const auto is_withheld = [&](std::string_view path) {
        return std::ranges::any_of(withheld, [&](std::string_view item) {
            return path == item || (path.starts_with(item) && path[item.size()] == '/');
        });
    };

    struct Place {
        std::optional<std::size_t> slot;  // stored position once listed
        std::size_t line = 0;             // where it was first listed
    };
    std::map<std::string_view, Place> place;  // path -> where it goes
    for (const InputFile& file : files)
        place.emplace(file.path, Place{});

    ListReading reading;
    std::optional<NearMisses> near_misses;  // made at the first line that names no file
    std::size_t listed = 0;
    std::size_t line_number = 0;
    while (!list_text.empty()) {
        ++line_number;
        const std::size_t end = list_text.find('\n');
        std::string_view line = list_text.substr(0, end);
        list_text.remove_prefix(end == std::string_view::npos ? list_text.size() : end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (is_blank(line))
            continue;
        if (!is_valid_utf8(line)) {
            reading.problems.push_back(refused(line_subject(line_number), "is not valid UTF-8"));
            continue;
        }

        auto it = place.find(line);
        if (it == place.end()) {
            // An item refused by the walk is refused once, there.
            if (is_withheld(line))
                continue;
            if (!near_misses)
                near_misses.emplace(files);
            reading.problems.push_back(refused(line_subject(line_number),
                                               quoted_name(line) +
                                                   " is named by the list file but is not a file in the input folder" +
                                                   near_misses->hint(line)));
            continue;
        }
        if (it->second.slot) {
            reading.problems.push_back(refused(line_subject(line_number),
                                               quoted_name(line) + " is named twice by the list file, first on line " +
                                                   std::to_string(it->second.line)));
            continue;
        }
        it->second = Place{listed++, line_number};
        reading.named.emplace(line);
    }

    // The map is in bytewise order, so files left out are reported in that order.
    for (const auto& [path, where] : place) {
        if (!where.slot)
            reading.problems.push_back(refused(path, "is in the input folder but the list file does not name it"));
    }
    if (!reading.problems.empty())
        return reading;
    // The map's keys view the paths in files: take every slot before moving.
    std::vector<std::size_t> slots;
    slots.reserve(files.size());
    for (const InputFile& file : files)
        slots.push_back(*place.at(file.path).slot);
    place.clear();
    reading.ordered.resize(files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        reading.ordered[slots[i]] = std::move(files[i]);
    return reading;
}

Result<std::vector<InputFile>> listed_order(std::vector<InputFile> files, std::string_view list_text,
                                            std::string_view list_name)
{
    ListReading reading = read_list(std::move(files), list_text, list_name);
    VELLUMARY_CHECK(first_refusal(reading.problems));
    return std::move(reading.ordered);
}

}  // namespace vellumary::pack
