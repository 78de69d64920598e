// What the build step refuses, and near misses it must accept. Every refusal
// is checked through the library and through the executable: it must name
// the offending item (a list file's fault names its line first), the exit
// status must be 1, one line a fault, and no output may be left behind.

#include "pack/input/checked_input.hpp"
#include "pack/packing/pack.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vellumary::pack {
namespace {

namespace fs = std::filesystem;
using testing::Succeeded;
using testing::TempFolder;
using testing::write_file;

// The valid package every row starts from.
void make_valid_package(const fs::path& folder)
{
    // These are exactly the two files valid_list names, so a row may pair an unchanged folder with
    // that list and add a single fault.
    write_file(folder / "Vellumary-Installer.exe", testing::installer_stand_in());
    write_file(folder / "payload/readme.txt", "readme");
}

// Says how the input path is given, separately from what the folder holds. The slash form matters
// because a trailing slash makes the system follow the link, so a plain look at that path sees a
// folder and not a link.
enum class InputForm { folder, link_to_folder, link_with_slash, missing };

// The defaults let a row stop after its subject. An empty change leaves the package valid, so the
// fault then comes from the list or from the form of the input path.
struct Refusal {
    std::string name;
    std::function<void(const fs::path& folder)> change;  // applied to the valid package
    std::string subject;                             // as the refusal quotes it; "{root}" stands for the test's folder
    std::optional<std::string> list = std::nullopt;  // list file content, if the row uses one
    InputForm input = InputForm::folder;
    std::optional<std::string> line = std::nullopt;  // the list file's line the refusal names first, if any
    int other_faults = 0;                            // faults that come with the row's, each a line of its own
};

// The rows are built before their temporary folder exists, so they carry a placeholder that is
// filled in later. Only the first "{root}" is replaced, 6 being its length; text without one comes
// back unchanged.
std::string with_root(std::string text, const fs::path& root)
{
    if (auto at = text.find("{root}"); at != std::string::npos)
        text.replace(at, 6, root.native());
    return text;
}

const std::string valid_list = "Vellumary-Installer.exe\npayload/readme.txt\n";

// A row that adds one file at path, which a Windows device name makes
// impossible to create.
Refusal device_row(const std::string& path)
{
    // The lambda copies path because the row outlives the argument, which is a temporary made from
    // a literal in the loop below. The subject is the plain path in quotes, which works only for
    // names that the refusal prints without escapes.
    return {"device name in " + path, [path](const fs::path& f) { write_file(f / path, "device"); },
            "\"" + path + "\""};
}

// Subjects are written as the refusal prints them: a backslash is doubled, a tab becomes \x09 and
// a byte that is no UTF-8 becomes \xFF, while valid non-ASCII letters stay as they are. Both tests
// below walk this table, and each row gets a folder of its own, so the order of rows carries no
// meaning.
std::vector<Refusal> refusals()
{
    std::vector<Refusal> rows = {
        {"empty file", [](const fs::path& f) { write_file(f / "payload/empty.txt", ""); }, "\"payload/empty.txt\""},
        {"file one byte over 32 MiB",
         [](const fs::path& f) {
             write_file(f / "payload/big.bin", "x");
             // resize_file needs an existing file, hence the one-byte write before it. 33,554,433
             // is 32 * 1024 * 1024 + 1; the near misses below accept the same size less one.
             fs::resize_file(f / "payload/big.bin", 33'554'433);
         },
         "\"payload/big.bin\""},
        {"piece ending in a dot", [](const fs::path& f) { write_file(f / "payload/dir./a.txt", "a"); },
         "\"payload/dir./a.txt\""},
        {"name ending in a space", [](const fs::path& f) { write_file(f / "payload/a.txt ", "a"); },
         "\"payload/a.txt \""},
        {"backslash in a name", [](const fs::path& f) { write_file(f / "payload/a\\b.txt", "a"); },
         "\"payload/a\\\\b.txt\""},
        {"colon in a name", [](const fs::path& f) { write_file(f / "c:stream.txt", "a"); }, "\"c:stream.txt\""},
        {"question mark in a name", [](const fs::path& f) { write_file(f / "payload/what?.txt", "a"); },
         "\"payload/what?.txt\""},
        {"control character in a name", [](const fs::path& f) { write_file(f / "payload/tab\there.txt", "a"); },
         "\"payload/tab\\x09here.txt\""},
        {"ASCII names equal but for case", [](const fs::path& f) { write_file(f / "payload/README.txt", "b"); },
         "\"payload/readme.txt\""},
        {"non-ASCII names equal but for case",
         [](const fs::path& f) {
             // Both files can exist side by side only on a case-sensitive file system. The refusal
             // opens with ä (C3 A4), the later of the two in byte order.
             write_file(f / "payload/\xC3\x84rger.txt", "a");  // Ä
             write_file(f / "payload/\xC3\xA4rger.txt", "b");  // ä
         },
         "\"payload/\xC3\xA4rger.txt\""},
        {"final and medial sigma meet in upper case",
         [](const fs::path& f) {
             // Both letters are already lower case and differ, so comparing lower-case forms would
             // miss the clash; their common upper case is Σ. The subject is σ although it is
             // written first, as CF 83 sorts after CF 82.
             write_file(f / "payload/\xCF\x83.txt", "a");  // σ
             write_file(f / "payload/\xCF\x82.txt", "b");  // ς
         },
         "\"payload/\xCF\x83.txt\""},
        {"possible 8.3 short name of a sibling",
         [](const fs::path& f) {
             // A short name is built from the first six letters, "~1" and three letters of the
             // extension, so longfilename.txt may become LONGFI~1.TXT on Windows and meet the
             // second file there.
             write_file(f / "payload/longfilename.txt", "a");
             write_file(f / "payload/LONGFI~1.TXT", "b");
         },
         "\"payload/LONGFI~1.TXT\""},
        {"file named like a folder but for case",
         [](const fs::path& f) {
             // Windows would see one name for a file and a folder, which cannot both exist. Two
             // folders that differ only in case are fine, as a near miss shows.
             write_file(f / "payload/data", "a");
             write_file(f / "payload/DATA/inner.txt", "b");
         },
         "\"payload/data\""},
        {"installer missing", [](const fs::path& f) { fs::remove(f / "Vellumary-Installer.exe"); },
         "\"Vellumary-Installer.exe\""},
        {"installer only in another case",
         [](const fs::path& f) { fs::rename(f / "Vellumary-Installer.exe", f / "vellumary-installer.exe"); },
         "\"Vellumary-Installer.exe\""},
        {"installer below the top",
         [](const fs::path& f) {
             // rename does not create the target's parent folder, so bin has to exist first.
             fs::create_directories(f / "bin");
             fs::rename(f / "Vellumary-Installer.exe", f / "bin/Vellumary-Installer.exe");
         },
         "\"Vellumary-Installer.exe\""},
        {"link to a file",
         [](const fs::path& f) { fs::create_symlink("../Vellumary-Installer.exe", f / "payload/link.exe"); },
         "\"payload/link.exe\""},
        {"link to a folder", [](const fs::path& f) { fs::create_directory_symlink("..", f / "payload/up"); },
         "\"payload/up\""},
        {"dangling link", [](const fs::path& f) { fs::create_symlink("nowhere", f / "payload/gone"); },
         "\"payload/gone\""},
        {"named pipe", [](const fs::path& f) { ::mkfifo((f / "payload/pipe").c_str(), 0600); }, "\"payload/pipe\""},
        {"name with a byte that is no UTF-8", [](const fs::path& f) { write_file(f / "payload/\xFF.txt", "a"); },
         "\"payload/\\xFF.txt\""},
        {"overlong UTF-8 form of a slash", [](const fs::path& f) { write_file(f / "payload/\xC0\xAF.txt", "a"); },
         "\"payload/\\xC0\\xAF.txt\""},
        {"UTF-8 encoded surrogate", [](const fs::path& f) { write_file(f / "\xED\xA0\x80/a.txt", "a"); },
         "\"\\xED\\xA0\\x80\""},
        {"folder with no file at all",
         [](const fs::path& f) {
             // This also removes the valid package, leaving only folders. The refusal must then
             // name the input folder itself and not the missing installer.
             fs::remove_all(f);
             fs::create_directories(f / "payload/empty");
         },
         "\"{root}/in\""},
        {"input folder missing", {}, "\"{root}/in\"", std::nullopt, InputForm::missing},
        {"input folder is a link", {}, "\"{root}/link\"", std::nullopt, InputForm::link_to_folder},
        {"input folder is a link given with a slash", {}, "\"{root}/link/\"", std::nullopt, InputForm::link_with_slash},
        {"list omits a file", {}, "\"payload/readme.txt\"", "Vellumary-Installer.exe\n"},
        {"list names an absent file",
         {},
         "\"payload/other.txt\"",
         valid_list + "payload/other.txt\n",
         InputForm::folder,
         "\"{root}/order.txt, line 3\""},
        // The file in its own case is left out of the list too.
        {"list names a file in another case",
         {},
         "\"payload/README.txt\"",
         "Vellumary-Installer.exe\npayload/README.txt\n",
         InputForm::folder,
         "\"{root}/order.txt, line 2\"",
         1},
        {"list names a file twice",
         {},
         "\"payload/readme.txt\"",
         valid_list + "payload/readme.txt\n",
         InputForm::folder,
         "\"{root}/order.txt, line 3\""},
        {"list line that is not UTF-8",
         {},
         "\"{root}/order.txt, line 2\"",
         "Vellumary-Installer.exe\n\xE9t\xE9\npayload/readme.txt\n"},
        // What may be shipped (every kind in installer_image_test.cpp and shipped_content_test.cpp).
        {"installer is a text file",
         [](const fs::path& f) { write_file(f / "Vellumary-Installer.exe", "installer stand-in"); },
         "\"Vellumary-Installer.exe\""},
        {"version-control folder", [](const fs::path& f) { write_file(f / ".git/HEAD", "ref: refs/heads/main\n"); },
         "\".git\""},
        {"secret file and no list file", [](const fs::path& f) { write_file(f / "payload/.env", "TOKEN=1\n"); },
         "\"payload/.env\""},
        {"a release's record",
         [](const fs::path& f) {
             write_file(f / "old/Setup.exe.package.json", "{\n  \"tool\": \"vellumary-pack\",\n}");
         },
         "\"old/Setup.exe.package.json\""},
    };
    // The paths vary letter case, extensions, spaces before the dot and the place of the name, as
    // a file or as a folder above one. The bytes C2 B9, C2 B2 and C2 B3 are the superscripts ¹, ²
    // and ³, which count as digits after COM and LPT.
    for (const char* path : {"CON",
                             "con",
                             "nul.txt",
                             "NUL.tar.gz",
                             "COM0",
                             "COM1",
                             "com9.log",
                             "LPT0",
                             "LPT1",
                             "lPt9.x",
                             "PRN.ini",
                             "AUX/readme.txt",
                             "payload/Aux/deeper/a.txt",
                             "sub/CON .txt",
                             "payload/nul  .log",
                             "COM\xC2\xB9",
                             "LPT\xC2\xB3.dat",
                             "com\xC2\xB2.txt",
                             "CONIN$",
                             "conout$",
                             "CONIN$.txt"})
        rows.push_back(device_row(path));
    return rows;
}

// The last line of text, which ends in a line feed.
std::string last_line(const std::string& text)
{
    // end leaves out a closing line feed so that the search finds the one before it: for "a\nb\n"
    // end is 3, the search from 2 finds 1, and the result is "b\n". Empty text gives an empty
    // result, thanks to the guard against end - 1 wrapping.
    const std::size_t end = text.size() - (text.ends_with('\n') ? 1 : 0);
    const std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
    return text.substr(start == std::string::npos ? 0 : start + 1);
}

// Everything one row needs on disk, kept together with the temporary folder its paths lie in. An
// unset list means that no list file is passed at all.
struct Place {
    TempFolder root;
    fs::path input;
    std::optional<fs::path> list;
    fs::path out;
};

// The order matters: the package is built and changed first, and only then linked to or removed,
// so each input form acts on the finished folder.
void prepare(const Refusal& row, Place& place)
{
    const fs::path folder = place.root / "in";
    make_valid_package(folder);
    // Rows without a change hold an empty std::function, and calling that would throw.
    if (row.change)
        row.change(folder);
    switch (row.input) {
    case InputForm::folder: place.input = folder; break;
    case InputForm::link_to_folder:
    case InputForm::link_with_slash:
        fs::create_directory_symlink(folder, place.root / "link");
        place.input = place.root / (row.input == InputForm::link_to_folder ? "link" : "link/");
        break;
    case InputForm::missing:
        fs::remove_all(folder);
        place.input = folder;
        break;
    }
    if (row.list) {
        // The list lies beside the input folder, not in it, or it would itself count as a file to
        // pack.
        place.list = place.root / "order.txt";
        write_file(*place.list, *row.list);
    }
    // Only named, not created, so that anything found there later was made by the tool.
    place.out = place.root / "out";
}

// Whether text is the row's refusal: it names the line first, if the row
// has one, else the item, and names the item.
bool is_refusal_of(const Refusal& row, const Place& place, std::string_view text)
{
    const std::string subject = with_root(row.subject, place.root.path());
    const std::string first = row.line ? with_root(*row.line, place.root.path()) : subject;
    return text.starts_with(first + ": ") && text.find(subject) != std::string_view::npos;
}

TEST(Refusals, LibraryNamesTheOffendingItem)
{
    for (const Refusal& row : refusals()) {
        Place place;
        prepare(row, place);
        // The library's error text has no program name in front, so it goes to is_refusal_of as it
        // is; the executable's line must lose its prefix first.
        const auto packed = pack_folder(place.input, place.list);
        ASSERT_FALSE(packed) << row.name;
        EXPECT_TRUE(is_refusal_of(row, place, packed.error().text())) << row.name << ": " << packed.error().text();
    }
}

TEST(Refusals, ExecutableFailsWithOneLineAndWritesNothing)
{
    for (const Refusal& row : refusals()) {
        Place place;
        prepare(row, place);
        // All three outputs point into the same folder, so one look at that folder covers them.
        std::vector<std::string> arguments{
            "--input",   place.input.native(),         "--out-source", (place.out / "p.cpp").native(),
            "--out-asm", (place.out / "p.S").native(), "--out-stream", (place.out / "p.xz").native()};
        if (place.list) {
            arguments.push_back("--order");
            arguments.push_back(place.list->native());
        }
        const testing::CommandResult result = testing::run_pack_tool(arguments);
        EXPECT_EQ(result.exit_status, 1) << row.name;
        EXPECT_TRUE(result.standard_error.starts_with("vellumary-pack: ")) << row.name << ": " << result.standard_error;
        // A row with other_faults = 1 must print two lines. The count also shows that a name with
        // odd characters does not break its refusal into several lines.
        EXPECT_EQ(std::ranges::count(result.standard_error, '\n'), 1 + row.other_faults)
            << row.name << ": " << result.standard_error;
        constexpr std::string_view tool = "vellumary-pack: ";
        const std::string last = last_line(result.standard_error);
        // The prefix is checked first because substr throws when the text is shorter than the
        // prefix. The row's own refusal has to be the last line, even when other faults are
        // printed with it.
        EXPECT_TRUE(last.starts_with(tool) && is_refusal_of(row, place, std::string_view(last).substr(tool.size())))
            << row.name << ": " << result.standard_error;
        // is_empty fails on a path that does not exist, so exists is asked first; a folder that
        // was created but left empty is accepted.
        EXPECT_TRUE(!fs::exists(place.out) || fs::is_empty(place.out)) << row.name;
    }
}

// Names that look close to a refusal but are fine for the bootstrapper and
// for Windows.
struct NearMiss {
    std::string name;
    std::function<void(const fs::path& folder)> change;
};

TEST(Refusals, NearMissesAreAccepted)
{
    const NearMiss rows[] = {
        {"dots and spaces inside names",
         [](const fs::path& f) {
             write_file(f / "payload/mt4/Vellumary Expert v1.0.1.ex4", "expert");
             write_file(f / "payload/.hidden", "hidden");
             write_file(f / "payload/ leading space.txt", "space");
         }},
        {"folders equal but for case share one folder on Windows",
         [](const fs::path& f) {
             // The files' full paths still differ beyond case, so nothing is overwritten when
             // Windows merges the two folders.
             write_file(f / "Lib/a.dll", "a");
             write_file(f / "lib/b.dll", "b");
         }},
        {"letters that differ beyond case",
         [](const fs::path& f) {
             // Guards against a comparison that is too loose: full case folding turns ß into "ss",
             // and stripping accents turns é into e, but these names must stay distinct.
             write_file(f / "\xC3\xA9.txt", "e acute");
             write_file(f / "e.txt", "e");
             write_file(f / "\xC3\x9F.txt", "sharp s");
             write_file(f / "ss.txt", "ss");
         }},
        {"names that only begin or end like a device",
         [](const fs::path& f) {
             // The literal after B9 is split because 0 is a hex digit and would otherwise be read
             // as part of the escape. Superscript ⁴ (E2 81 B4) is not one of the three that make a
             // device name. Each path doubles as its file's content, so no file is empty.
             for (const char* path : {"CONSOLE.txt", "com10", "LPT", "COM", "nul_file", "auxiliary/a.txt", "con-x.txt",
                                      "x.con", "a.nul.txt",
                                      "COM\xC2\xB9"
                                      "0",
                                      "COM\xE2\x81\xB4", "PRN_", "CONIN", "CONOUT$x", "LPT\xC2\xAA"})
                 write_file(f / "payload" / path, path);
         }},
        {"file of exactly 32 MiB",
         [](const fs::path& f) {
             write_file(f / "payload/limit.bin", "x");
             fs::resize_file(f / "payload/limit.bin", 33'554'432);
         }},
    };
    for (const NearMiss& row : rows) {
        TempFolder root;
        make_valid_package(root / "in");
        row.change(root / "in");
        EXPECT_THAT(pack_folder(root / "in", std::nullopt), Succeeded()) << row.name;
    }
}

TEST(Refusals, ListFileToleratesBlankLinesCarriageReturnsAndByteOrderMark)
{
    TempFolder root;
    make_valid_package(root / "in");
    // The last line has no line feed and must still count. The payload comes first, against byte
    // order ('V' sorts before 'p'), so the entries checked below can only get their order from the
    // list.
    write_file(root / "order.txt", "\xEF\xBB\xBFpayload/readme.txt\r\n\r\n  \t\nVellumary-Installer.exe");
    const auto package = pack_folder(root / "in", root / "order.txt");
    ASSERT_THAT(package, Succeeded());
    ASSERT_EQ(package->entries.size(), 2u);
    EXPECT_EQ(package->entries[0].path, "payload/readme.txt");
    EXPECT_EQ(package->entries[1].path, "Vellumary-Installer.exe");
}

// What Notepad's "Unicode" writes, with its byte order mark in either byte
// order or without one, is one refusal naming the file and the encoding, not
// a line of garbage per path.
TEST(Refusals, ListFileInUtf16IsRefusedOnceAsSuch)
{
    // Widens each byte to two, which is right for ASCII only: 'V' (56) becomes 56 00 in
    // little-endian order and 00 56 in big-endian order.
    const auto utf16 = [](std::string_view text, bool big_endian) {
        std::string out;
        for (const char c : text)
            out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
        return out;
    };
    const std::string listed = "Vellumary-Installer.exe\r\npayload/readme.txt\r\n";
    // The third text has no byte order mark, so the encoding must be recognised from the content
    // itself.
    for (const std::string& text : {std::string("\xFF\xFE") + utf16(listed, false),
                                    std::string("\xFE\xFF") + utf16(listed, true), utf16(listed, false)}) {
        TempFolder root;
        make_valid_package(root / "in");
        write_file(root / "order.txt", text);
        const InputReport report = examine_input(root / "in", root / "order.txt");
        // Exactly one line also means that the files the unreadable list fails to name are not
        // reported as left out.
        ASSERT_EQ(report.lines().size(), 1U) << ::testing::PrintToString(report.lines());
        EXPECT_EQ(report.lines()[0], "\"" + (root / "order.txt").native() +
                                         "\": is UTF-16 text (what Notepad's \"Unicode\" encoding writes), not "
                                         "UTF-8; save it as UTF-8");
    }
}

}  // namespace
}  // namespace vellumary::pack
