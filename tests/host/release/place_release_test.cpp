// Placing a release at the maintainer's output: what is refused before
// anything is touched, what is said when something worth a look is
// replaced, the lock, and the set at the output when the placing is killed
// at every step of the way.

#include "pack/common/file_calls.hpp"
#include "pack/common/posix_file.hpp"
#include "pack/release/place_release.hpp"
#include "pack/release/release_set.hpp"
#include "release_fixture.hpp"
#include "test_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vellumary::pack::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Everything below a folder, links not followed: kind and content (a
// link's target), so a test can tell that nothing was touched.
std::map<std::string, std::string> snapshot(const fs::path& folder)
{
    std::map<std::string, std::string> items;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path relative = it->path().lexically_relative(folder);
        const fs::file_status status = it->symlink_status();
        if (fs::is_symlink(status))
            items[relative] = "link to " + fs::read_symlink(it->path()).native();
        else if (fs::is_regular_file(status))
            items[relative] = "file " + read_file(it->path());
        else
            items[relative] = "kind " + std::to_string(static_cast<int>(status.type()));
    }
    return items;
}

void place_files(const ReleaseFiles& files, const fs::path& output)
{
    write_file(output, files.image);
    write_file(output.native() + ".package.json", files.record);
    write_file(output.native() + ".debug", files.debug);
}

// What lies at output, as a release: one of the two sets whole, or marked
// incomplete, or something else (which must never be).
enum class SetState { first, second, incomplete, broken };

SetState set_at(const fs::path& output, const ReleaseFiles& first, const ReleaseFiles& second)
{
    if (fs::exists(output.native() + ".vellumary-incomplete"))
        return SetState::incomplete;
    const std::string image = read_file(output);
    const std::string record = read_file(output.native() + ".package.json");
    const std::string debug = read_file(output.native() + ".debug");
    for (const auto& [files, state] : {std::pair{&first, SetState::first}, std::pair{&second, SetState::second}}) {
        if (image == files->image && record == files->record && debug == files->debug)
            return state;
    }
    return SetState::broken;
}

std::string state_name(SetState state)
{
    switch (state) {
    case SetState::first: return "the previous set";
    case SetState::second: return "the new set";
    case SetState::incomplete: return "marked incomplete";
    case SetState::broken: break;
    }
    return "a mixed or damaged set, not marked";
}

// The names in folder, sorted.
std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::ranges::sort(names);
    return names;
}

const std::vector<std::string> one_release{"Setup.exe", "Setup.exe.debug", "Setup.exe.package.json"};

// How a child process ended, and what it wrote to its pipe.
struct ChildEnd {
    int exit_status = -1;  // -1 when killed
    int signal = 0;
    std::string said;
};

// Runs body(pipe) in a forked child; its return value is the exit status.
ChildEnd in_child(const std::function<int(int pipe)>& body)
{
    int ends[2];
    if (::pipe(ends) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        ::_exit(body(ends[1]));
    }
    ::close(ends[1]);
    ChildEnd end;
    char chunk[512];
    for (ssize_t got; (got = ::read(ends[0], chunk, sizeof chunk)) != 0;) {
        if (got > 0)
            end.said.append(chunk, static_cast<std::size_t>(got));
        else if (errno != EINTR)
            break;
    }
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status))
        end.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        end.signal = WTERMSIG(status);
    return end;
}

void write_to(int pipe, std::string_view text)
{
    std::string line(text);
    line += '\n';
    [[maybe_unused]] const ssize_t written = ::write(pipe, line.data(), line.size());
}

// A release folder and a build tree beside it, with two releases built.
class Placing : public ::testing::Test {
protected:
    TempFolder temp;
    fs::path dist = temp / "dist";
    fs::path output = dist / "Setup.exe";
    ReleaseFiles first = make_release({.seed = "first"});
    ReleaseFiles second = make_release({.seed = "second"});
    BuiltRelease built_first = write_built(first, temp / "build-a", "vellumary-setup");
    BuiltRelease built_second = write_built(second, temp / "build-b", "vellumary-setup");

    void SetUp() override { fs::create_directories(dist); }
};

// ---------------------------------------------------------------------------
// Refused before anything is touched.

struct OutputRow {
    std::string_view name;
    // Lays out dist; returns why the row cannot be made here, if it cannot.
    std::function<std::optional<std::string>(const fs::path& dist, const ReleaseFiles& other)> lay_out;
    std::string output;   // relative to dist
    std::string subject;  // the file named, relative to dist; the output when empty
};

std::optional<std::string> nothing(const fs::path&, const ReleaseFiles&)
{
    return std::nullopt;
}

std::optional<std::string> make_socket(const fs::path& location)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (location.native().size() >= sizeof address.sun_path)
        return "the temporary folder's path is too long for a socket";
    std::strcpy(address.sun_path, location.c_str());
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound ? std::nullopt : std::optional<std::string>("bind: " + std::string(std::strerror(errno)));
}

const std::string long_name(240, 'n');
const std::string long_path = [] {
    std::string path;
    for (int i = 0; i < 20; ++i)
        path += std::string(250, 'd') + "/";
    return path + "Setup.exe";
}();

