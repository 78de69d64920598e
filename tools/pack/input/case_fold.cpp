/*
 * Builds keys under which names differing only in letter case are equal: create opens a fixed
 * locale, and key folds each decoded character through it.
 */
#include "pack/input/case_fold.hpp"

#include "base/utf.hpp"

#include <wctype.h>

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
        // Long s (U+017F) goes to S and then to s, the same value the ASCII branch gives for S.
        c = static_cast<char32_t>(::towlower_l(upper, locale_.get()));
    }
    return code_points;
}

}  // namespace vellumary::pack
