#pragma once

#include "pack/common/pack_error.hpp"
#include "pack/input/input_folder.hpp"

#include <locale.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace vellumary::pack {

// Decides which paths Windows would take for the same name. The cache lives
// on a case-insensitive file system, so two package paths whose keys are equal
// would land in one file.
//
// The key maps every character to its simple upper case and then that to its
// simple lower case, using the Unicode tables of glibc's built-in C.UTF-8
// locale (never the caller's locale, so the verdict does not depend on the
// environment of the build). NTFS compares names through an upper-case table,
// so upper-casing first catches pairs that only meet in upper case (final and
// medial sigma, long s and s); lowering afterwards also catches pairs that only
// meet in lower case (the Kelvin sign and k). Flagging a pair that Windows
// would keep apart only makes the build ask for a rename; missing a pair would
// break the installation, so the key errs on the side of equal.
class CaseFolder {
public:
    // Opens the C.UTF-8 locale. Fails when the C library does not have it.
    [[nodiscard]] static Result<CaseFolder> create();

    // The comparison key of a well-formed UTF-8 text.
    [[nodiscard]] std::u32string key(std::string_view utf8) const;

private:
    struct LocaleDeleter {
        void operator()(locale_t locale) const noexcept { ::freelocale(locale); }
    };
    using UniqueLocale = std::unique_ptr<std::remove_pointer_t<locale_t>, LocaleDeleter>;

    explicit CaseFolder(UniqueLocale locale) noexcept : locale_(std::move(locale)) {}

    UniqueLocale locale_;
};

// The files of a package folder and the folders they make, found the ways
// the rules of names look for them: as spelled, by CaseFolder's key (what
// Windows takes for one name) and by decomposed_accents (what looks like one
// name). Made once for all of those rules; it views the paths of files,
// which must outlive it unchanged.
struct FolderIndex {
    // What one key stands for, each as first met in the order of files
    // (every folder of a file before the file); empty when there is none.
    struct Names {
        std::string_view file;
        std::string_view folder;
        std::string_view first;  // of either: the one a folder on Windows would hold
    };

    // Fails when CaseFolder cannot be made.
    [[nodiscard]] static Result<FolderIndex> create(std::span<const InputFile> files);

    // What path's key stands for; nothing when no file or folder has it.
    [[nodiscard]] const Names* find(std::string_view path) const;

    std::span<const InputFile> files;
    CaseFolder case_folder;
    // Every file and folder by key. A folder's entries sort together in order
    // of their names' keys.
    std::map<std::u32string, Names> by_key = {};
    std::set<std::string_view> spelled_files = {};
    std::set<std::string_view> spelled_folders = {};
    // decomposed_accents of a file's path -> the first file with it.
    std::map<std::string, std::string_view, std::less<>> accent_forms = {};
};

}  // namespace vellumary::pack