const std::vector<OutputRow> output_rows{
    {"a device node",
     [](const fs::path& dist, const ReleaseFiles&) -> std::optional<std::string> {
         if (::mknod((dist / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
             return "mknod: " + std::string(std::strerror(errno));
         return std::nullopt;
     },
     "null", ""},
    {"a FIFO",
     [](const fs::path& dist, const ReleaseFiles&) -> std::optional<std::string> {
         ::mkfifo((dist / "pipe").c_str(), 0666);
         return std::nullopt;
     },
     "pipe", ""},
    {"a socket", [](const fs::path& dist, const ReleaseFiles&) { return make_socket(dist / "socket"); }, "socket", ""},
    {"a folder",
     [](const fs::path& dist, const ReleaseFiles&) -> std::optional<std::string> {
         fs::create_directory(dist / "Setup.exe");
         return std::nullopt;
     },
     "Setup.exe", ""},
    {"a link to a folder",
     [](const fs::path& dist, const ReleaseFiles&) -> std::optional<std::string> {
         fs::create_directory(dist / "real");
         fs::create_directory_symlink("real", dist / "Setup.exe");
         return std::nullopt;
     },
     "Setup.exe", ""},
    {"a link to a FIFO",
     [](const fs::path& dist, const ReleaseFiles&) -> std::optional<std::string> {
         ::mkfifo((dist / "pipe").c_str(), 0666);
         fs::create_symlink("pipe", dist / "Setup.exe");
         return std::nullopt;
     },
     "Setup.exe", ""},
    {"the record's name is a FIFO",
     [](const fs::path& dist, const ReleaseFiles&) -> std::optional<std::string> {
         ::mkfifo((dist / "Setup.exe.package.json").c_str(), 0666);
         return std::nullopt;
     },
     "Setup.exe", "Setup.exe.package.json"},
    {"the debug file's name is a folder",
     [](const fs::path& dist, const ReleaseFiles&) -> std::optional<std::string> {
         fs::create_directory(dist / "Setup.exe.debug");
         return std::nullopt;
     },
     "Setup.exe", "Setup.exe.debug"},
    {"another release's record",
     [](const fs::path& dist, const ReleaseFiles& other) -> std::optional<std::string> {
         place_files(other, dist / "a.exe");
         return std::nullopt;
     },
     "a.exe.package.json", ""},
    {"another release's debug file",
     [](const fs::path& dist, const ReleaseFiles& other) -> std::optional<std::string> {
         place_files(other, dist / "a.exe");
         return std::nullopt;
     },
     "a.exe.debug", ""},
    {"the record name of a release that has none yet",
     [](const fs::path& dist, const ReleaseFiles& other) -> std::optional<std::string> {
         write_file(dist / "a.exe", other.image);
         return std::nullopt;
     },
     "a.exe.package.json", ""},
    {"a record whose release is gone",
     [](const fs::path& dist, const ReleaseFiles& other) -> std::optional<std::string> {
         write_file(dist / "a.exe.package.json", other.record);
         return std::nullopt;
     },
     "a.exe.package.json", ""},
    {"a debug file under another name",
     [](const fs::path& dist, const ReleaseFiles& other) -> std::optional<std::string> {
         write_file(dist / "symbols", other.debug);
         return std::nullopt;
     },
     "symbols", ""},
    {"a release where the record would go",
     [](const fs::path& dist, const ReleaseFiles& other) -> std::optional<std::string> {
         write_file(dist / "Setup.exe.package.json", other.image);
         return std::nullopt;
     },
     "Setup.exe", "Setup.exe.package.json"},
    {"notes where the debug file would go",
     [](const fs::path& dist, const ReleaseFiles&) -> std::optional<std::string> {
         write_file(dist / "Setup.exe.debug", "release notes\n");
         return std::nullopt;
     },
     "Setup.exe", "Setup.exe.debug"},
    {"a release where the debug file would go",
     [](const fs::path& dist, const ReleaseFiles& other) -> std::optional<std::string> {
         write_file(dist / "Setup.exe.debug", other.image);
         return std::nullopt;
     },
     "Setup.exe", "Setup.exe.debug"},
    {"a folder under a staging name",
     [](const fs::path& dist, const ReleaseFiles&) -> std::optional<std::string> {
         fs::create_directory(dist / "Setup.exe.debug.vellumary-new");
         return std::nullopt;
     },
     "Setup.exe", "Setup.exe.debug.vellumary-new"},
    {"an output named like a staged file", nothing, "Setup.exe.vellumary-new", ""},
    {"an output named like the marker", nothing, "Setup.exe.vellumary-incomplete", ""},
    {"a name whose side files are too long", nothing, long_name, ""},
    {"a folder name too long", nothing, std::string(300, 'f') + "/Setup.exe", ""},
    {"a path too long", nothing, long_path, ""},
};

TEST_F(Placing, RefusesAnOutputItMustNotWriteBeforeTouchingAnything)
{
    std::vector<std::string> skipped;
    for (const OutputRow& row : output_rows) {
        const TempFolder case_temp;
        const fs::path case_dist = case_temp / "dist";
        fs::create_directories(case_dist);
        if (const auto reason = row.lay_out(case_dist, first)) {
            skipped.push_back(std::string(row.name) + " (" + *reason + ")");
            continue;
        }
        const fs::path case_output = case_dist / row.output;
        const fs::path subject = row.subject.empty() ? case_output : case_dist / row.subject;
        const auto before = snapshot(case_temp.path());
        // The file named; a name too long may be named with what a placing adds to it.
        const std::string expected_start = "\"" + subject.native();

        const auto checked = check_release_output(case_output);
        ASSERT_FALSE(checked) << row.name;
        EXPECT_TRUE(checked.error().text().starts_with(expected_start))
            << row.name << ": names " << checked.error().text();

        PlaceOptions options;
        std::vector<std::string> said;
        options.say = [&](std::string_view line) { said.emplace_back(line); };
        const auto placed = place_release(built_second, case_output, options);
        ASSERT_FALSE(placed) << row.name;
        EXPECT_TRUE(placed.error().text().starts_with(expected_start))
            << row.name << ": names " << placed.error().text();
        EXPECT_TRUE(said.empty()) << row.name << ": said " << said.front();
        EXPECT_EQ(snapshot(case_temp.path()), before) << row.name << ": something was touched";
    }
    if (!skipped.empty()) {
        std::string list;
        for (const std::string& row : skipped)
            list += "\n  " + row;
        GTEST_SKIP() << "rows that cannot be made here:" << list;
    }
}

// The same checks pass where nothing is in the way, so the refusals above
// come from the row's mistake, not from the folder.
TEST_F(Placing, AcceptsAnOrdinaryOutputAndALinkToARegularFile)
{
    EXPECT_THAT(check_release_output(output), Succeeded());
    EXPECT_THAT(check_release_output(dist / "new/sub/Setup.exe"), Succeeded());
    place_files(first, output);
    EXPECT_THAT(check_release_output(output), Succeeded());
    write_file(dist / "elsewhere.exe", "kept\n");
    fs::create_symlink("elsewhere.exe", dist / "Linked.exe");
    ASSERT_THAT(place_release(built_second, dist / "Linked.exe"), Succeeded());
    EXPECT_FALSE(fs::is_symlink(dist / "Linked.exe"));
    EXPECT_EQ(read_file(dist / "Linked.exe"), second.image);
    EXPECT_EQ(read_file(dist / "elsewhere.exe"), "kept\n") << "the link's target was written through";
}

// What only the staging meets is left to it: the placing fails before the
// marker, the previous set stays whole with nothing beside it, and the
// refusal names the file or folder it could not write. A folder that cannot
// be written is refused before that too, by the check a build runs first
// (a full one is not: it still takes the check's empty file). Each row runs in a
// child, which can make a file system of its own (a private mount) or drop
// root; a row that cannot be made here is skipped.
TEST_F(Placing, WhatOnlyStagingMeetsLeavesThePreviousSetWhole)
{
    constexpr int cannot_make = 77;
    const ReleaseFiles large = make_release({.seed = "large", .stream_size = 1 << 20});
    const BuiltRelease built_large = write_built(large, temp / "build-large", "vellumary-setup");
    const auto own_file_system = [&](const char* options) {
        return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount("vellumary-test", dist.c_str(), "tmpfs", 0, options) == 0;
    };
    struct Row {
        std::string_view name;
        // Lays out dist around the previous set; false when it cannot be made here.
        std::function<bool()> lay_out;
        const BuiltRelease* built;
        fs::path output;
        bool checked_first = true;  // check_release_output refuses it too
    };
    const std::vector<Row> rows{
        {"the output's folder is a file", [&] { return place_files(first, output), true; }, &built_second,
         output / "out" / "Setup.exe"},
        {"a read-only file system",
         [&] {
             if (!own_file_system("size=1m"))
                 return false;
             place_files(first, output);
             return ::mount(nullptr, dist.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
         },
         &built_second, output},
        {"a full file system", [&] { return own_file_system("size=256k") && (place_files(first, output), true); },
         &built_large, output, false},
        {"a folder this user cannot write",
         [&] {
             place_files(first, output);
             fs::permissions(dist, fs::perms(0555));
             for (const fs::path& readable : {temp.path(), built_second.image.parent_path()})
                 fs::permissions(readable, fs::perms(0755));
             return ::setgid(65534) == 0 && ::setuid(65534) == 0 && ::access(dist.c_str(), W_OK) != 0;
         },
         &built_second, output},
    };
    for (const Row& row : rows) {
        const ChildEnd end = in_child([&](int pipe) {
            if (!row.lay_out())
                return cannot_make;
            const auto before = snapshot(dist);
            if (const auto checked = check_release_output(row.output); checked.has_value() == row.checked_first) {
                write_to(pipe, checked ? "passed the check" : "refused by the check: " + checked.error().text());
                return 1;
            }
            if (snapshot(dist) != before) {
                write_to(pipe, "the check changed the folder");
                return 1;
            }
            const auto placed = place_release(*row.built, row.output);
            if (placed) {
                write_to(pipe, "placed");
                return 1;
            }
            write_to(pipe, placed.error().text());
            if (snapshot(dist) != before) {
                write_to(pipe, "and the folder changed");
                return 1;
            }
            return placed.error().text().starts_with("\"" + dist.native() + "/") ? 0 : 1;
        });
        if (end.exit_status == cannot_make) {
            std::cout << "skipped, cannot be made here: " << row.name << "\n";
            continue;
        }
        EXPECT_EQ(end.exit_status, 0) << row.name << ": " << end.said;
        fs::permissions(dist, fs::perms(0755));
        fs::remove_all(dist);
        fs::create_directories(dist);
    }
}

// ---------------------------------------------------------------------------
// The built files must be one release.

TEST_F(Placing, RefusesBuiltFilesThatDoNotBelongTogether)
{
    using NamedFile = fs::path BuiltRelease::*;
    struct Row {
        std::string_view name;
        std::function<void(const BuiltRelease&)> spoil;
        NamedFile named;
    };
    const std::vector<Row> rows{
        {"the record of another package", [&](const BuiltRelease& built) { write_file(built.record, second.record); },
         &BuiltRelease::record},
        {"a record that differs from the image",
         [&](const BuiltRelease& built) { write_file(built.record, first.record + "\n"); }, &BuiltRelease::record},
        {"the debug file of another build", [&](const BuiltRelease& built) { write_file(built.debug, second.debug); },
         &BuiltRelease::debug},
    };
    for (const Row& row : rows) {
        const TempFolder build;
        const BuiltRelease built = write_built(first, build.path(), "vellumary-setup");
        row.spoil(built);
        const auto placed = place_release(built, output);
        ASSERT_FALSE(placed) << row.name;
        EXPECT_TRUE(placed.error().text().starts_with("\"" + (built.*row.named).native() + "\": "))
            << row.name << ": names " << placed.error().text();
        EXPECT_TRUE(names_in(dist).empty()) << row.name << ": something was written";
    }
    // The record's failure names the record and both packages.
    write_file(built_first.record, second.record);
    const auto placed = place_release(built_first, output);
    ASSERT_FALSE(placed);
    EXPECT_THAT(placed.error().text(), HasSubstr(built_first.record.native()));
    EXPECT_THAT(placed.error().text(), HasSubstr(first.package_id));
    EXPECT_THAT(placed.error().text(), HasSubstr(second.package_id));
}

// ---------------------------------------------------------------------------
// A placing: the set, its modes, what is said.

TEST_F(Placing, PlacesTheSetAndReplacesItAsOne)
{
    fs::permissions(built_first.image, fs::perms(0755));
    const fs::path nested = dist / "new" / "Setup.exe";
    ASSERT_THAT(place_release(built_first, nested), Succeeded());
    EXPECT_EQ(set_at(nested, first, second), SetState::first);
    EXPECT_EQ(names_in(nested.parent_path()), one_release);
    const auto mode = fs::status(nested).permissions();
    EXPECT_NE(mode & fs::perms::owner_exec, fs::perms::none) << "the image lost its execute bit";

    ASSERT_THAT(place_release(built_second, nested), Succeeded());
    EXPECT_EQ(set_at(nested, first, second), SetState::second);
    EXPECT_EQ(names_in(nested.parent_path()), one_release);

    const auto image = BootstrapperImage::read(nested);
    ASSERT_THAT(image, Succeeded());
    EXPECT_THAT(check_placed_release(nested, *image), Succeeded());
}

TEST_F(Placing, SaysWhenWhatItReplacesIsWorthALook)
{
    const ReleaseFiles signed_first = make_release({.seed = "first", .signed_image = true});
    // What each line must tell apart, in a word of it.
    constexpr std::string_view signed_release = "signed";
    constexpr std::string_view another_package = "another package";
    constexpr std::string_view no_release = "not a bootstrapper";
    struct Row {
        std::string_view name;
        std::function<void()> lay_out;
        std::vector<std::string_view> says;  // in order; nothing else
    };
    const std::vector<Row> rows{
        {"nothing there", [] {}, {}},
        {"a release of the same package", [&] { place_files(second, output); }, {}},
        {"a release of another package", [&] { place_files(first, output); }, {another_package}},
        {"a signed release of the same package",
         [&] { place_files(make_release({.seed = "second", .signed_image = true}), output); },
         {signed_release}},
        {"a signed release of another package",
         [&] { place_files(signed_first, output); },
         {signed_release, another_package}},
        {"a file that is no release", [&] { write_file(output, "a note\n"); }, {no_release}},
    };
    for (const Row& row : rows) {
        fs::remove_all(dist);
        fs::create_directories(dist);
        row.lay_out();
        PlaceOptions options;
        options.replace_signed = true;  // the signed rows' refusal without it is tested below
        std::vector<std::string> said;
        options.say = [&](std::string_view line) { said.emplace_back(line); };
        ASSERT_THAT(place_release(built_second, output, options), Succeeded()) << row.name;
        ASSERT_EQ(said.size(), row.says.size()) << row.name << (said.empty() ? "" : ": said " + said.front());
        for (std::size_t i = 0; i < said.size(); ++i) {
            EXPECT_THAT(said[i], HasSubstr(row.says[i])) << row.name;
            EXPECT_TRUE(said[i].starts_with("warning: \"" + output.native() + "\": ")) << row.name << ": " << said[i];
        }
        if (row.says.size() == 1 && row.says[0] == another_package) {
            EXPECT_THAT(said[0], HasSubstr(first.package_id)) << row.name;
        }
        EXPECT_EQ(set_at(output, first, second), SetState::second) << row.name;
    }
}

// A signature cannot be made again by a build: without the maintainer's
// word, a signed executable at the output is refused by the check before a
// build and by the placing, naming the output and the option, and nothing
// changes; with it, the release is replaced.
TEST_F(Placing, ReplacesASignedReleaseOnlyWhenToldTo)
{
    struct Row {
        std::string_view name;
        std::string_view seed;  // of the signed release at the output
    };
    const std::vector<Row> rows{
        {"a signed release of the same package", "second"},
        {"a signed release of another package", "first"},
    };
    for (const Row& row : rows) {
        fs::remove_all(dist);
        fs::create_directories(dist);
        place_files(make_release({.seed = row.seed, .signed_image = true}), output);
        const auto before = snapshot(temp.path());

        const auto checked = check_release_output(output);
        ASSERT_FALSE(checked) << row.name;
        PlaceOptions options;
        std::vector<std::string> said;
        options.say = [&](std::string_view line) { said.emplace_back(line); };
        const auto placed = place_release(built_second, output, options);
        ASSERT_FALSE(placed) << row.name;
        for (const std::string& text : {checked.error().text(), placed.error().text()}) {
            EXPECT_TRUE(text.starts_with("\"" + output.native() + "\": ")) << row.name << ": " << text;
            EXPECT_THAT(text, HasSubstr("signed")) << row.name;
            EXPECT_THAT(text, HasSubstr("--replace-signed")) << row.name;
        }
        EXPECT_TRUE(said.empty()) << row.name << ": said " << said.front();
        EXPECT_EQ(snapshot(temp.path()), before) << row.name << ": something was touched";

        EXPECT_THAT(check_release_output(output, true), Succeeded()) << row.name;
        options.replace_signed = true;
        ASSERT_THAT(place_release(built_second, output, options), Succeeded()) << row.name;
        EXPECT_EQ(set_at(output, first, second), SetState::second) << row.name;
        ASSERT_FALSE(said.empty()) << row.name;
        EXPECT_THAT(said.front(), HasSubstr("signature")) << row.name;
    }
    // Only a signed executable asks for the word: an unsigned release is
    // replaced as before.
    place_files(first, output);
    EXPECT_THAT(check_release_output(output), Succeeded());
    EXPECT_THAT(place_release(built_second, output), Succeeded());
}

// ---------------------------------------------------------------------------
// What ties a placed set together, as verify checks it.

TEST_F(Placing, AFileSwappedInBesideAPlacedReleaseIsFound)
{
    struct Row {
        std::string_view name;
        std::function<void()> spoil;
        std::optional<std::string> named;  // the suffix of the file named; nothing when the set is whole
    };
    const std::vector<Row> rows{
        {"an untouched set", [] {}, std::nullopt},
        {"another package's record", [&] { write_file(output.native() + ".package.json", second.record); },
         ".package.json"},
        {"another build's debug file", [&] { write_file(output.native() + ".debug", second.debug); }, ".debug"},
        {"an interrupted placing's marker", [&] { write_file(output.native() + ".vellumary-incomplete", ""); }, ""},
    };
    for (const Row& row : rows) {
        fs::remove_all(dist);
        ASSERT_THAT(place_release(built_first, output), Succeeded());
        row.spoil();
        const auto image = BootstrapperImage::read(output);
        ASSERT_THAT(image, Succeeded());
        const auto checked = check_placed_release(output, *image);
        if (!row.named) {
            EXPECT_THAT(checked, Succeeded()) << row.name;
            continue;
        }
        ASSERT_FALSE(checked) << row.name;
        EXPECT_TRUE(checked.error().text().starts_with("\"" + output.native() + *row.named + "\""))
            << row.name << ": " << checked.error().text();
    }
}

// ---------------------------------------------------------------------------
// Leftovers and interruptions.

TEST_F(Placing, RemovesStagedFilesOfAnInterruptedStaging)
{
    place_files(first, output);
    for (const char* suffix : {".vellumary-new", ".package.json.vellumary-new", ".debug.vellumary-new"})
        write_file(output.native() + suffix, "half written");
    std::vector<std::string> said;
    PlaceOptions options;
    options.say = [&](std::string_view line) { said.emplace_back(line); };
    // Without a marker the previous set is whole: finishing only tidies.
    ASSERT_THAT(finish_release(output, options), Succeeded());
    EXPECT_EQ(set_at(output, first, second), SetState::first);
    EXPECT_EQ(names_in(dist), one_release);
    EXPECT_TRUE(said.empty());

    for (const char* suffix : {".vellumary-new", ".debug.vellumary-new"})
        write_file(output.native() + suffix, "half written");
    ASSERT_THAT(place_release(built_second, output), Succeeded());
    EXPECT_EQ(set_at(output, first, second), SetState::second);
    EXPECT_EQ(names_in(dist), one_release);
}

// The number of steps a placing of second over first takes.
int count_steps(const BuiltRelease& built, const ReleaseFiles& previous)
{
    const TempFolder counting;
    place_files(previous, counting / "Setup.exe");
    int steps = 0;
    PlaceOptions options;
    options.after_step = [&](std::string_view) { ++steps; };
    if (!place_release(built, counting / "Setup.exe", options))
        return 0;
    return steps;
}

// Kills a placing of second over first after each of its steps, with
// SIGKILL (nothing can be done about it) and SIGTERM (held back while the set
// is being renamed). Each time the output holds the previous set, the new
// set, or the marker; verify refuses a marked set; finishing alone rolls a
// marked set forward to the new set (so every staged file the marker covers
// was complete); and a placing run again leaves the new set and nothing else.
TEST_F(Placing, KilledAtAnyStepLeavesOneSetOrTheMarkerAndARerunFinishes)
{
    const int steps = count_steps(built_second, first);
    ASSERT_GE(steps, 10);
    const ReleaseFiles third = make_release({.seed = "third"});
    const BuiltRelease built_third = write_built(third, temp / "build-c", "vellumary-setup");
    std::map<SetState, int> seen;
    for (const int signal : {SIGKILL, SIGTERM}) {
        for (int stop = 1; stop <= steps; ++stop) {
            const std::string at =
                std::string(signal == SIGKILL ? "SIGKILL" : "SIGTERM") + " after step " + std::to_string(stop);
            fs::remove_all(dist);
            fs::create_directories(dist);
            place_files(first, output);

            std::string step_name;
            const ChildEnd end = in_child([&](int pipe) {
                int done = 0;
                PlaceOptions options;
                options.after_step = [&](std::string_view step) {
                    if (++done == stop) {
                        write_to(pipe, step);
                        ::raise(signal);
                    }
                };
                return place_release(built_second, output, options) ? 0 : 1;
            });
            EXPECT_EQ(end.signal, signal) << at << ": the child was not stopped (exit " << end.exit_status << ")";
            const SetState state = set_at(output, first, second);
            ++seen[state];
            EXPECT_NE(state, SetState::broken) << at << " (" << end.said << ")";
            if (signal == SIGTERM) {
                EXPECT_NE(state, SetState::incomplete) << at << " (" << end.said << "): SIGTERM was not held back";
            }

            const auto image = BootstrapperImage::read(output);
            ASSERT_THAT(image, Succeeded()) << at;
            const auto verified = check_placed_release(output, *image);
            if (state == SetState::incomplete) {
                ASSERT_FALSE(verified) << at;
                EXPECT_TRUE(verified.error().text().starts_with("\"" + output.native() + "\": ")) << at;
            } else {
                EXPECT_THAT(verified, Succeeded()) << at;
            }

            // Three ways on: finish only, place the same again, place another.
            switch (stop % 3) {
            case 0:
                ASSERT_THAT(finish_release(output), Succeeded()) << at;
                EXPECT_EQ(set_at(output, first, second), state == SetState::incomplete ? SetState::second : state)
                    << at << ": finishing did not roll the marked set forward";
                break;
            case 1:
                ASSERT_THAT(place_release(built_second, output), Succeeded()) << at;
                EXPECT_EQ(set_at(output, first, second), SetState::second) << at;
                break;
            default:
                ASSERT_THAT(place_release(built_third, output), Succeeded()) << at;
                EXPECT_EQ(set_at(output, third, second), SetState::first) << at;
            }
            EXPECT_EQ(names_in(dist), one_release) << at << ": temporaries were left";
        }
    }
    // The sweep reached every kind of moment.
    EXPECT_GT(seen[SetState::first], 0);
    EXPECT_GT(seen[SetState::second], 0);
    EXPECT_GT(seen[SetState::incomplete], 0);
}

// A finishing that is itself killed leaves the set marked or finished, and
// the next one finishes it: the roll forward can be repeated at any point.
TEST_F(Placing, AnInterruptedFinishingIsFinishedByTheNext)
{
    // Stop a placing right after its marker is flushed, before any rename.
    const auto interrupted = [&] {
        fs::remove_all(dist);
        fs::create_directories(dist);
        place_files(first, output);
        return in_child([&](int) {
            PlaceOptions options;
            bool marked = false;
            options.after_step = [&](std::string_view step) {
                if (step == "write marker")
                    marked = true;
                else if (marked)
                    ::raise(SIGKILL);
            };
            return place_release(built_second, output, options) ? 0 : 1;
        });
    };
    ASSERT_EQ(interrupted().signal, SIGKILL);
    ASSERT_EQ(set_at(output, first, second), SetState::incomplete);
    int steps = 0;
    {
        const TempFolder copy;
        fs::copy(dist, copy / "dist");
        PlaceOptions options;
        options.after_step = [&](std::string_view) { ++steps; };
        ASSERT_THAT(finish_release(copy / "dist" / "Setup.exe", options), Succeeded());
    }
    ASSERT_GE(steps, 5);
    for (int stop = 1; stop <= steps; ++stop) {
        ASSERT_EQ(interrupted().signal, SIGKILL);
        const ChildEnd end = in_child([&](int) {
            int done = 0;
            PlaceOptions options;
            options.after_step = [&](std::string_view) {
                if (++done == stop)
                    ::raise(SIGKILL);
            };
            return finish_release(output, options) ? 0 : 1;
        });
        EXPECT_EQ(end.signal, SIGKILL) << "step " << stop;
        const SetState state = set_at(output, first, second);
        EXPECT_TRUE(state == SetState::incomplete || state == SetState::second)
            << "step " << stop << ": " << state_name(state);
        std::vector<std::string> said;
        PlaceOptions options;
        options.say = [&](std::string_view line) { said.emplace_back(line); };
        ASSERT_THAT(finish_release(output, options), Succeeded());
        EXPECT_EQ(set_at(output, first, second), SetState::second) << "step " << stop;
        EXPECT_EQ(names_in(dist), one_release) << "step " << stop;
        if (state == SetState::incomplete) {
            ASSERT_EQ(said.size(), 1u) << "step " << stop;
            EXPECT_TRUE(said[0].starts_with("\"" + output.native() + "\": ")) << said[0];
        }
    }
}

// ---------------------------------------------------------------------------
// The calls themselves: what makes the set durable shows only in their order.

// Passes every call on to the system's and notes it with the name it is made
// on ("folder" for the output's folder itself); a run of writes to one file
// is noted once. after_each, when set, runs after every call. A write to the
// file named takes_nothing takes no byte and names no error, errno left as
// an earlier call might leave it; after many it fails for good.
class RecordingCalls final : public FileCalls {
public:
    explicit RecordingCalls(const fs::path& folder) : folder_(fs::canonical(folder)) {}

    std::vector<std::string> calls;
    std::function<void()> after_each;
    std::string takes_nothing;

    int create(const fs::path& path, unsigned mode) override
    {
        note("create " + name_of(path));
        return done(system_file_calls().create(path, mode));
    }
    ssize_t write(int fd, std::span<const std::byte> bytes) override
    {
        note("write " + name_of(fd));
        if (!takes_nothing.empty() && name_of(fd) == takes_nothing) {
            errno = EIO;
            return ++writes_refused_ < 100 ? 0 : -1;
        }
        return done(system_file_calls().write(fd, bytes));
    }
    int flush(int fd) override
    {
        note("flush " + name_of(fd));
        return done(system_file_calls().flush(fd));
    }
    int close(int fd) override
    {
        note("close " + name_of(fd));
        return done(system_file_calls().close(fd));
    }
    int rename(const fs::path& from, const fs::path& to) override
    {
        note("rename " + name_of(from) + " " + name_of(to));
        return done(system_file_calls().rename(from, to));
    }
    int remove(const fs::path& path) override
    {
        note("remove " + name_of(path));
        return done(system_file_calls().remove(path));
    }

private:
    std::string name_of(const fs::path& path) const
    {
        std::error_code error;
        return fs::equivalent(path, folder_, error) ? "folder" : path.filename().native();
    }
    std::string name_of(int fd) const { return name_of(fs::read_symlink("/proc/self/fd/" + std::to_string(fd))); }
    void note(const std::string& call)
    {
        if (!(call.starts_with("write ") && !calls.empty() && calls.back() == call))
            calls.push_back(call);
    }
    template <class T>
    T done(T result)
    {
        const int error = errno;
        if (after_each)
            after_each();
        errno = error;
        return result;
    }

    fs::path folder_;
    int writes_refused_ = 0;
};

// Lays out a placing of files interrupted after its marker: every file
// staged in full, the marker written, nothing renamed yet.
void stage_by_hand(const ReleaseFiles& files, const fs::path& output)
{
    write_file(output.native() + ".package.json.vellumary-new", files.record);
    write_file(output.native() + ".debug.vellumary-new", files.debug);
    write_file(output.native() + ".vellumary-new", files.image);
    write_file(output.native() + ".vellumary-incomplete", "stopped before it finished\n");
}

// Each staged file is written, flushed and closed before the folder is
// flushed; the marker is written and flushed and its entry flushed before the
// first rename; the executable is renamed last; the folder is flushed after
// the renames and after the marker goes. A flush dropped or moved, which no
// interruption by a signal would show, changes the list.
TEST_F(Placing, MakesItsCallsInTheOrderThatKeepsTheSetWholeAcrossAPowerCut)
{
    const auto staged = [](std::string_view name) {
        const std::string file = std::string(name) + ".vellumary-new";
        return std::vector<std::string>{"create " + file, "write " + file, "flush " + file, "close " + file};
    };
    const std::vector<std::string> renames_and_after{
        "rename Setup.exe.package.json.vellumary-new Setup.exe.package.json",
        "rename Setup.exe.debug.vellumary-new Setup.exe.debug",
        "rename Setup.exe.vellumary-new Setup.exe",
        "flush folder",
        "remove Setup.exe.vellumary-incomplete",
        "flush folder",
    };
    std::vector<std::string> placing;
    for (const char* name : {"Setup.exe.package.json", "Setup.exe.debug", "Setup.exe"})
        std::ranges::copy(staged(name), std::back_inserter(placing));
    for (const char* call :
         {"flush folder", "create Setup.exe.vellumary-incomplete", "write Setup.exe.vellumary-incomplete",
          "flush Setup.exe.vellumary-incomplete", "close Setup.exe.vellumary-incomplete", "flush folder"})
        placing.emplace_back(call);
    std::ranges::copy(renames_and_after, std::back_inserter(placing));

    place_files(first, output);
    RecordingCalls placed(dist);
    PlaceOptions options;
    options.calls = &placed;
    ASSERT_THAT(place_release(built_second, output, options), Succeeded());
    EXPECT_THAT(placed.calls, ::testing::ElementsAreArray(placing));
    EXPECT_EQ(set_at(output, first, second), SetState::second);

    // Finishing an interrupted placing: the same renames, the same flushes.
    fs::remove_all(dist);
    fs::create_directories(dist);
    place_files(first, output);
    stage_by_hand(second, output);
    RecordingCalls finished(dist);
    options.calls = &finished;
    ASSERT_THAT(finish_release(output, options), Succeeded());
    EXPECT_THAT(finished.calls, ::testing::ElementsAreArray(renames_and_after));
    EXPECT_EQ(set_at(output, first, second), SetState::second);
}

// Whatever a placing staged, a staging that fails removes through the same
// calls, as the next placing does with what an interrupted one left: every
// remove is seen. A write that takes nothing and names no error ends the
// staging, and its refusal quotes no errno that some earlier call left.
TEST_F(Placing, RemovesWhatAFailedOrInterruptedStagingLeftThroughTheSameCalls)
{
    place_files(first, output);
    write_file(output.native() + ".debug.vellumary-new", "half written");
    RecordingCalls recorded(dist);
    recorded.takes_nothing = "Setup.exe.vellumary-new";
    PlaceOptions options;
    options.calls = &recorded;
    const auto placed = place_release(built_second, output, options);
    ASSERT_FALSE(placed);
    EXPECT_THAT(placed.error().text(), ::testing::AllOf(HasSubstr("Setup.exe.vellumary-new\": cannot write"),
                                                        ::testing::Not(HasSubstr("errno"))));
    std::vector<std::string> expected{"remove Setup.exe.debug.vellumary-new", "flush folder"};
    for (const std::string name : {"Setup.exe.package.json.vellumary-new", "Setup.exe.debug.vellumary-new"})
        expected.insert(expected.end(), {"create " + name, "write " + name, "flush " + name, "close " + name});
    expected.insert(expected.end(), {"create Setup.exe.vellumary-new", "write Setup.exe.vellumary-new",
                                     "remove Setup.exe.vellumary-new", "remove Setup.exe.debug.vellumary-new",
                                     "remove Setup.exe.package.json.vellumary-new"});
    EXPECT_THAT(recorded.calls, ::testing::ElementsAreArray(expected));
    EXPECT_EQ(set_at(output, first, second), SetState::first);
    EXPECT_EQ(names_in(dist), one_release);
}

// The staged file every output of the tool is written as: a leftover under
// its temporary name is removed, and the commit renamed, through its calls,
// the rename after the flush.
TEST_F(Placing, AStagedFileMakesEveryCallThroughItsCalls)
{
    const fs::path target = dist / "out.xz";
    write_file(dist / "out.xz.tmp", "left by a crashed run");
    RecordingCalls recorded(dist);
    const std::string_view bytes = "new";
    auto staged = StagedFile::write(target, std::as_bytes(std::span(bytes)), dist / "out.xz.tmp", 0666, recorded);
    ASSERT_THAT(staged, Succeeded());
    ASSERT_THAT(staged->commit(), Succeeded());
    EXPECT_THAT(recorded.calls, ::testing::ElementsAre("create out.xz.tmp", "remove out.xz.tmp", "create out.xz.tmp",
                                                       "write out.xz.tmp", "flush out.xz.tmp", "close out.xz.tmp",
                                                       "rename out.xz.tmp out.xz"));
    EXPECT_EQ(read_file(target), bytes);
    EXPECT_EQ(names_in(dist), std::vector<std::string>{"out.xz"});
}

// Passes every call on to the system's, but a write is cut short: the first
// one to each file is interrupted before it takes a byte (EINTR), and every
// other takes at most piece bytes. Notes, for each file flushed, whether
// it then held every byte its first write was given (a folder's flush
// is not noted).
class ShortWritingCalls final : public FileCalls {
public:
    explicit ShortWritingCalls(std::size_t piece) : piece_(piece) {}

    std::map<std::string, bool> whole_at_flush;  // by file name

    int create(const fs::path& path, unsigned mode) override { return system_file_calls().create(path, mode); }
    ssize_t write(int fd, std::span<const std::byte> bytes) override
    {
        if (offered_.try_emplace(name_of(fd), bytes.size()).second) {
            errno = EINTR;
            return -1;
        }
        return system_file_calls().write(fd, bytes.first(std::min(bytes.size(), piece_)));
    }
    int flush(int fd) override
    {
        struct stat status = {};
        if (const auto offered = offered_.find(name_of(fd)); offered != offered_.end())
            whole_at_flush[offered->first] =
                ::fstat(fd, &status) == 0 && static_cast<std::size_t>(status.st_size) == offered->second;
        return system_file_calls().flush(fd);
    }
    int close(int fd) override { return system_file_calls().close(fd); }
    int rename(const fs::path& from, const fs::path& to) override { return system_file_calls().rename(from, to); }
    int remove(const fs::path& path) override { return system_file_calls().remove(path); }

private:
    static std::string name_of(int fd)
    {
        return fs::read_symlink("/proc/self/fd/" + std::to_string(fd)).filename().native();
    }

    std::size_t piece_;
    std::map<std::string, std::size_t> offered_;  // the first write's length, by file name
};

// Every file of a placing, the marker too, goes through the one write loop:
// an interrupted or short write is taken up again until the file is whole.
TEST_F(Placing, WritesEveryFileWholeThroughInterruptedAndShortWrites)
{
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
        fs::remove_all(dist);
        fs::create_directories(dist);
        place_files(first, output);
        ShortWritingCalls calls(piece);
        PlaceOptions options;
        options.calls = &calls;
        EXPECT_THAT(place_release(built_second, output, options), Succeeded()) << piece << " bytes a write";
        EXPECT_EQ(set_at(output, first, second), SetState::second) << piece << " bytes a write";
        EXPECT_THAT(calls.whole_at_flush,
                    ::testing::UnorderedElementsAre(::testing::Pair("Setup.exe.vellumary-new", true),
                                                    ::testing::Pair("Setup.exe.debug.vellumary-new", true),
                                                    ::testing::Pair("Setup.exe.package.json.vellumary-new", true),
                                                    ::testing::Pair("Setup.exe.vellumary-incomplete", true)))
            << piece << " bytes a write";
    }
}

// A tool or a person that knows nothing of the marker looks at the three
// names only. After every call of a placing, and of the finishing of an
// interrupted one, it finds the previous executable (beside whatever side
// files) or the new executable beside the new record and debug file: the
// executable is renamed last, so never new beside an old side file.
TEST_F(Placing, AReaderThatIgnoresTheMarkerNeverSeesTheNewExecutableBesideAnOldSideFile)
{
    int new_image_seen = 0;
    const auto reader_looks = [&](const std::string& when, const std::string& call) {
        const std::string image = read_file(output);
        ASSERT_TRUE(image == first.image || image == second.image) << when << ", after " << call;
        if (image != second.image)
            return;
        ++new_image_seen;
        EXPECT_EQ(read_file(output.native() + ".package.json"), second.record)
            << when << ", after " << call << ": the new executable beside the old record";
        EXPECT_EQ(read_file(output.native() + ".debug"), second.debug)
            << when << ", after " << call << ": the new executable beside the old debug file";
    };
    struct Run {
        std::string when;
        std::function<Result<>(const PlaceOptions&)> run;
    };
    const std::vector<Run> runs{
        {"a placing", [&](const PlaceOptions& options) { return place_release(built_second, output, options); }},
        {"an interrupted placing finished",
         [&](const PlaceOptions& options) {
             stage_by_hand(second, output);
             return finish_release(output, options);
         }},
    };
    for (const Run& run : runs) {
        fs::remove_all(dist);
        fs::create_directories(dist);
        place_files(first, output);
        new_image_seen = 0;
        RecordingCalls watched(dist);
        watched.after_each = [&] { reader_looks(run.when, watched.calls.back()); };
        PlaceOptions options;
        options.calls = &watched;
        ASSERT_THAT(run.run(options), Succeeded()) << run.when;
        EXPECT_EQ(set_at(output, first, second), SetState::second) << run.when;
        // The new executable was there for the last calls, so the reader did look at it.
        EXPECT_GE(new_image_seen, 2) << run.when;
    }
}

// ---------------------------------------------------------------------------
// One placing at a time per output, however the output is reached.

TEST_F(Placing, WaitsForAnotherPlacingInTheSameFolderWhateverThePathSays)
{
    place_files(first, output);
    fs::create_directory_symlink(dist, temp / "linked-dist");
    const int held = ::open(dist.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // The lock belongs to the open folder, which the child shares until it closes it.
        ::close(held);
        ::close(ends[0]);
        PlaceOptions options;
        options.say = [&](std::string_view line) { write_to(ends[1], line); };
        ::_exit(place_release(built_second, temp / "linked-dist" / "Setup.exe", options) ? 0 : 1);
    }
    ::close(ends[1]);
    // The child says it waits, and waits.
    std::string said;
    pollfd readable{ends[0], POLLIN, 0};
    while (said.find('\n') == std::string::npos && ::poll(&readable, 1, 10'000) == 1) {
        char chunk[256];
        const ssize_t got = ::read(ends[0], chunk, sizeof chunk);
        if (got <= 0)
            break;
        said.append(chunk, static_cast<std::size_t>(got));
    }
    EXPECT_TRUE(said.starts_with("\"" + (temp / "linked-dist").native() + "\": ")) << "said " << said;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(set_at(output, first, second), SetState::first) << "placed while the folder was locked";

    ::close(held);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ends[0]);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(set_at(output, first, second), SetState::second);
}

// Two placings into one folder meet: the second waits, says so, and touches
// nothing until the first has finished, even for another output in that
// folder. The first holds still after taking its lock until the second has
// said it waits (or, were the lock not exclusive, has taken it too).
TEST_F(Placing, TwoPlacingsIntoOneFolderTakeTurns)
{
    place_files(first, output);
    const fs::path other = dist / "Other.exe";
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    const auto note = [&](std::string event) {
        const std::lock_guard<std::mutex> guard(mutex);
        events.push_back(std::move(event));
        changed.notify_all();
    };
    const auto seen = [&](std::string_view event) { return std::ranges::find(events, event) != events.end(); };
    const auto wait_for = [&](const std::function<bool()>& condition) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), condition);
    };

    Result<> first_placing = {};
    Result<> second_placing = {};
    std::thread first_thread([&] {
        PlaceOptions options;
        options.after_step = [&](std::string_view step) {
            note("first " + std::string(step));
            if (step == "lock")
                wait_for([&] { return seen("second waits") || seen("second lock"); });
        };
        first_placing = place_release(built_second, output, options);
    });
    ASSERT_TRUE(wait_for([&] { return seen("first lock"); }));
    std::thread second_thread([&] {
        PlaceOptions options;
        options.say = [&](std::string_view line) {
            if (line.find("waiting for another release") != std::string_view::npos)
                note("second waits");
        };
        options.after_step = [&](std::string_view step) { note("second " + std::string(step)); };
        second_placing = place_release(built_first, other, options);
    });
    first_thread.join();
    second_thread.join();

    EXPECT_THAT(first_placing, Succeeded());
    EXPECT_THAT(second_placing, Succeeded());
    const auto at = [&](std::string_view event) { return std::ranges::find(events, event) - events.begin(); };
    std::ptrdiff_t first_last = -1;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].starts_with("first "))
            first_last = static_cast<std::ptrdiff_t>(i);
    }
    std::string order;
    for (const std::string& event : events)
        order += "\n  " + event;
    ASSERT_TRUE(seen("second lock")) << order;
    EXPECT_LT(at("second waits"), at("second lock")) << "the second placing did not wait:" << order;
    EXPECT_LT(first_last, at("second lock")) << "the placings overlapped:" << order;
    EXPECT_EQ(set_at(output, first, second), SetState::second);
    EXPECT_EQ(set_at(other, first, second), SetState::first);
}

