// The release record's reader: the records the writer makes read back to the
// same package and the same bytes; what it refuses, word for word, with the
// byte positions the tool has always named; and packages no build makes.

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

constexpr std::string_view refused_record = "\"r.json\": is not a package record: ";

// What a refusal of r.json says after the file's name and "is not a package
// record: ", or "read" when there is none.
std::string verdict(std::string_view text)
{
    const auto record = parse_record_json(text, "r.json");
    if (record)
        return "read";
    const std::string& refusal = record.error().text();
    return refusal.starts_with(refused_record) ? refusal.substr(refused_record.size()) : "unnamed: " + refusal;
}

// level arrays around an item, as the value of "a".
std::string nested(int level, std::string_view item)
{
    return "{\"a\": " + std::string(level, '[') + std::string(item) + std::string(level, ']') + "}";
}

// A record read back is the record written, for any text its fields hold.
TEST(RecordReader, ReadsBackWhatItWrites)
{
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
    EXPECT_EQ(record_json(*back), record_json(record));
    EXPECT_EQ(back->tool_version, record.tool_version);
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
    fs::copy(demo_dir / "package", root / "package", fs::copy_options::recursive);
    testing::write_file(root / "package/Vellumary-Installer.exe",
                        testing::installer_stand_in("installer stand-in added by the build"));
    testing::write_file(root / "package/Vellumary.ico", "icon stand-in added by the build");
    const fs::path out = root / "out";
    const auto packed = testing::run_pack_tool(
        {"--input", (root / "package").native(), "--order", (demo_dir / "package.order").native(), "--out-source",
         (out / "p.cpp").native(), "--out-asm", (out / "p.S").native(), "--out-stream", (out / "p.xz").native(),
         "--out-record", (out / "p.package.json").native()});
    ASSERT_EQ(packed.exit_status, 0) << packed.standard_error;

    const auto record = read_package_record(out / "p.package.json");
    ASSERT_THAT(record, Succeeded());
    EXPECT_EQ(record_json(*record), testing::read_file(out / "p.package.json"));
    const auto package = pack_folder(root / "package", demo_dir / "package.order");
    ASSERT_THAT(package, Succeeded());
    EXPECT_EQ(record_json(*record), record_json(record_of(*package)));
}

