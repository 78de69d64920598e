#include "pack/input_rules.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <string>

#include "package/package.hpp"
#include "pack/case_fold.hpp"
#include "pack/messages.hpp"
#include "pack/utf8.hpp"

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

PackResult<> check_one_file(const InputFile& file)
{
    if (file.size == 0)
        return refusal(file.path, messages::file_empty);
    if (file.size > max_entry_size)
        return refusal(file.path, messages::file_too_large);
    // Offset 0 and the largest payload size leave the path alone to decide,
    // the size having passed above.
    const ManifestEntry entry{file.path, {}, 0, file.size};
    if (!entry_is_valid(entry, std::numeric_limits<std::uint64_t>::max()))
        return refusal(file.path, messages::path_not_acceptable);
    if (holds_forbidden_character(file.path))
        return refusal(file.path, messages::name_character_forbidden);
    return {};
}

// Refuses two files, or a file and a folder, whose names Windows would take
// for one.
PackResult<> check_case_clashes(std::span<const InputFile> files)
{
    const CaseFolder case_folder = PACK_TRY(CaseFolder::create());

    std::map<std::u32string, std::string> folders;
    for (const InputFile& file : files) {
        for (std::size_t slash = file.path.find('/'); slash != std::string::npos; slash = file.path.find('/', slash + 1)) {
            std::string prefix = file.path.substr(0, slash);
            folders.try_emplace(case_folder.key(prefix), std::move(prefix));
        }
    }

    std::map<std::u32string, std::string_view> seen;
    for (const InputFile& file : files) {
        std::u32string key = case_folder.key(file.path);
        if (auto it = folders.find(key); it != folders.end())
            return refusal(file.path, std::string(messages::case_clash_with_folder) + " " + quoted_name(it->second));
        auto [it, inserted] = seen.try_emplace(std::move(key), file.path);
        if (!inserted)
            return refusal(file.path, std::string(messages::case_clash_with_file) + " " + quoted_name(it->second));
    }
    return {};
}

}  // namespace

PackResult<> check_input_files(std::span<const InputFile> files)
{
    for (const InputFile& file : files)
        PACK_CHECK(check_one_file(file));
    PACK_CHECK(check_case_clashes(files));
    if (std::ranges::none_of(files, [](const InputFile& file) { return file.path == INSTALLER_NAME; }))
        return refusal(INSTALLER_NAME, messages::installer_missing);
    return {};
}

}  // namespace vellumary::pack