// ---------------------------------------------------------------------------
// The command, as make-bootstrapper.sh runs it.

TEST_F(Placing, TheCommandExitsAsAScriptExpects)
{
    const std::string out = output.native();
    struct Row {
        std::string_view name;
        std::vector<std::string> arguments;
        int exit_status;
        std::string names;  // what the first line on standard error names; nothing said when empty
    };
    const std::vector<Row> rows{
        {"no output", {"place-release", "--check-only"}, 2, "--output"},
        {"unknown option", {"place-release", "--output", out, "--force"}, 2, "--force"},
        {"a built file missing",
         {"place-release", "--image", built_second.image, "--record", built_second.record, "--output", out},
         2,
         "--debug"},
        {"built files with --check-only",
         {"place-release", "--check-only", "--image", built_second.image, "--output", out},
         2,
         "--image"},
        {"check a fine output", {"place-release", "--check-only", "--output", out}, 0, ""},
        {"check a folder", {"place-release", "--check-only", "--output", dist.native()}, 1, dist.native()},
        {"place",
         {"place-release", "--image", built_second.image, "--record", built_second.record, "--debug",
          built_second.debug, "--output", out},
         0,
         ""},
        {"place over a release of another package",
         {"place-release", "--image", built_first.image, "--record", built_first.record, "--debug", built_first.debug,
          "--output", out},
         0,
         out},
        {"finish where nothing was interrupted", {"place-release", "--finish", "--output", out}, 0, ""},
        {"place built files that do not belong together",
         {"place-release", "--image", built_first.image, "--record", built_second.record, "--debug", built_first.debug,
          "--output", out},
         1,
         built_second.record},
    };
    for (const Row& row : rows) {
        const CommandResult result = run_pack_tool(row.arguments);
        EXPECT_EQ(result.exit_status, row.exit_status) << row.name << ": " << result.standard_error;
        EXPECT_EQ(result.standard_output, "") << row.name;
        if (row.names.empty()) {
            EXPECT_EQ(result.standard_error, "") << row.name;
            continue;
        }
        EXPECT_THAT(result.standard_error.substr(0, result.standard_error.find('\n')),
                    HasSubstr("\"" + row.names + "\": "))
            << row.name;
        EXPECT_TRUE(result.standard_error.starts_with("vellumary-pack: ")) << row.name;
        if (row.exit_status == 1) {
            EXPECT_EQ(std::ranges::count(result.standard_error, '\n'), 1) << row.name << ": not one line";
        }
    }
    EXPECT_EQ(set_at(output, first, second), SetState::first);

    // Over a signed release: refused (exit 1, one line naming the output)
    // until --replace-signed is given, in either mode.
    place_files(make_release({.seed = "first", .signed_image = true}), output);
    const std::vector<std::string> check{"place-release", "--check-only", "--output", out};
    const std::vector<std::string> place{"place-release",
                                         "--image",
                                         built_second.image.native(),
                                         "--record",
                                         built_second.record.native(),
                                         "--debug",
                                         built_second.debug.native(),
                                         "--output",
                                         out};
    for (const auto& arguments : {check, place}) {
        const CommandResult refused = run_pack_tool(arguments);
        EXPECT_EQ(refused.exit_status, 1) << arguments[1] << ": " << refused.standard_error;
        EXPECT_TRUE(refused.standard_error.starts_with("vellumary-pack: \"" + out + "\": ")) << refused.standard_error;
        EXPECT_EQ(std::ranges::count(refused.standard_error, '\n'), 1) << refused.standard_error;
    }
    for (auto arguments : {check, place}) {
        arguments.emplace_back("--replace-signed");
        const CommandResult done = run_pack_tool(arguments);
        EXPECT_EQ(done.exit_status, 0) << arguments[1] << ": " << done.standard_error;
    }
    EXPECT_EQ(set_at(output, first, second), SetState::second);
}

