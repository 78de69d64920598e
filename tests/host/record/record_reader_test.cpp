// The release record's reader: the records the writer makes read back to the
// same package and the same bytes; text that is not JSON as a record writes
// it, and packages no build makes, are refused as no package record, naming
// the file, with diff's exit status 2.

#include "pack/packing/pack.hpp"
#include "pack/record/package_record.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumary::pack {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::Succeeded;

// Whether r.json is read; a refusal must name it as no package record.
enum class Verdict { read, refused, refused_without_naming_the_file };

// The tables of altered texts and of impossible packages judge the parser through this function,
// which turns its result into one value a row can expect. Each table starts from the one sound
// record and changes a single place, either in its text through with and with_note or in the
// struct before it is written, so a refusal points to that change. The name r.json is no real
// file; it is passed so that the refusal has something to quote. A refusal that does not open with
// it gets a value no row expects, and so fails. The remaining tests use real files and the tool.
Verdict verdict(std::string_view text)
{
    const auto record = parse_record_json(text, "r.json");
    if (record)
        return Verdict::read;
    return record.error().text().starts_with("\"r.json\": is not a package record: ")
               ? Verdict::refused
               : Verdict::refused_without_naming_the_file;
}

// A small package that keeps the rules the tests below break one by one. The first entry fills
// bytes 0 to 59 of the payload and the second 60 to 99, which makes the payload size 100. The
// third has the digest and the range of the second, as a repeated content is stored once.
PackageRecord sound_record()
{
    return PackageRecord{
        .tool_version = "0.1.0",
        .package_id = std::string(64, 'a'),
        .installer_name = "Vellumary-Installer.exe",
        .stream_size = 80,
        .stream_digest = std::string(64, 'b'),
        .payload_size = 100,
        .payload_digest = std::string(64, 'c'),
        .entries = {{"Vellumary-Installer.exe", std::string(64, 'd'), 0, 60},
                    {"data/a.bin", std::string(64, 'e'), 60, 40},
                    {"data/copy.bin", std::string(64, 'e'), 60, 40}},
    };
}

// Made by the writer, so the replacements below depend on its exact spacing and line breaks.
const std::string sound = record_json(sound_record());

// The sound record with before replaced by after.
std::string with(std::string_view before, std::string_view after)
{
    // Works on a copy and replaces the first match only: "size": 40, for example, hits data/a.bin
    // and leaves data/copy.bin as it is. If the text is not found, replace throws, so a change in
    // the writer's layout shows up as a failure and not as a row that tests the unchanged record.
    std::string text = sound;
    return text.replace(text.find(before), before.size(), after);
}

// The sound record with a member nobody reads: what JSON a record may hold
// decides alone whether it is read.
std::string with_note(std::string_view value)
{
    // Puts the note in as the first member, right after the opening brace. The value goes in as
    // raw JSON without quotes, so a row can pass something malformed, or close the value and add
    // further members after it.
    return with("{\n", "{\n  \"note\": " + std::string(value) + ",\n");
}

// level arrays around an item.
std::string nested(int level, std::string_view item)
{
    // For example, nested(2, "1") gives [[1]]. The record's own object counts as the first level,
    // so 31 arrays in a note reach level 32 and 32 arrays reach level 33. An empty item makes the
    // innermost array empty.
    return std::string(level, '[') + std::string(item) + std::string(level, ']');
}

// A record read back is the record written, for any text its fields hold.
TEST(RecordReader, ReadsBackWhatItWrites)
{
    // Chosen for what is hard to carry through text: quotes, a backslash, a tab and a DEL
    // character, letters of several UTF-8 bytes, a character beyond U+FFFF, and a payload size of
    // 2^64 - 1, which a double could not hold exactly. The ranges still follow on from each other,
    // since the reader checks them too.
    PackageRecord record{
        .tool_version = "0.1 \"q\" \\",
        .package_id = std::string(64, 'a'),
        .installer_name = "Vellumary-Installer.exe",
        .stream_size = 1234,
        .stream_digest = std::string(64, 'b'),
        .payload_size = 18446744073709551615ULL,
        .payload_digest = std::string(64, 'c'),
        .entries = {{"Vellumary-Installer.exe", std::string(64, 'd'), 0, 10},
                    {"راهنما/نیم\u200Cفاصله \"quoted\"\ttab\x7F.txt", std::string(64, 'e'), 10, 20},
                    {"emoji/\U0001F600.txt", std::string(64, 'f'), 30, 1}},
    };
    const auto back = parse_record_json(record_json(record), "test");
    ASSERT_THAT(back, Succeeded());
    // Comparing the two texts covers the fields the writer puts out. It cannot notice text garbled
    // the same way both times, which is why some fields are compared directly below.
    EXPECT_EQ(record_json(*back), record_json(record));
    EXPECT_EQ(back->tool_version, record.tool_version);
    // An ASSERT, since the lines below index into the entries.
    ASSERT_EQ(back->entries.size(), 3u);
    EXPECT_EQ(back->entries[1].path, record.entries[1].path);
    EXPECT_EQ(back->entries[2].path, record.entries[2].path);
    EXPECT_EQ(back->payload_size, record.payload_size);
}

