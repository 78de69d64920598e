// A list file's line that names no file of the folder says what it looks
// like when it nearly names one, so the maintainer can fix it from the line.

#include "pack/input/stored_order.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellumary::pack {
namespace {

// Feeds single lines to read_list together with an in-memory set of files and checks the advice
// that follows the fixed phrase in the first problem reported. One index of those files is built
// up front and shared by all rows, so a row differs from the others only in its line. A second
// test takes the same kind of fault through the executable with real files, where the advice has
// to survive into the last line of standard error.
struct Hint {
    const char* line;
    const char* fragment;  // in the line's refusal after "is not a file in the input folder"; "" for none
};

TEST(ListFileHints, NearMissesSayWhatTheyLookLike)
{
    // The pairs that differ only in case decide which name is suggested. "docs\notes.txt" spells
    // docs/notes.txt once its separator is turned, so that name wins over docs/Notes.txt, while
    // "docs/NOTES.txt" spells neither and gets docs/Notes.txt.
    std::vector<InputFile> files{
        {"Vellumary-Installer.exe", "i", 1},
        {"docs/a.txt", "a", 1},
        {"docs/Read Me.txt", "r", 1},
        {"payload/sub/b.txt", "b", 1},
        // Names in two letter cases: a line is held to the one it spells.
        {"Lib/x.dll", "x", 1},
        {"lib/y.dll", "y", 1},
        {"docs/Notes.txt", "N", 1},
        {"docs/notes.txt", "n", 1},
    };
    // One accented name written decomposed, one composed.
    files.push_back({"docs/cafe\u0301.txt", "c", 1});
    // With one name stored in each form, the rows can test both directions. Dropping the accent
    // altogether, as in "docs/cafe.txt", is no near miss and gets no hint.
    files.push_back({"docs/R\u00e9sum\u00e9.txt", "s", 1});
    // Faults in one line add up: "docs\READ ME.txt" has wrong separators and wrong case, and its
    // hint joins both reasons with a semicolon before giving one corrected path.
    const Hint rows[] = {
        {"docs\\a.txt", "Windows separators (backslashes), and the list file separates folders with \"/\": write "
                        "\"docs/a.txt\""},
        {"payload\\sub\\b.txt", "write \"payload/sub/b.txt\""},
        {"./docs/a.txt", "starts with \"./\", and paths in the list file start at the input folder: write "
                         "\"docs/a.txt\""},
        {".\\docs\\a.txt", "write \"docs/a.txt\""},
        {"docs", "\"docs\" is a folder, and the list file names files only: list the files in it instead"},
        {"docs/", "\"docs\" is a folder"},
        {"payload/sub", "\"payload/sub\" is a folder"},
        {"PAYLOAD", "\"payload\" is a folder (in another letter case)"},
        {"# the installer first", "the list file takes no comments: every line is a path"},
        {"  #docs/a.txt", "takes no comments"},
        {"docs/read me.txt", "letter case differs from the file's in the folder: write \"docs/Read Me.txt\""},
        {"vellumary-installer.EXE", "write \"Vellumary-Installer.exe\""},
        {"docs\\READ ME.txt", "backslashes), and the list file separates folders with \"/\"; its letter case differs "
                              "from the file's in the folder: write \"docs/Read Me.txt\""},
        {"docs/a.txt/", "ends with \"/\", and a file is no folder: write \"docs/a.txt\""},
        {"docs/a.txt \t", "ends with spaces or tabs, which no name in the package ends with: write \"docs/a.txt\""},
        {"docs/caf\u00e9.txt", "written composed where the folder's name has them decomposed, or the other way "
                               "round (NFC against NFD, as macOS writes names): the two look the same, but are "
                               "different names: write \"docs/cafe\u0301.txt\""},
        {"docs/Re\u0301sume\u0301.txt", "write \"docs/R\u00e9sum\u00e9.txt\""},
        {"lib", "\"lib\" is a folder, and the list file names files only"},
        {"LIB/", "\"Lib\" is a folder (in another letter case)"},
        {"docs\\notes.txt", "write \"docs/notes.txt\""},
        {"docs/NOTES.txt", "letter case differs from the file's in the folder: write \"docs/Notes.txt\""},
        {"docs/cafe.txt", ""},
        {"docs/b.txt", ""},
        {"docs\\b.txt", "Windows separators (backslashes), and the list file separates folders with \"/\""},
    };
    const auto index = FolderIndex::create(files);
    ASSERT_TRUE(index);
    constexpr std::string_view not_a_file = "is not a file in the input folder";
    for (const Hint& row : rows) {
        // Each row is a complete list of one line, so many files go unlisted; only the first
        // problem is looked at, and others do not matter here.
        const ListReading reading = read_list(files, row.line + std::string("\n"), "order.txt", &*index);
        ASSERT_FALSE(reading.problems.empty()) << row.line;
        const std::string& text = reading.problems.front().text;
        EXPECT_TRUE(text.starts_with("\"order.txt, line 1\": ")) << row.line << ": " << text;
        const std::size_t after = text.find(not_a_file);
        ASSERT_NE(after, std::string::npos) << row.line << ": " << text;
        // Whatever follows the phrase is the hint. When the text ends with the phrase, the start
        // equals the text's size and substr gives an empty string.
        const std::string hint = text.substr(after + not_a_file.size());
        // An empty fragment needs its own check, because find("") succeeds in any string and would
        // let an unwanted hint pass.
        if (*row.fragment == '\0')
            EXPECT_EQ(hint, "") << row.line;
        else
            EXPECT_NE(hint.find(row.fragment), std::string::npos) << row.line << ": " << text;
    }
}

// The hint reaches the last line of check, the cause a run stops at.
TEST(ListFileHints, CheckEndsWithTheHint)
{
    testing::TempFolder root;
    testing::make_valid_package(root / "in");
    testing::write_file(root / "order.txt", "Vellumary-Installer.exe\npayload\\readme.txt\n");
    const auto result =
        testing::run_pack_tool({"check", "--input", (root / "in").native(), "--order", (root / "order.txt").native()});
    EXPECT_EQ(result.exit_status, 1);
    const std::string& text = result.standard_error;
    // The search starts before the closing line feed: in "a\nb\n" it starts at 2, finds the feed
    // at 1 and keeps "b\n". With a single line rfind gives npos, and adding 1 wraps to 0, which
    // keeps the whole text.
    const std::string last_line = text.substr(text.rfind('\n', text.size() - 2) + 1);
    EXPECT_TRUE(
        last_line.starts_with("vellumary-pack: " + testing::line((root / "order.txt").native() + ", line 2", "")))
        << text;
    EXPECT_NE(last_line.find("write \"payload/readme.txt\""), std::string::npos) << text;
}

}  // namespace
}  // namespace vellumary::pack