// verify on a release as it lies at the output: the package proven, then
// the set. A small image of the fuzz seeds stands in (it proves, and has no
// debug link).
TEST_F(Placing, VerifyRefusesAnUnfinishedOrMismatchedSetBesideTheImage)
{
    fs::copy_file(fs::path(VELLUMARY_IMAGE_CORPUS_DIR) / "small.exe", output);
    const std::string record = run_pack_tool({"inspect", "--json", output.native()}).standard_output;
    ASSERT_FALSE(record.empty());
    struct Row {
        std::string_view name;
        std::function<void()> lay_out;
        int exit_status;
        std::string suffix;  // of the file named
    };
    const std::vector<Row> rows{
        {"the image and its record", [] {}, 0, ""},
        {"an interrupted placing's marker", [&] { write_file(output.native() + ".vellumary-incomplete", "marker\n"); },
         1, ""},
        {"another package's record", [&] { write_file(output.native() + ".package.json", first.record); }, 1,
         ".package.json"},
        {"a record edited by hand", [&] { write_file(output.native() + ".package.json", record + " "); }, 1,
         ".package.json"},
        {"a debug file the image does not link", [&] { write_file(output.native() + ".debug", first.debug); }, 1,
         ".debug"},
    };
    for (const Row& row : rows) {
        fs::remove(output.native() + ".vellumary-incomplete");
        fs::remove(output.native() + ".debug");
        write_file(output.native() + ".package.json", record);
        row.lay_out();
        const CommandResult result = run_pack_tool({"verify", output.native()});
        EXPECT_EQ(result.exit_status, row.exit_status) << row.name << ": " << result.standard_error;
        if (row.exit_status == 0) {
            EXPECT_TRUE(result.standard_output.starts_with("vellumary-pack: verified: ")) << row.name;
            continue;
        }
        EXPECT_EQ(result.standard_output, "") << row.name;
        EXPECT_TRUE(result.standard_error.starts_with("vellumary-pack: \"" + output.native() + row.suffix + "\": "))
            << row.name << ": " << result.standard_error;
        EXPECT_EQ(std::ranges::count(result.standard_error, '\n'), 1) << row.name;
    }
}