// The record the tool writes beside a build, read from its file: the package
// packing made, and written again, the file's bytes.
TEST(RecordReader, ReadsTheBuildsRecordOfTheDemoPackage)
{
    const fs::path demo_dir = VELLUMARY_DEMO_DIR;
    testing::TempFolder root;
    // Works on a copy, because files are added to the package below and the demo folder itself
    // must stay as it is.
    fs::copy(demo_dir / "package", root / "package", fs::copy_options::recursive);
    testing::write_file(root / "package/Vellumary-Installer.exe",
                        testing::installer_stand_in("installer stand-in added by the build"));
    testing::write_file(root / "package/Vellumary.ico", "icon stand-in added by the build");
    const fs::path out = root / "out";
    const auto packed = testing::run_pack_tool(
        {"--input", (root / "package").native(), "--order", (demo_dir / "package.order").native(), "--out-source",
         (out / "p.cpp").native(), "--out-asm", (out / "p.S").native(), "--out-stream", (out / "p.xz").native(),
         "--out-record", (out / "p.package.json").native()});
    // Stops here if packing failed; without the record file the rest would only report follow-on
    // errors.
    ASSERT_EQ(packed.exit_status, 0) << packed.standard_error;

    const auto record = read_package_record(out / "p.package.json");
    ASSERT_THAT(record, Succeeded());
    // The record is read and written again and must give the file's own bytes, so nothing in the
    // file may be lost or spelled differently on the way through.
    EXPECT_EQ(record_json(*record), testing::read_file(out / "p.package.json"));
    // Packs the same folder with the same order file a second time, in process. The records can
    // only match if packing is repeatable, as they hold the digest of the compressed stream.
    const auto package = pack_folder(root / "package", demo_dir / "package.order");
    ASSERT_THAT(package, Succeeded());
    EXPECT_EQ(record_json(*record), record_json(record_of(*package)));
}

