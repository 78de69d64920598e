// Names that Windows may give another entry of the same folder as its 8.3
// short name: the predicate on pairs of names, and check's refusal of a
// folder that holds such a pair.

#include "pack/input/folder_index.hpp"
#include "pack/input/short_name.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace vellumary::pack {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::write_file;

// Checks the rule for 8.3 short names at two levels. The predicate could_be_short_name is called
// directly on pairs of names, and the packing tool's check command is run on real folders that
// hold such pairs. Both tests are driven by tables: a row holds names and the expected outcome,
// and its description is printed when an expectation fails. The pairs are directional: the first
// name is tested as a possible short name of the second, and swapping them may change the answer.
struct Pair {
    const char* candidate;
    const char* long_name;
    bool alias;
    const char* why;
};

// The true rows build up how a short name is formed, and the false rows are near misses that
// differ from a true one in a single respect where possible. The base, with ~ and the number, has
// to fit in eight characters: LONGF~12 uses five, one and two, while LO1A2B~12 would need nine.
TEST(ShortNames, WhichNamesCouldBeAnotherNamesShortName)
{
    // In the row with bytes C3 84 the two bytes are one UTF-8 letter and give one underscore, so
    // _RGERL is six characters. [1]=2 turns into _1__2, which is five characters and so is kept
    // whole before ~1.
    const Pair rows[] = {
        {"LONGFI~1.TXT", "longfilename.txt", true, "first six characters, ~1, first three of the extension"},
        {"LONGFI~2.TXT", "longfilename.txt", true, "another number"},
        {"longfi~1.txt", "longfilename.txt", true, "letter case does not matter"},
        {"PROGRA~1", "Program Files", true, "a folder's name, space dropped, no extension"},
        {"LO1A2B~1.TXT", "longfilename.txt", true, "the hashed form, two characters and four hex digits"},
        {"LOffff~9.TXT", "longfilename.txt", true, "the hashed form's hex digits in any case"},
        {"LONGF~12.TXT", "longfilename.txt", true, "a two-digit number leaves five characters"},
        {"LONG~123.TXT", "longfilename.txt", true, "a three-digit number leaves four characters"},
        {"APPLEP~1.TXT", "apple pie.txt", true, "spaces are dropped"},
        {"AB~1.TXT", "a b.txt", true, "a short base is kept whole"},
        {"MYFILE~1.TXT", "my.file.name.txt", true, "every dot but the last is dropped"},
        {"LONGFI~1.HTM", "longfilename.html", true, "the extension's first three characters"},
        {"_ABC~1.TXT", "+abc.txt", true, "+ becomes _"},
        {"_1__2~1.TXT", "[1]=2.txt", true, "[ ] = become _"},
        {"_RGERL~1.TXT", "\xC3\x84rgerliches.txt", true, "a non-ASCII letter becomes _"},
        {"GITIGN~1", ".gitignore", true, "a leading dot starts no extension"},
        {"MY-APP~1.TXT", "my-application.txt", true, "- is kept as it is"},
        {"A-B-C-~1.TXT", "a-b-c-d-e.txt", true, "- in every place of the base"},
        {"\xC5\xBFHORTN~1.TXT", "shortname.txt", true, "long s upper-cases to S"},
        {"README~1.TXT", "readme.txt", false, "readme.txt is a valid 8.3 name and gets no short name"},
        {"README~1.TXT", "ReadMe.TXT", false, "a valid 8.3 name in mixed case gets none either"},
        {"MY-APP~1.TXT", "my-app.txt", false, "my-app.txt is a valid 8.3 name, - and all"},
        {"MY_APP~1.TXT", "my-application.txt", false, "- does not become _"},
        {"LONGFI~1.DOC", "longfilename.txt", false, "another extension"},
        {"LONGFI~1", "longfilename.txt", false, "the extension left out"},
        {"LONGFI~1.TX", "longfilename.txt", false, "the extension cut short"},
        {"PROGRA~1.TXT", "Program Files", false, "an extension the long name does not have"},
        {"A~1.TXT", "apple pie.txt", false, "a base of the wrong length"},
        {"LONGF~1.TXT", "longfilename.txt", false, "five characters before a one-digit number"},
        {"LONGFI~0.TXT", "longfilename.txt", false, "numbers start at 1"},
        {"LONGF~01.TXT", "longfilename.txt", false, "numbers have no leading zero"},
        {"LONGFI1.TXT", "longfilename.txt", false, "no ~"},
        {"LOGGGG~1.TXT", "longfilename.txt", false, "the hashed form holds hex digits only"},
        {"LO1A2B~12.TXT", "longfilename.txt", false, "nine characters are no 8.3 base"},
        {"LONGFI~1.TXT", "LONGFI~1.TXT", false, "a valid 8.3 name is nobody's short name of itself"},
        {"longfilename.txt", "LONGFI~1.TXT", false, "the other way round"},
        {"~1.GIT", ".gitignore", false, "the leading dot's text is the base, not an extension"},
    };
    // The predicate compares without regard to case through this object. Creation can fail, so the
    // assertion has to stop the test before the loop dereferences it.
    const auto case_folder = CaseFolder::create();
    ASSERT_TRUE(case_folder);
    for (const Pair& row : rows)
        EXPECT_EQ(could_be_short_name(*case_folder, row.candidate, row.long_name), row.alias)
            << row.candidate << " beside " << row.long_name << ": " << row.why;
}

