#pragma once

// The form of an argument in the stand-in installer's report, written once
// for the stand-in that writes it and the tests that expect it.
#include <cstdio>
#include <string>
#include <string_view>

namespace vellumary::standin {

// Every UTF-16 unit of the text as four lowercase hex digits, in order, so
// any text (lone surrogates and control characters too) comes back exact;
// "-" for an empty text, so the report's field is never empty.
inline std::string hex_units(std::wstring_view text)
{
    std::string out;
    char piece[8];
    for (wchar_t c : text) {
        std::snprintf(piece, sizeof piece, "%04x", static_cast<unsigned>(c));
        out += piece;
    }
    return out.empty() ? "-" : out;
}

}  // namespace vellumary::standin
