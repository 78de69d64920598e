#include "pack/input/stored_order.hpp"

#include "base/utf.hpp"
#include "pack/common/messages.hpp"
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

Result<std::vector<InputFile>> listed_order(std::vector<InputFile> files, std::string_view list_text,
                                            std::string_view list_name)
{
    if (list_text.starts_with("\xEF\xBB\xBF"))
        list_text.remove_prefix(3);

    std::map<std::string_view, std::optional<std::size_t>> place;  // path -> stored position once listed
    for (const InputFile& file : files)
        place.emplace(file.path, std::nullopt);

    std::vector<InputFile> ordered;
    ordered.reserve(files.size());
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
        if (!is_valid_utf8(line))
            return refusal(std::string(list_name) + std::string(messages::list_line_suffix) +
                               std::to_string(line_number),
                           messages::list_line_not_utf8);

        auto it = place.find(line);
        if (it == place.end())
            return refusal(line, messages::list_names_absent_file);
        if (it->second)
            return refusal(line, messages::list_names_file_twice);
        it->second = ordered.size();
        ordered.push_back(InputFile{});
    }

    // The map is in bytewise order, so the first file left out in that order
    // is the one reported.
    for (const auto& [path, slot] : place) {
        if (!slot)
            return refusal(path, messages::list_omits_file);
    }
    // The map's keys view the paths in files: take every slot before moving.
    std::vector<std::size_t> slots;
    slots.reserve(files.size());
    for (const InputFile& file : files)
        slots.push_back(*place.at(file.path));
    place.clear();
    for (std::size_t i = 0; i < files.size(); ++i)
        ordered[slots[i]] = std::move(files[i]);
    return ordered;
}

}  // namespace vellumary::pack