// One input folder and what check must say of it. Paths are relative to the input folder, and an
// empty list of named paths means that the run must print nothing on standard error.
struct Folder {
    const char* name;
    std::vector<std::string> paths;  // beside the installer
    int exit_status;
    std::vector<std::string> named;  // on the last line, when refused
};

// Runs the rule through the whole tool, where it matters which entries count as siblings. The same
// two names in different folders pass, but folders whose names differ only in case are treated as
// one, so Lib/longfilename.txt and lib/LONGFI~1.TXT clash.
TEST(ShortNames, CheckRefusesAnAliasOfASiblingNamingBoth)
{
    const Folder rows[] = {
        {"file beside file",
         {"docs/longfilename.txt", "docs/LONGFI~1.TXT"},
         1,
         {"docs/LONGFI~1.TXT", "docs/longfilename.txt"}},
        {"folder beside folder", {"Program Files/a.txt", "PROGRA~1/b.txt"}, 1, {"PROGRA~1", "Program Files"}},
        {"file beside folder",
         {"docs/longfoldername/a.txt", "docs/LONGFO~1"},
         1,
         {"docs/LONGFO~1", "docs/longfoldername"}},
        {"folders equal but for case are one folder",
         {"Lib/longfilename.txt", "lib/LONGFI~1.TXT"},
         1,
         {"lib/LONGFI~1.TXT", "Lib/longfilename.txt"}},
        {"a folder in two letter cases is named as first met",
         {"Program Files/a.txt", "program files/b.txt", "PROGRA~1/c.txt"},
         1,
         {"PROGRA~1", "Program Files"}},
        {"in other folders", {"docs/longfilename.txt", "other/LONGFI~1.TXT"}, 0, {}},
        {"beside a valid 8.3 name", {"docs/readme.txt", "docs/README~1.TXT"}, 0, {}},
    };
    for (const Folder& row : rows) {
        // A new folder for each row keeps one row's files from becoming siblings of the next
        // row's.
        TempFolder root;
        write_file(root / "in/Vellumary-Installer.exe", testing::installer_stand_in());
        // Each file holds its own path as content, so none is empty and no two in a row are alike.
        for (const std::string& path : row.paths)
            write_file(root / "in" / path, path);
        const auto result = testing::run_pack_tool({"check", "--input", (root / "in").native()});
        EXPECT_EQ(result.exit_status, row.exit_status) << row.name << ": " << result.standard_error;
        const std::string& text = result.standard_error;
        // The search starts before the final newline, which would otherwise be found first and
        // leave an empty last line. For "a\nb\n", of size 4, it starts at index 2, finds the
        // newline at 1 and takes "b\n".
        const std::size_t last = text.rfind('\n', text.empty() ? 0 : text.size() - 2);
        const std::string last_line = text.substr(last == std::string::npos ? 0 : last + 1);
        // Holds in both directions: a refused folder must give a message, and an accepted one must
        // not even give a warning.
        EXPECT_EQ(text.empty(), row.named.empty()) << row.name << ": " << text;
        // The quotes are part of the match, so "PROGRA~1" is not satisfied by a message about
        // "PROGRA~1/b.txt".
        for (const std::string& path : row.named)
            EXPECT_NE(last_line.find("\"" + path + "\""), std::string::npos) << row.name << ": " << text;
    }
}

}  // namespace
}  // namespace vellumary::pack
