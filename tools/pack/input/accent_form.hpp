#pragma once

// An accented letter can be written composed (NFC: one character, as Windows
// and most editors write it) or decomposed (NFD: the letter, then a combining
// accent, as macOS writes file names). The two spellings look the same, but
// Windows takes them for two different names.

#include <string>
#include <string_view>

namespace vellumary::pack {

// Whether utf8 holds a combining accent (U+0300 to U+036F), as a name written
// decomposed does.
[[nodiscard]] bool has_combining_accent(std::string_view utf8);

// utf8 with each accented Latin letter of U+00C0 to U+017F written
// decomposed, as the letter and its accent: two spellings of one name in
// these letters give the same text. Text that is not UTF-8 comes back as it is.
[[nodiscard]] std::string decomposed_accents(std::string_view utf8);

}  // namespace vellumary::pack