// The real program, killed from outside at moments spread over a placing of
// a large image: the same guarantees as the step sweep, with the signal
// arriving wherever it happens to.
TEST_F(Placing, TheCommandKilledFromOutsideLeavesOneSetOrTheMarker)
{
    const ReleaseFiles large = make_release({.seed = "large", .stream_size = 4 << 20});
    const BuiltRelease built_large = write_built(large, temp / "build-large", "vellumary-setup");
    const std::vector<std::string> arguments{"place-release",   "--image",          built_large.image,
                                             "--record",        built_large.record, "--debug",
                                             built_large.debug, "--output",         output.native()};
    const auto placing = [&] {
        std::vector<char*> argv{const_cast<char*>(VELLUMARY_PACK_TOOL)};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        return child;
    };
    // How long a whole placing takes here.
    place_files(first, output);
    const auto started = std::chrono::steady_clock::now();
    int status = 0;
    ::waitpid(placing(), &status, 0);
    const auto whole = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(set_at(output, first, large), SetState::second);

    constexpr int moments = 10;
    for (const int signal : {SIGKILL, SIGTERM}) {
        for (int moment = 0; moment < moments; ++moment) {
            const auto delay = whole * moment / moments;
            fs::remove_all(dist);
            fs::create_directories(dist);
            place_files(first, output);
            const pid_t child = placing();
            std::this_thread::sleep_for(delay);
            ::kill(child, signal);
            ::waitpid(child, &status, 0);
            const std::string at =
                std::to_string(signal) + " at " +
                std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(delay).count()) + " us";
            const SetState state = set_at(output, first, large);
            EXPECT_NE(state, SetState::broken) << at;
            if (signal == SIGTERM) {
                EXPECT_NE(state, SetState::incomplete) << at;
            }
            const CommandResult rerun = run_pack_tool(arguments);
            EXPECT_EQ(rerun.exit_status, 0) << at << ": " << rerun.standard_error;
            EXPECT_EQ(set_at(output, first, large), SetState::second) << at;
            EXPECT_EQ(names_in(dist), one_release) << at;
        }
    }
}

}  // namespace
}  // namespace vellumary::pack::testing