// JSON as a record is written: UTF-8, numbers whole and below 2^64, at most
// 32 levels deep, no name twice in one object, nothing before or after the
// document. What nlohmann-json alone would let pass is among the refused.
TEST(RecordReader, ReadsOnlyJsonAsARecordIsWritten)
{
    // Checked first, because every row builds on this text: if the unchanged record were refused,
    // the rows that expect a refusal would pass for the wrong reason.
    ASSERT_EQ(verdict(sound), Verdict::read);
    struct Row {
        std::string name;
        // A string with its own length, so the row with a NUL byte keeps what follows it. The s
        // suffix on that literal serves the same end; without it the text would stop at the NUL
        // and equal the sound record.
        std::string text;
        Verdict expected;
    };
    const Row rows[] = {
        {"empty text", "", Verdict::refused},
        {"only space", "  \n", Verdict::refused},
        {"a byte order mark first", "\xef\xbb\xbf" + sound, Verdict::refused},
        {"text after the document", sound + "x", Verdict::refused},
        {"a NUL byte after the document", sound + "\0x"s, Verdict::refused},
        {"space after the document", sound + " \n", Verdict::read},
        {"cut short", sound.substr(0, sound.size() / 2), Verdict::refused},
        {"an array, not an object", "[1, 2]", Verdict::refused},
        {"not a value", with_note("x"), Verdict::refused},
        {"a literal cut short", with_note("tru"), Verdict::refused},
        {"a literal run on", with_note("truex"), Verdict::refused},
        {"literals", with_note("[null, true, false, {}, []]"), Verdict::read},
        {"a negative number", with_note("-1"), Verdict::refused},
        {"minus zero", with_note("-0"), Verdict::refused},
        {"a fraction", with_note("1.5"), Verdict::refused},
        {"a whole number with a point", with_note("1.0"), Verdict::refused},
        {"an exponent", with_note("1e5"), Verdict::refused},
        {"an exponent beyond a double", with_note("1e999"), Verdict::refused},
        {"a leading zero", with_note("012"), Verdict::refused},
        {"2^64", with_note("18446744073709551616"), Verdict::refused},
        {"2^64 - 1", with_note("18446744073709551615"), Verdict::read},
        {"zero", with_note("0"), Verdict::read},
        {"32 levels", with_note(nested(31, "1")), Verdict::read},
        {"33 levels", with_note(nested(32, "1")), Verdict::refused},
        {"33 levels, an object innermost", with_note(nested(31, "{}")), Verdict::refused},
        {"an empty array at level 33", with_note(nested(32, "")), Verdict::refused},
        {"100 000 levels", with_note(nested(100'000, "")), Verdict::refused},
        {"an unknown escape", with_note(R"("a\q")"), Verdict::refused},
        {"a control character in a string", with_note("\"x\ty\""), Verdict::refused},
        {"\\u with three digits", with_note(R"("\u123")"), Verdict::refused},
        {"a high surrogate alone", with_note(R"("\ud800")"), Verdict::refused},
        {"a low surrogate alone", with_note(R"("\udc00")"), Verdict::refused},
        {"a high surrogate, then no low one", with_note(R"("\ud800\u0041")"), Verdict::refused},
        {"escapes of every kind", with_note(R"("\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")"), Verdict::read},
        {"a Latin-1 byte in a string", with_note("\"\xe9t\xe9\""), Verdict::refused},
        {"an encoded surrogate", with_note("\"\xed\xa0\x80\""), Verdict::refused},
        {"an overlong encoding", with_note("\"\xc0\xaf\""), Verdict::refused},
        {"a byte that is not UTF-8 outside a string", with_note("\xe9"), Verdict::refused},
        {"UTF-8 of every length", with_note("\"\xc3\xa9\xe2\x80\x8c\xf0\x9f\x98\x80\""), Verdict::read},
        {"a name twice in a member nobody reads", with_note(R"({"a": 1, "a": 1})"), Verdict::refused},
        {"a name twice, spelled two ways", with_note(R"({"a\n": 1, "a\u000a": 2})"), Verdict::refused},
        {"one name in two objects", with_note(R"([{"a": 1}, {"a": 1}])"), Verdict::read},
        {"a name twice around an object", with_note(R"({"a": {"b": 1}, "a": 2})"), Verdict::refused},
        {"a name of the record twice around an object", with_note(R"({"b": 1}, "note": 2)"), Verdict::refused},
        {"an object's name again after it", with_note(R"({"a": {"b": 1}, "b": 2})"), Verdict::read},
        {"a name of the record inside an object", with_note(R"({"tool": 1, "stream": {"tool": 2}})"), Verdict::read},
        {"a field twice", with("\"tool\": \"vellumary-pack\",", "\"tool\": \"vellumary-pack\", \"tool\": \"x\","),
         Verdict::refused},
        {"a field of an entry twice", with("\"size\": 40,", "\"size\": 40, \"size\": 40,"), Verdict::refused},
        {"another program's tool", with("\"tool\": \"vellumary-pack\"", "\"tool\": \"other\""), Verdict::refused},
        {"a tool that is no string", with("\"tool\": \"vellumary-pack\"", "\"tool\": 5"), Verdict::refused},
        {"a size that is a string", with("\"size\": 40,", "\"size\": \"40\","), Verdict::refused},
        {"an entry that is no object", with("\"entries\": [", "\"entries\": [1, "), Verdict::refused},
        {"the stream without its size", with("\"stream\": {\"size\": 80, ", "\"stream\": {"), Verdict::refused},
    };
    for (const Row& row : rows)
        EXPECT_EQ(verdict(row.text), row.expected) << row.name;
}

// A record is read only when a build could have made its package, so a
// caller can rely on it as on one the build has just made.
TEST(RecordReader, RefusesPackagesNoBuildMakes)
{
    // As in the table of texts, a base that is itself refused would make every row below pass
    // without testing anything.
    ASSERT_EQ(verdict(sound), Verdict::read);
    struct Row {
        std::string name;
        // Changes the struct and not the text, so the writer produces the JSON and the refusal is
        // about the package and not about the syntax.
        std::function<void(PackageRecord&)> change;
    };
    // Two rows test the range sum. Offset 61 with size 40 ends at 101, one past the payload of
    // 100. Offset 2^64 - 1 with size 40 wraps round to 39 in 64-bit arithmetic, which would look
    // like a range inside the payload if the two were simply added. The device name row uses
    // con.txt because Windows reserves CON even with an extension.
    const Row rows[] = {
        {"no tool version", [](PackageRecord& r) { r.tool_version.clear(); }},
        {"a tool version of 17 characters", [](PackageRecord& r) { r.tool_version = "0.1.0-0123456789a"; }},
        {"a line break in the tool version", [](PackageRecord& r) { r.tool_version = "0.1.0\n"; }},
        {"a package id in capitals", [](PackageRecord& r) { r.package_id = std::string(64, 'A'); }},
        {"a stream digest one short", [](PackageRecord& r) { r.stream_digest.pop_back(); }},
        {"a payload digest not hex", [](PackageRecord& r) { r.payload_digest = std::string(64, 'g'); }},
        {"an entry without digest", [](PackageRecord& r) { r.entries[1].digest.clear(); }},
        {"a backslash in a path", [](PackageRecord& r) { r.entries[1].path = "data\\a.bin"; }},
        {"a colon in a path", [](PackageRecord& r) { r.entries[1].path = "C:/a.bin"; }},
        {"an empty piece", [](PackageRecord& r) { r.entries[1].path = "data//a.bin"; }},
        {"a piece ending in a dot", [](PackageRecord& r) { r.entries[1].path = "data./a.bin"; }},
        {"a device name", [](PackageRecord& r) { r.entries[1].path = "data/con.txt"; }},
        {"an empty file", [](PackageRecord& r) { r.entries[2].size = 0; }},
        {"a file past 32 MiB",
         [](PackageRecord& r) {
             // Raised so that the large file fits: offset 60 plus 33,554,433 is 33,554,493, below
             // 40,000,000. With the payload left at 100, the range check alone could refuse the
             // record and the size limit would go untested.
             r.payload_size = 40'000'000;
             // 32 MiB is 33,554,432 bytes, so this is one byte more.
             r.entries[2].size = 33'554'433;
         }},
        {"a range past the payload", [](PackageRecord& r) { r.entries[2].offset = 61; }},
        {"a range past 2^64", [](PackageRecord& r) { r.entries[2].offset = UINT64_MAX; }},
        {"a path twice", [](PackageRecord& r) { r.entries[2].path = "data/a.bin"; }},
        {"an installer without entry", [](PackageRecord& r) { r.installer_name = "Setup.exe"; }},
        {"no entries", [](PackageRecord& r) { r.entries.clear(); }},
    };
    for (const Row& row : rows) {
        // A fresh record for each row, so the changes do not add up and each refusal belongs to
        // its own row.
        PackageRecord record = sound_record();
        row.change(record);
        EXPECT_EQ(verdict(record_json(record)), Verdict::refused) << row.name;
    }
}

// What a script sees: diff refuses a file that is no record with exit
// status 2 and one line naming it; a record's first byte decides that it is
// read as one, and whatever is neither a record nor an image is refused too.
TEST(RecordReader, DiffRefusesWhatIsNoRecordNamingIt)
{
    const testing::TempFolder folder;
    const fs::path good = folder / "good.package.json";
    testing::write_file(good, sound);
    struct Row {
        std::string name;
        std::string text;
    };
    // The byte order mark row is no record by its first byte, which is not the opening brace. The
    // rows that do begin with the brace are refused later, for a repeated name, for missing text
    // or for an id in capitals.
    const Row rows[] = {
        {"a record with a name twice",
         with("\"tool\": \"vellumary-pack\",", "\"tool\": \"vellumary-pack\", \"tool\": 1,")},
        {"a record cut short", sound.substr(0, 100)},
        {"a record of a package no build makes", with(std::string(64, 'a'), std::string(64, 'A'))},
        {"a record after a byte order mark", "\xef\xbb\xbf" + sound},
        {"text that is neither record nor image", "notes\n"},
        {"an empty file", ""},
    };
    for (const Row& row : rows) {
        // The rows share one path, and each writes its text there before the tool runs.
        const fs::path bad = folder / "bad.package.json";
        testing::write_file(bad, row.text);
        // The bad file is tried on both sides, so reading a good record first must not change the
        // refusal or the name in it.
        for (const auto& [old_file, new_file] : {std::pair{bad, good}, std::pair{good, bad}}) {
            const auto result = testing::run_pack_tool({"diff", old_file.native(), new_file.native()});
            EXPECT_EQ(result.exit_status, 2) << row.name;
            EXPECT_EQ(result.standard_output, "") << row.name;
            // The name must be that of the bad file, whichever side it stands on; the good one
            // must not be blamed.
            EXPECT_TRUE(result.standard_error.starts_with("vellumary-pack: \"" + bad.native() + "\": "))
                << row.name << ": " << result.standard_error;
            // Exactly one line break means exactly one line, so a script can take standard error
            // as a single message, even when the reason comes from deep inside the JSON.
            EXPECT_EQ(std::ranges::count(result.standard_error, '\n'), 1) << row.name << ": " << result.standard_error;
        }
    }
}

}  // namespace
}  // namespace vellumary::pack
