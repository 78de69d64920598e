#pragma once

// Command lines chosen to hit every rule of the splitter, each with the
// argument list the standard rules give. The portable tests hold the
// splitter to these lists on both machines; under Wine the system's own
// splitter is held to them too, so a list here cannot drift from Windows.

#include <string>
#include <vector>

namespace vellumary::split_cases {

struct SplitLine {
    const char* name;
    std::wstring line;
    std::vector<std::wstring> arguments;
};

[[nodiscard]] inline std::vector<SplitLine> split_lines()
{
    return {
        {"program alone", L"prog", {L"prog"}},
        {"spaces separate", L"prog a b", {L"prog", L"a", L"b"}},
        {"runs of blanks and trailing blanks", L"prog   a\t\tb  ", {L"prog", L"a", L"b"}},
        {"quoted program with a space", L"\"C:\\Program Files\\x.exe\" a", {L"C:\\Program Files\\x.exe", L"a"}},
        {"quoted program takes no escapes", L"\"C:\\dir\\\"rest a", {L"C:\\dir\\", L"rest", L"a"}},
        {"quoted program, argument straight after", L"\"a b\"c d", {L"a b", L"c", L"d"}},
        {"quote inside an unquoted program", L"prog\"x y", {L"prog\"x", L"y"}},
        {"empty quoted argument", L"prog \"\"", {L"prog", L""}},
        {"two empty quoted arguments", L"prog \"\" \"\"", {L"prog", L"", L""}},
        {"backslashes without a quote are literal", L"prog a\\\\b c\\", {L"prog", L"a\\\\b", L"c\\"}},
        {"one backslash escapes a quote", L"prog a\\\"b", {L"prog", L"a\"b"}},
        {"two backslashes and a quote open quoting", L"prog a\\\\\"b c\"", {L"prog", L"a\\b c"}},
        {"three backslashes and a quote", L"prog a\\\\\\\"b", {L"prog", L"a\\\"b"}},
        {"two backslashes before a closing quote", L"prog \"a\\\\\" b", {L"prog", L"a\\", L"b"}},
        {"doubled quote inside quotes ends them", L"prog \"a \"\" b\"", {L"prog", L"a \"", L"b"}},
        {"three quotes give one", L"prog \"\"\"a\"\"\"", {L"prog", L"\"a\""}},
        {"four quotes: one, then quoting", L"prog \"\"\"\" x", {L"prog", L"\" x"}},
        {"six quotes give two", L"prog \"\"\"\"\"\" x", {L"prog", L"\"\"", L"x"}},
        {"doubled quote inside quotes mid-argument", L"prog a\"b\"\"c d", {L"prog", L"ab\"c", L"d"}},
        {"unterminated quote runs to the end", L"prog \"unterminated arg", {L"prog", L"unterminated arg"}},
        {"four backslashes before a closing quote", L"prog \"\\\\\\\\\"", {L"prog", L"\\\\"}},
        {"flags as written",
         L"prog --verify-package --SCAN-JSON --scan-json=1",
         {L"prog", L"--verify-package", L"--SCAN-JSON", L"--scan-json=1"}},
        {"Persian arguments",
         L"prog \u0646\u0635\u0628\u200c\u06a9\u0646\u0646\u062f\u0647 \"\u062a\u0633\u062a \u0627\"",
         {L"prog", L"\u0646\u0635\u0628\u200c\u06a9\u0646\u0646\u062f\u0647", L"\u062a\u0633\u062a \u0627"}},
        {"leading blanks: an empty program", L"  leading-blank-program a", {L"", L"leading-blank-program", L"a"}},
        // The program name ends at either blank, as the arguments do: a tab
        // that did not end it would hide the flag after it.
        {"tab after the program", L"prog\ta b", {L"prog", L"a", L"b"}},
        {"flag after a tab", L"setup.exe\t--verify-package", {L"setup.exe", L"--verify-package"}},
        {"tabs after a path", L"C:\\dir\\setup.exe\t\t--scan-json\tx", {L"C:\\dir\\setup.exe", L"--scan-json", L"x"}},
        {"tab then space after the program", L"prog\t a", {L"prog", L"a"}},
        {"space then tab after the program", L"prog \ta", {L"prog", L"a"}},
        {"trailing tab after the program", L"prog\t", {L"prog"}},
        {"quoted argument after a tab", L"prog\t\"a b\"", {L"prog", L"a b"}},
        {"empty argument after a tab", L"prog\t\"\"", {L"prog", L""}},
        {"leading tab: an empty program", L"\tprog a", {L"", L"prog", L"a"}},
        {"tab after a quoted program",
         L"\"C:\\a b\\setup.exe\"\t--verify-package",
         {L"C:\\a b\\setup.exe", L"--verify-package"}},
    };
}

}  // namespace vellumary::split_cases
