/*
 * Indexes a folder's files, and the folders their paths imply, so that rules about names can look
 * them up by spelling, by case-folded key or by accent form. CaseFolder makes the keys, and create
 * fills all the tables in one pass over the files.
 */
#include "pack/input/folder_index.hpp"

#include "base/utf.hpp"
#include "pack/input/accent_form.hpp"

#include <wctype.h>

#include <utility>

namespace vellumary::pack {

Result<CaseFolder> CaseFolder::create()
{
    locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr))
        return fail("the C.UTF-8 locale is not available; it is needed to compare names without letter case");
    return CaseFolder(UniqueLocale(locale));
}

std::u32string CaseFolder::key(std::string_view utf8) const
{
    std::u32string code_points = decode_utf8(utf8);
    for (char32_t& c : code_points) {
        if (c < 0x80) {
            if (c >= U'A' && c <= U'Z')
                c = c - U'A' + U'a';
            continue;
        }
        // wchar_t holds a whole code point on this host (32 bits).
        const wint_t upper = ::towupper_l(static_cast<wint_t>(c), locale_.get());
        // The Kelvin sign (U+212A) has no other upper case, so it is this second step that takes
        // it to k.
        c = static_cast<char32_t>(::towlower_l(upper, locale_.get()));
    }
    return code_points;
}

Result<FolderIndex> FolderIndex::create(std::span<const InputFile> files)
{
    auto case_folder = CaseFolder::create();
    VELLUMARY_CHECK(case_folder);
    FolderIndex index{.files = files, .case_folder = std::move(*case_folder)};
    // path under its key as a file or as a folder, unless one came first.
    const auto add = [&](std::string_view path, bool is_folder) {
        // For the files "A/x" and "a", folder "A" and file "a" share the key "a": folder and first
        // are "A", file is "a".
        Names& names = index.by_key[index.case_folder.key(path)];
        if (names.first.empty())
            names.first = path;
        if (std::string_view& kind = is_folder ? names.folder : names.file; kind.empty())
            kind = path;
    };
    for (const InputFile& file : files) {
        const std::string_view path = file.path;
        // "a/b/c.txt" yields "a", then "a/b"; a folder spelling already seen is not added again.
        for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
            if (const std::string_view folder = path.substr(0, slash); index.spelled_folders.insert(folder).second)
                add(folder, true);
        }
        add(path, false);
        index.spelled_files.insert(path);
        // Keeps the earlier path when two files have the same accent form.
        index.accent_forms.try_emplace(decomposed_accents(path), path);
    }
    return index;
}

const FolderIndex::Names* FolderIndex::find(std::string_view path) const
{
    const auto it = by_key.find(case_folder.key(path));
    return it == by_key.end() ? nullptr : &it->second;
}

}  // namespace vellumary::pack