// Every refusal the reader has always made, in its words and at its byte,
// including text the JSON library alone would accept.
TEST(RecordReader, RefusesWhatIsNotARecord)
{
    struct Row {
        std::string name;
        std::string text;
        std::string expected;
    };
    const std::string cut_entries =
        R"({"tool": "vellumary-pack", "tool_version": "0.1.0", "package_id": "", "installer": "", )";
    const Row rows[] = {
        {"empty text", "", "not JSON (byte 0: a value is missing)"},
        {"only space", "  \n", "not JSON (byte 3: a value is missing)"},
        {"cut after a name", "{\"tool\": ", "not JSON (byte 9: a value is missing)"},
        {"cut inside a string", "{\"tool\": \"vell", "not JSON (byte 14: the string does not end)"},
        {"cut after a backslash", "{\"tool\": \"a\\", "not JSON (byte 12: the string does not end)"},
        {"byte order mark", "\xef\xbb\xbf{}", "not JSON (byte 0: not a JSON value)"},
        {"not a value", "{\"a\": x}", "not JSON (byte 6: not a JSON value)"},
        {"array, not object", "[1, 2]", "\"tool\" is missing or of the wrong kind"},
        {"colon missing", "{\"a\" 1}", "not JSON (byte 5: ':' expected)"},
        {"comma missing between members", "{\"a\": 1 \"b\": 2}", "not JSON (byte 8: '}' expected)"},
        {"comma missing between items", "{\"a\": [1 2]}", "not JSON (byte 9: ']' expected)"},
        {"colon between items", "{\"a\": [1: 2]}", "not JSON (byte 8: ']' expected)"},
        {"comma after the last item", "{\"a\": [1,]}", "not JSON (byte 9: not a JSON value)"},
        {"comma after the last member", "{\"a\": 1,}", "not JSON (byte 8: '\"' expected)"},
        {"name not a string", "{1: 2}", "not JSON (byte 1: '\"' expected)"},
        {"name cut", "{\"a", "not JSON (byte 3: the string does not end)"},
        {"a string that words the library's errors", "{\"invalid string: surrogate U+D800..U+DBFF must be followed",
         "not JSON (byte 59: the string does not end)"},
        {"text after the document", "{} x", "not JSON (byte 3: text after the document)"},
        {"NUL after the document", "{}\0x"s, "not JSON (byte 2: text after the document)"},
        {"NUL for the document", "\0"s, "not JSON (byte 0: not a JSON value)"},
        {"literal cut short", "{\"a\": tru}", "not JSON (byte 6: not a JSON value)"},
        {"literal run on", "{\"a\": truex}", "not JSON (byte 10: '}' expected)"},
        {"unknown escape", "{\"tool\": \"a\\q\"}", "not JSON (byte 13: an unknown escape)"},
        {"control character", "{\"a\": \"x\ty\"}", "not JSON (byte 9: a control character in a string)"},
        {"\\u cut at the end", "{\"a\": \"\\u12", "not JSON (byte 9: \\u needs four hex digits)"},
        {"\\u short before the end", "{\"a\": \"\\u1\"}", "not JSON (byte 9: \\u needs four hex digits)"},
        {"\\u with a bad digit", "{\"a\": \"\\u12x4\"}", "not JSON (byte 12: \\u needs four hex digits)"},
        {"high surrogate alone", "{\"tool\": \"\\ud800\"}", "not JSON (byte 16: a lone surrogate)"},
        {"high surrogate, another escape", "{\"a\": \"\\ud800\\n\"}", "not JSON (byte 13: a lone surrogate)"},
        {"high surrogate at the end", "{\"a\": \"\\ud800", "not JSON (byte 13: a lone surrogate)"},
        {"high surrogate, backslash at the end", "{\"a\": \"\\ud800\\", "not JSON (byte 13: a lone surrogate)"},
        {"high surrogate, no low one", "{\"a\": \"\\ud800\\u0041\"}", "not JSON (byte 19: a lone surrogate)"},
        {"low surrogate alone", "{\"a\": \"\\udc00\"}", "not JSON (byte 13: a lone surrogate)"},
        {"low half with a bad digit", "{\"a\": \"\\ud800\\uzzzz\"}", "not JSON (byte 16: \\u needs four hex digits)"},
        {"negative number", "{\"n\": -1}", "not JSON (byte 6: not a JSON value)"},
        {"minus zero", "{\"n\": -0}", "not JSON (byte 6: not a JSON value)"},
        {"minus alone", "{\"n\": -}", "not JSON (byte 6: not a JSON value)"},
        {"fraction", "{\"n\": 1.5}", "not JSON (byte 7: not a whole number)"},
        {"point alone", "{\"n\": 1.}", "not JSON (byte 7: not a whole number)"},
        {"exponent", "{\"n\": 1e5}", "not JSON (byte 7: not a whole number)"},
        {"signed exponent", "{\"n\": 1E+2}", "not JSON (byte 7: not a whole number)"},
        {"exponent beyond a double", "{\"n\": 1e999}", "not JSON (byte 7: not a whole number)"},
        {"leading zero", "{\"n\": 012}", "not JSON (byte 9: not a whole number)"},
        {"leading zeros, long", "{\"n\": 000000000000000000000000001}", "not JSON (byte 33: not a whole number)"},
        {"2^64", "{\"n\": 18446744073709551616}", "not JSON (byte 25: number too large)"},
        {"twenty nines", "{\"n\": 99999999999999999999}", "not JSON (byte 25: number too large)"},
        {"2^64 - 1 is a number", "{\"n\": 18446744073709551615}", "\"tool\" is missing or of the wrong kind"},
        {"100 levels", std::string(100, '[') + std::string(100, ']'), "not JSON (byte 33: nested too deeply)"},
        {"33 levels", nested(32, "1"), "not JSON (byte 38: nested too deeply)"},
        {"32 levels are allowed", nested(31, "1"), "\"tool\" is missing or of the wrong kind"},
        {"an empty array at level 32", nested(32, ""), "\"tool\" is missing or of the wrong kind"},
        {"33 levels, space after the bracket", nested(31, "[ \n 1]"), "not JSON (byte 41: nested too deeply)"},
        {"33 levels, a member's value", nested(31, "{\"k\": \n 1}"), "not JSON (byte 42: nested too deeply)"},
        {"33 levels, cut", "{\"a\": " + std::string(32, '['), "not JSON (byte 38: nested too deeply)"},
        {"tool of another program", "{\"tool\": \"other\"}", "\"tool\" is not vellumary-pack"},
        {"tool not a string", "{\"tool\": 5}", "\"tool\" is missing or of the wrong kind"},
        {"a name twice: the first value counts", "{\"tool\": 5, \"tool\": \"vellumary-pack\"}",
         "\"tool\" is missing or of the wrong kind"},
        {"entry not an object",
         cut_entries + R"("stream": {"size": 1, "sha256": ""}, "payload": {"size": 1, "sha256": ""}, "entries": [1]})",
         "\"path\" is missing or of the wrong kind"},
        {"stream without size", cut_entries + R"("stream": {"sha256": ""}})",
         "\"size\" is missing or of the wrong kind"},
        {"ill-formed UTF-8 outside a string", "{\"a\": \xe9}", "not JSON (byte 6: not a JSON value)"},
        {"ill-formed UTF-8 in a string, then a fault", "{\"a\": \"\xe9\", \"tool\": 1}",
         "\"tool\" is missing or of the wrong kind"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(verdict(row.text), row.expected) << row.name;
}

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

// A record is read only when a build could have made its package, so a
// caller can rely on it as on one the build has just made.
TEST(RecordReader, RefusesPackagesNoBuildMakes)
{
    ASSERT_EQ(verdict(record_json(sound_record())), "read");
    const std::string entry_rule =
        " fails the entry rule (path, size 1 to 32 MiB, range inside the payload of 100 bytes)";
    struct Row {
        std::string name;
        std::function<void(PackageRecord&)> change;
        std::string expected;
    };
    const Row rows[] = {
        {"no tool version", [](PackageRecord& r) { r.tool_version.clear(); },
         "\"tool_version\" is not 1 to 16 printable ASCII characters"},
        {"a tool version of 17 characters", [](PackageRecord& r) { r.tool_version = "0.1.0-0123456789a"; },
         "\"tool_version\" is not 1 to 16 printable ASCII characters"},
        {"a line break in the tool version", [](PackageRecord& r) { r.tool_version = "0.1.0\n"; },
         "\"tool_version\" is not 1 to 16 printable ASCII characters"},
        {"a package id in capitals", [](PackageRecord& r) { r.package_id = std::string(64, 'A'); },
         "\"package_id\" is not 64 lowercase hex digits"},
        {"a stream digest one short", [](PackageRecord& r) { r.stream_digest.pop_back(); },
         "the stream's \"sha256\" is not 64 lowercase hex digits"},
        {"a payload digest not hex", [](PackageRecord& r) { r.payload_digest = std::string(64, 'g'); },
         "the payload's \"sha256\" is not 64 lowercase hex digits"},
        {"an entry without digest", [](PackageRecord& r) { r.entries[1].digest.clear(); },
         "the entry \"data/a.bin\"'s \"sha256\" is not 64 lowercase hex digits"},
        {"a backslash in a path", [](PackageRecord& r) { r.entries[1].path = "data\\a.bin"; },
         "the entry \"data\\\\a.bin\"" + entry_rule},
        {"a colon in a path", [](PackageRecord& r) { r.entries[1].path = "C:/a.bin"; },
         "the entry \"C:/a.bin\"" + entry_rule},
        {"an empty piece", [](PackageRecord& r) { r.entries[1].path = "data//a.bin"; },
         "the entry \"data//a.bin\"" + entry_rule},
        {"a piece ending in a dot", [](PackageRecord& r) { r.entries[1].path = "data./a.bin"; },
         "the entry \"data./a.bin\"" + entry_rule},
        {"a device name", [](PackageRecord& r) { r.entries[1].path = "data/con.txt"; },
         "the entry \"data/con.txt\"" + entry_rule},
        {"an empty file", [](PackageRecord& r) { r.entries[2].size = 0; }, "the entry \"data/copy.bin\"" + entry_rule},
        {"a file past 32 MiB",
         [](PackageRecord& r) {
             r.payload_size = 40'000'000;
             r.entries[2].size = 33'554'433;
         },
         "the entry \"data/copy.bin\" fails the entry rule (path, size 1 to 32 MiB, range inside the payload of "
         "40000000 bytes)"},
        {"a range past the payload", [](PackageRecord& r) { r.entries[2].offset = 61; },
         "the entry \"data/copy.bin\"" + entry_rule},
        {"a range past 2^64", [](PackageRecord& r) { r.entries[2].offset = UINT64_MAX; },
         "the entry \"data/copy.bin\"" + entry_rule},
        {"a path twice", [](PackageRecord& r) { r.entries[2].path = "data/a.bin"; },
         "the entry \"data/a.bin\" is listed twice"},
        {"an installer without entry", [](PackageRecord& r) { r.installer_name = "Setup.exe"; },
         "the installer \"Setup.exe\" is not the path of any entry"},
        {"no entries", [](PackageRecord& r) { r.entries.clear(); },
         "the installer \"Vellumary-Installer.exe\" is not the path of any entry"},
    };
    for (const Row& row : rows) {
        PackageRecord record = sound_record();
        row.change(record);
        EXPECT_EQ(verdict(record_json(record)), row.expected) << row.name;
    }
}

// Text the tool's reader once read although no writer makes it: JSON that is
// not UTF-8, and a name given twice, which readers take differently.
TEST(RecordReader, RefusesAmbiguousText)
{
    const std::string sound = record_json(sound_record());
    const std::size_t path = sound.find("data/a.bin");
    const auto with = [&](std::string_view before, std::string_view after) {
        std::string text = sound;
        return text.replace(text.find(before), before.size(), after);
    };
    struct Row {
        std::string name;
        std::string text;
        std::string expected;
    };
    const Row rows[] = {
        {"a Latin-1 byte in a path", with("data/a.bin", "data/\xe4.bin"),
         "not JSON (byte " + std::to_string(path + 5) + ": not UTF-8)"},
        {"an encoded surrogate in a path", with("data/a.bin", "data/\xed\xa0\x80.bin"),
         "not JSON (byte " + std::to_string(path + 5) + ": not UTF-8)"},
        {"a field twice", with("\"tool\": \"vellumary-pack\",", "\"tool\": \"vellumary-pack\", \"tool\": \"x\","),
         "the name \"tool\" is given twice in one object"},
        {"a field of an entry twice", with("\"size\": 40,", "\"size\": 40, \"size\": 40,"),
         "the name \"size\" is given twice in one object"},
        {"a name twice in a member nobody reads", with("{\n", "{\n  \"note\": {\"a\\n\": 1, \"a\\n\": 2},\n"),
         "the name \"a\\x0A\" is given twice in one object"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(verdict(row.text), row.expected) << row.name;
    // Members the reader does not know keep to the JSON of a record and are
    // otherwise left alone.
    EXPECT_EQ(verdict(with("{\n", "{\n  \"note\": [{\"a\": -0}],\n")), "not JSON (byte 19: not a JSON value)");
    EXPECT_EQ(verdict(with("{\n", "{\n  \"note\": [{\"a\": null, \"b\": true}],\n")), "read");
}

}  // namespace
}  // namespace vellumary::pack
