/*
 * Rewrites composed accented letters as a letter and its accent, so that two spellings of a name
 * can be matched, and tells whether a name already holds a combining accent. Both functions take
 * characters from the front of the text with decode_one_utf8, then drop the bytes it used. The
 * letters to split are looked up in one flat string of three-character rows. Nothing is kept
 * between calls.
 */
#include "pack/input/accent_form.hpp"

#include "base/utf.hpp"

#include <optional>

namespace vellumary::pack {
namespace {

// Each accented letter of U+00C0 to U+017F, then its letter (ASCII) and its
// accent, three characters a row (Unicode's canonical decompositions).
// clang-format off
constexpr std::u32string_view decompositions =
    U"\u00C0A\u0300\u00C1A\u0301\u00C2A\u0302\u00C3A\u0303\u00C4A\u0308\u00C5A\u030A\u00C7C\u0327\u00C8E\u0300"
    U"\u00C9E\u0301\u00CAE\u0302\u00CBE\u0308\u00CCI\u0300\u00CDI\u0301\u00CEI\u0302\u00CFI\u0308\u00D1N\u0303"
    U"\u00D2O\u0300\u00D3O\u0301\u00D4O\u0302\u00D5O\u0303\u00D6O\u0308\u00D9U\u0300\u00DAU\u0301\u00DBU\u0302"
    U"\u00DCU\u0308\u00DDY\u0301\u00E0a\u0300\u00E1a\u0301\u00E2a\u0302\u00E3a\u0303\u00E4a\u0308\u00E5a\u030A"
    U"\u00E7c\u0327\u00E8e\u0300\u00E9e\u0301\u00EAe\u0302\u00EBe\u0308\u00ECi\u0300\u00EDi\u0301\u00EEi\u0302"
    U"\u00EFi\u0308\u00F1n\u0303\u00F2o\u0300\u00F3o\u0301\u00F4o\u0302\u00F5o\u0303\u00F6o\u0308\u00F9u\u0300"
    U"\u00FAu\u0301\u00FBu\u0302\u00FCu\u0308\u00FDy\u0301\u00FFy\u0308\u0100A\u0304\u0101a\u0304\u0102A\u0306"
    U"\u0103a\u0306\u0104A\u0328\u0105a\u0328\u0106C\u0301\u0107c\u0301\u0108C\u0302\u0109c\u0302\u010AC\u0307"
    U"\u010Bc\u0307\u010CC\u030C\u010Dc\u030C\u010ED\u030C\u010Fd\u030C\u0112E\u0304\u0113e\u0304\u0114E\u0306"
    U"\u0115e\u0306\u0116E\u0307\u0117e\u0307\u0118E\u0328\u0119e\u0328\u011AE\u030C\u011Be\u030C\u011CG\u0302"
    U"\u011Dg\u0302\u011EG\u0306\u011Fg\u0306\u0120G\u0307\u0121g\u0307\u0122G\u0327\u0123g\u0327\u0124H\u0302"
    U"\u0125h\u0302\u0128I\u0303\u0129i\u0303\u012AI\u0304\u012Bi\u0304\u012CI\u0306\u012Di\u0306\u012EI\u0328"
    U"\u012Fi\u0328\u0130I\u0307\u0134J\u0302\u0135j\u0302\u0136K\u0327\u0137k\u0327\u0139L\u0301\u013Al\u0301"
    U"\u013BL\u0327\u013Cl\u0327\u013DL\u030C\u013El\u030C\u0143N\u0301\u0144n\u0301\u0145N\u0327\u0146n\u0327"
    U"\u0147N\u030C\u0148n\u030C\u014CO\u0304\u014Do\u0304\u014EO\u0306\u014Fo\u0306\u0150O\u030B\u0151o\u030B"
    U"\u0154R\u0301\u0155r\u0301\u0156R\u0327\u0157r\u0327\u0158R\u030C\u0159r\u030C\u015AS\u0301\u015Bs\u0301"
    U"\u015CS\u0302\u015Ds\u0302\u015ES\u0327\u015Fs\u0327\u0160S\u030C\u0161s\u030C\u0162T\u0327\u0163t\u0327"
    U"\u0164T\u030C\u0165t\u030C\u0168U\u0303\u0169u\u0303\u016AU\u0304\u016Bu\u0304\u016CU\u0306\u016Du\u0306"
    U"\u016EU\u030A\u016Fu\u030A\u0170U\u030B\u0171u\u030B\u0172U\u0328\u0173u\u0328\u0174W\u0302\u0175w\u0302"
    U"\u0176Y\u0302\u0177y\u0302\u0178Y\u0308\u0179Z\u0301\u017Az\u0301\u017BZ\u0307\u017Cz\u0307\u017DZ\u030C"
    U"\u017Ez\u030C";
// clang-format on

bool is_combining_accent(char32_t c) noexcept
{
    return c >= U'\u0300' && c <= U'\u036F';
}

}  // namespace

bool has_combining_accent(std::string_view utf8)
{
    // Ends at the first accent found, or where decoding gives no character; nothing behind that
    // point is looked at.
    while (const std::optional<DecodedCharacter> decoded = decode_one_utf8(utf8)) {
        if (is_combining_accent(decoded->code_point))
            return true;
        utf8.remove_prefix(decoded->length);
    }
    return false;
}

std::string decomposed_accents(std::string_view utf8)
{
    // The loop below ends where decoding gives nothing, so without this check malformed text would
    // come back cut short.
    if (!is_valid_utf8(utf8))
        return std::string(utf8);
    std::string out;
    while (const std::optional<DecodedCharacter> decoded = decode_one_utf8(utf8)) {
        std::size_t row = 0;
        // Steps by whole rows, so only the composed letter at the head of each is compared, never
        // its ASCII letter or accent. A character in no row leaves row at the table's size.
        while (row < decompositions.size() && decompositions[row] != decoded->code_point)
            row += 3;
        if (row < decompositions.size()) {
            // A letter of ASCII, then an accent of two bytes in UTF-8.
            const char32_t accent = decompositions[row + 2];
            out += static_cast<char>(decompositions[row + 1]);
            // U+00E9 gives e, then U+0301: 0x301 >> 6 is 0x0C, making 0xCC, and the low six bits
            // are 1, making 0x81. The bytes C3 A9 become 65 CC 81.
            out += static_cast<char>(0xC0 | (accent >> 6));
            out += static_cast<char>(0x80 | (accent & 0x3F));
        } else {
            // Combining accents are copied too, so a name already decomposed comes back unchanged
            // and equals its composed twin's result.
            out.append(utf8.substr(0, decoded->length));
        }
        utf8.remove_prefix(decoded->length);
    }
    return out;
}

}  // namespace vellumary::pack
