#pragma once

#include "pack/common/pack_error.hpp"

#include <locale.h>

#include <memory>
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

}  // namespace vellumary::pack
