#include "pack/input/stored_order.hpp"

#include "base/utf.hpp"
#include "pack/common/quoted_name.hpp"
#include "pack/input/input_rules.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>

namespace vellumary::pack {
namespace {

bool is_blank(std::string_view line) noexcept
{
    return line.find_first_not_of(" \t") == std::string_view::npos;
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
                      std::span<const std::string> withheld)
{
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
            reading.problems.push_back(
                refused(line_subject(line_number),
                        quoted_name(line) + " is named by the list file but is not a file in the input folder"));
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
