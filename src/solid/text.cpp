/*
 * Converts between UTF-16 and UTF-8 one code point at a time. Both UTF-16 entry points share
 * convert and differ only in the callback that decides what a lone surrogate does: stop the
 * conversion or put in a replacement. The opposite direction decodes by lead byte and does not
 * validate its input.
 */
#include "solid/text.hpp"

namespace vellumary {
namespace {

// The ranges select one to four bytes, six payload bits in each continuation byte. U+20AC takes
// the three-byte branch and becomes E2 82 AC.
void append_code_point(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool is_high(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Converts, calling on_unpaired for each lone surrogate; stops when it says so.
template <class OnUnpaired>
bool convert(std::u16string_view text, std::string& out, OnUnpaired on_unpaired)
{
    // A lower bound: each code unit yields at least one byte, and the string grows when units need
    // more.
    out.reserve(out.size() + text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t u = text[i];
        if (is_high(u) && i + 1 < text.size() && is_low(text[i + 1])) {
            // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            char32_t cp = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
            append_code_point(out, cp);
            // Skips the low half, which the next pass would otherwise take for an unpaired one.
            ++i;
        } else if (is_high(u) || is_low(u)) {
            if (!on_unpaired(out))
                return false;
        } else {
            append_code_point(out, u);
        }
    }
    return true;
}

}  // namespace

std::optional<std::string> utf16_to_utf8(std::u16string_view text)
{
    std::string out;
    // Stops at the first lone surrogate; the text converted so far is discarded.
    if (!convert(text, out, [](std::string&) { return false; }))
        return std::nullopt;
    return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view text)
{
    std::string out;
    convert(text, out, [](std::string& o) {
        append_code_point(o, 0xFFFD);
        return true;
    });
    return out;
}

std::u16string utf8_to_utf16(std::string_view text)
{
    std::u16string out;
    // Enough for well-formed input: sequences of one to three bytes give one unit, four bytes give
    // two.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto b = static_cast<unsigned char>(text[i]);
        char32_t cp;
        std::size_t len;
        if (b < 0x80) {
            cp = b;
            len = 1;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F;
            len = 2;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F;
            len = 3;
        } else {
            cp = b & 0x07;
            len = 4;
        }
        // The bound on i + k keeps a sequence cut off at the end of the text from being read past
        // it.
        for (std::size_t k = 1; k < len && i + k < text.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += len;
        if (cp >= 0x10000) {
            // The reverse of the pairing above: 0x1F600 leaves 0xF600, whose top ten bits give
            // D83D and low ten DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

}  // namespace vellumary
