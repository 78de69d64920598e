// The cache operations through the fake file system: every condition that
// Wine cannot produce, and the exact calls made.
#include "base/messages.hpp"
#include "base/system_message.hpp"
#include "base/utf.hpp"
#include "cache/cached_file.hpp"
#include "cache/directory_tree.hpp"
#include "cache/link_check.hpp"
#include "cache/writer.hpp"
#include "fake_file_system.hpp"
#include "hash/sha256.hpp"
#include "support.hpp"

#include <gmock/gmock.h>

namespace vellumary {
namespace {

using ::testing::ElementsAre;
using testing::failure_text;
using testing::FakeFileSystem;
using testing::FsOperation;
using ::testing::HasSubstr;
using testing::Succeeded;

// The forward slash before Installer is deliberate test material: wherever this path is used, both
// separators have to count as one, and the logs expected below show backslashes and lower case
// throughout. The last level is 64 characters long, the length of a SHA-256 digest in hex.
const std::wstring root = L"C:\\Users\\u\\AppData\\Local\\Vellumary/Installer\\" + std::wstring(64, L'a');
// The longest content given to an Entry below is 100,000 bytes at position 0, so no Entry is
// refused for lying outside the payload.
constexpr std::uint64_t payload_size = 1'000'000;
// The writer puts this number into the temporary file's name: x.dll becomes x.4242.new beside it.
// The tests spell that name out, so a new value here has to be carried into them.
constexpr std::uint32_t test_pid = 4242;

// Returns a copy, so the result stays valid after the text it was made from is gone.
std::vector<std::byte> bytes_of(std::string_view text)
{
    auto b = std::as_bytes(std::span(text.data(), text.size()));
    return {b.begin(), b.end()};
}

// One entry whose content is `content`, with a digest that matches it.
struct Entry {
    // The body of the initialiser list reads the member `content`, not the parameter, which has
    // already been moved from by then.
    Entry(std::string path_text, std::string content_text)
        : path(std::move(path_text)), content(std::move(content_text)), digest(*sha256_hex(testing::as_bytes(content)))
    {
    }
    // The size and digest describe exactly what bytes() returns. A test gets a mismatch by putting
    // other bytes into the fake, not by altering the entry.
    ManifestEntry entry() const { return {path, digest, 0, content.size()}; }
    std::wstring file() const { return join_path(root, utf8_to_wide(path)); }
    std::vector<std::byte> bytes() const { return bytes_of(content); }
    // The order of declaration matters: members are initialised in this order, and digest is
    // computed from content. With digest first, it would hash a string that does not exist yet.
    std::string path, content, digest;
};

// Expected texts are built through the same function as the real ones, so the tests do not depend
// on the language or wording of the system's messages.
std::string os_text(std::uint32_t code)
{
    return os_error_text(static_cast<std::int32_t>(code));
}

// The walk starts at the path itself and drops one level at a time down to the bare drive, six
// calls for this path. A missing level does not end it.
TEST(CheckNoLinks, ExaminesThePathAndEveryAncestorInnermostFirst)
{
    FakeFileSystem files;
    // Nothing below this directory exists, so x, Local and AppData are all missing when they are
    // asked for, and the walk must still go on to the levels above them.
    files.add_directory(L"C:\\Users\\u");
    EXPECT_THAT(check_no_links(files, L"C:\\Users\\u\\AppData/Local\\x"), Succeeded());
    // The log holds normalised names: the path was passed with a forward slash and capitals, and
    // comes out with neither.
    EXPECT_THAT(files.log, ElementsAre("attributes c:\\users\\u\\appdata\\local\\x",
                                       "attributes c:\\users\\u\\appdata\\local", "attributes c:\\users\\u\\appdata",
                                       "attributes c:\\users\\u", "attributes c:\\users", "attributes c:"));
}

// The four places are the item itself, the cache root, a directory above the root and one directly
// under the drive. Each gets its own fake, so exactly one link is on the chain at a time.
TEST(CheckNoLinks, AReparsePointAnywhereOnTheChainIsRefused)
{
    for (const std::wstring& link : {root + L"\\payload\\x.dll", root, std::wstring(L"C:\\Users\\u\\AppData\\Local"),
                                     std::wstring(L"C:\\Users")}) {
        FakeFileSystem files;
        // A file one level deeper makes x.dll a directory here, so the chain exists down to the
        // path being checked.
        files.add_file(root + L"\\payload\\x.dll\\inner", {});
        files.add_link(link, true);
        EXPECT_EQ(failure_text(check_no_links(files, root + L"\\payload\\x.dll")), messages::path_has_link)
            << std::string(link.begin(), link.end());
    }
}

// When the attributes of a level are refused with access denied or a sharing violation, the
// directory entry is read instead and decides whether the level is a link. If that fails too, the
// first error is the one reported, because it names the original trouble.
TEST(CheckNoLinks, RefusedAttributesFallBackToTheDirectoryEntry)
{
    struct Row {
        const char* name;
        // Injected into the attributes call, in spite of the name; nothing is opened in this test.
        OsError open_error;
        // Without a value the find call works as usual and reports what the fake holds.
        std::optional<OsError> find_error;
        bool entry_is_link;
        std::string text;
    };
    const Row rows[] = {
        {"access denied, entry readable", ERROR_ACCESS_DENIED, std::nullopt, false, "<success>"},
        {"sharing violation, entry readable", ERROR_SHARING_VIOLATION, std::nullopt, false, "<success>"},
        {"access denied, entry is a link", ERROR_ACCESS_DENIED, std::nullopt, true,
         std::string(messages::path_has_link)},
        {"access denied, entry unreadable", ERROR_ACCESS_DENIED, ERROR_INVALID_FUNCTION, false,
         os_text(ERROR_ACCESS_DENIED)},
        {"other failure, no fallback", ERROR_INVALID_PARAMETER, std::nullopt, false, os_text(ERROR_INVALID_PARAMETER)},
    };
    for (const Row& row : rows) {
        FakeFileSystem files;
        const std::wstring folder = L"C:\\Users\\u\\AppData";
        if (row.entry_is_link)
            files.add_link(folder, true);
        else
            files.add_directory(folder);
        // The refusal sits on the parent of the path that is checked. Local itself is missing, so
        // the check gets past it and meets the refusal one level up.
        files.fail(FsOperation::attributes, folder, row.open_error);
        if (row.find_error)
            files.fail(FsOperation::find, folder, *row.find_error);
        EXPECT_EQ(failure_text(check_no_links(files, folder + L"\\Local")), row.text) << row.name;
        // One refused level costs one find call. An error outside the two fallback codes must be
        // reported without asking for the directory entry at all.
        EXPECT_EQ(files.count(FsOperation::find), row.open_error == ERROR_INVALID_PARAMETER ? 0u : 1u) << row.name;
    }
}

// A level that is not there cannot be a link, so these codes let the check continue. Treating one
// of them as a failure would stop a first installation, where the cache directories do not exist
// yet.
TEST(CheckNoLinks, EveryNotFoundCodeMeansTheItemIsNotThereYet)
{
    for (OsError code : {2u, 3u, 15u, 53u, 67u}) {
        FakeFileSystem files;
        files.fail(FsOperation::attributes, L"C:\\Users", code);
        EXPECT_THAT(check_no_links(files, L"C:\\Users\\u"), Succeeded()) << code;
    }
}

// Creation runs in two passes. The first tries the innermost level and moves outwards until a
// level can be made or already exists; the second comes back inwards and makes the rest.
TEST(CreateDirectoryTree, CreatesMissingLevelsOutermostFirst)
{
    FakeFileSystem files;
    files.add_directory(L"C:\\Users\\u\\AppData\\Local");
    ASSERT_THAT(create_directory_tree(files, root), Succeeded());
    EXPECT_TRUE(files.is_directory(root));
    const std::string local = "c:\\users\\u\\appdata\\local";
    const std::string id(64, 'a');
    // Only Local exists at the start. The tries for the id and for Installer fail for lack of a
    // parent, Vellumary succeeds, and then Installer and the id are tried again: five calls, with
    // two levels appearing twice.
    EXPECT_THAT(files.log, ElementsAre("mkdir " + local + "\\vellumary\\installer\\" + id,
                                       "mkdir " + local + "\\vellumary\\installer", "mkdir " + local + "\\vellumary",
                                       "mkdir " + local + "\\vellumary\\installer",
                                       "mkdir " + local + "\\vellumary\\installer\\" + id));

    // Clearing the log leaves only the calls of the second run to be counted.
    files.log.clear();
    ASSERT_THAT(create_directory_tree(files, root), Succeeded());
    EXPECT_EQ(files.log.size(), 1u) << "an existing directory is accepted at the first try";
}

TEST(CreateDirectoryTree, FailuresAndRaces)
{
    {
        FakeFileSystem files;
        // An "already exists" answer is good enough only when a directory stands there. A file in
        // that place has to come back as the error, or later steps would try to create entries
        // beneath a file.
        files.add_file(L"C:\\Local\\Vellumary", bytes_of("a file where a directory belongs"));
        EXPECT_EQ(failure_text(create_directory_tree(files, L"C:\\Local\\Vellumary\\Installer")),
                  os_text(ERROR_ALREADY_EXISTS));
    }
    {
        FakeFileSystem files;
        files.add_directory(L"C:\\Local");
        // Installer is tried first and fails because its parent is missing, so the outward pass
        // reaches Vellumary. The refusal there is not a missing parent, and it ends the attempt
        // with its own text.
        files.fail(FsOperation::mkdir, L"C:\\Local\\Vellumary", ERROR_ACCESS_DENIED);
        EXPECT_EQ(failure_text(create_directory_tree(files, L"C:\\Local\\Vellumary\\Installer")),
                  os_text(ERROR_ACCESS_DENIED));
    }
    {
        // The level above vanishes between the two passes (another process
        // removed it): the second try finds its parent missing and stops there.
        FakeFileSystem files;
        files.add_directory(L"C:\\Local\\Vellumary");
        // The failure has to answer both tries at this level. If only the first were refused, the
        // second pass would create Installer and then id, and the call would succeed.
        files.fail(FsOperation::mkdir, L"C:\\Local\\Vellumary\\Installer", ERROR_PATH_NOT_FOUND);
        auto outcome = create_directory_tree(files, L"C:\\Local\\Vellumary\\Installer\\id");
        EXPECT_EQ(failure_text(outcome), os_text(ERROR_PATH_NOT_FOUND));
    }
    {
        // An empty path and a bare drive root have no level that could be created, so both succeed
        // without a single call.
        FakeFileSystem files;
        EXPECT_THAT(create_directory_tree(files, L""), Succeeded());
        EXPECT_THAT(create_directory_tree(files, L"C:\\"), Succeeded());
        EXPECT_TRUE(files.log.empty());
    }
}

// Each row puts something different where the entry's file belongs and states both the outcome and
// the number of reads. Absence is a normal result here, not a failure, since the caller then knows
// that the file must be written.
TEST(CheckCachedFile, OutcomesByWhatStandsAtTheEntrysPlace)
{
    const Entry e("payload/mt4/x.dll", "the expected content");
    struct Row {
        const char* name;
        std::function<void(FakeFileSystem&)> arrange;
        std::string outcome;  // "intact", "missing" or a failure text
        // Zero shows that the verdict was reached before the content was touched. An intact file
        // takes two reads: one returns its 20 bytes, the next finds that nothing follows them.
        std::size_t reads;
    };
    // The lambdas refer to `e`, so it must be declared before this table and outlive it. A wrong
    // size is settled from the file information alone; only content of the right size, such as the
    // row with one changed letter, has to be hashed.
    const Row rows[] = {
        {"intact", [&](FakeFileSystem& files) { files.add_file(e.file(), e.bytes()); }, "intact", 2},
        {"missing", [&](FakeFileSystem& files) { files.add_directory(root); }, "missing", 0},
        {"directory missing too", [](FakeFileSystem&) {}, "missing", 0},
        {"one byte different",
         [&](FakeFileSystem& files) { files.add_file(e.file(), bytes_of("the expected contenT")); },
         std::string(messages::cached_file_changed), 2},
        {"shorter, nothing read", [&](FakeFileSystem& files) { files.add_file(e.file(), bytes_of("short")); },
         std::string(messages::cached_file_changed), 0},
        {"longer, nothing read",
         [&](FakeFileSystem& files) { files.add_file(e.file(), bytes_of("the expected content, and then some")); },
         std::string(messages::cached_file_changed), 0},
        {"empty file, nothing read", [&](FakeFileSystem& files) { files.add_file(e.file(), {}); },
         std::string(messages::cached_file_changed), 0},
        {"a link in its place with the right content",
         [&](FakeFileSystem& files) {
             files.add_file(e.file(), e.bytes());
             // find() hands out a pointer to const, so the cast is what lets a test alter a stored
             // item. The content matches the digest, which leaves the reparse attribute as the
             // sole reason for refusal.
             const_cast<FakeFileSystem::Item*>(files.find(e.file()))->extra_attributes = FILE_ATTRIBUTE_REPARSE_POINT;
         },
         std::string(messages::path_has_link), 0},
        {"a link above it", [&](FakeFileSystem& files) { files.add_link(root + L"\\payload", true); },
         std::string(messages::path_has_link), 0},
        {"a directory in its place", [&](FakeFileSystem& files) { files.add_directory(e.file()); },
         os_text(ERROR_ACCESS_DENIED), 0},
        {"open refused by a sharing violation",
         [&](FakeFileSystem& files) {
             files.add_file(e.file(), e.bytes());
             // Only the open fails; the link check before it still succeeds. Unlike a refused
             // attributes call, a sharing violation here has no second way and is reported as it
             // is.
             files.fail(FsOperation::open, e.file(), ERROR_SHARING_VIOLATION);
         },
         os_text(ERROR_SHARING_VIOLATION), 0},
        {"every not-found code of the open is absence",
         [&](FakeFileSystem& files) {
             files.add_file(e.file(), e.bytes());
             // The file is in the fake, yet the outcome is "missing": the error code of the open
             // decides, not what the fake contains.
             files.fail(FsOperation::open, e.file(), ERROR_BAD_NET_NAME);
         },
         "missing", 0},
        {"information unreadable",
         [&](FakeFileSystem& files) {
             files.add_file(e.file(), e.bytes());
             // The file is already open when this call fails, so the row also tests that the
             // handle is closed on the early way out.
             files.fail(FsOperation::size, e.file(), ERROR_INVALID_FUNCTION);
         },
         os_text(ERROR_INVALID_FUNCTION), 0},
        {"a read fails",
         [&](FakeFileSystem& files) {
             files.add_file(e.file(), e.bytes());
             // The expected count of one means that a failed read is reported at once and not
             // tried again.
             files.fail(FsOperation::read, e.file(), ERROR_CRC);
         },
         os_text(ERROR_CRC), 1},
        {"grows after its size was taken",
         [&](FakeFileSystem& files) {
             files.add_file(e.file(), e.bytes());
             // The hook runs between the size query and the first read. The size taken is 20, the
             // file then has 21 bytes, and reading up to one byte past the size brings the extra
             // one in with the first read, which is enough to refuse the file.
             files.after_size = [&files, &e](const std::wstring&) {
                 auto* item = const_cast<FakeFileSystem::Item*>(files.find(e.file()));
                 item->bytes.push_back(std::byte{'!'});
             };
         },
         std::string(messages::cached_file_changed), 1},
    };
    // A new fake for each row keeps injected failures, hooks and call counts from leaking into the
    // next one.
    for (const Row& row : rows) {
        FakeFileSystem files;
        row.arrange(files);
        auto outcome = check_cached_file(files, root, e.entry(), payload_size);
        // Success and failure are folded into one string, so a row needs a single expected value
        // whichever way the call ends.
        std::string seen = outcome ? (*outcome == CachedFile::intact ? "intact" : "missing") : outcome.error().text();
        EXPECT_EQ(seen, row.outcome) << row.name;
        EXPECT_EQ(files.count(FsOperation::read), row.reads) << row.name;
        EXPECT_EQ(files.open_handles(), 0u) << row.name << ": a handle was left open";
    }
}

TEST(CheckCachedFile, NeverReadsMoreThanOneByteBeyondTheSize)
{
    // More than one full read of 65,536 bytes, so the limit has to hold over the sum of the reads
    // and not just within the first.
    const Entry e("x.bin", std::string(70'000, 'q'));
    FakeFileSystem files;
    files.add_file(e.file(), e.bytes());
    files.after_size = [&](const std::wstring&) {
        auto* item = const_cast<FakeFileSystem::Item*>(files.find(e.file()));
        // Reading this file to its end in pieces of 65,536 bytes would take 16 reads. The limit is
        // what keeps a file that grows without end from holding up the check.
        item->bytes.resize(1'000'000, std::byte{'q'});
    };
    EXPECT_EQ(failure_text(check_cached_file(files, root, e.entry(), payload_size)), messages::cached_file_changed);
    // 65,536 + 4,465 bytes: the size plus one, then a read with nothing left to ask.
    EXPECT_EQ(files.count(FsOperation::read), 2u);
}

TEST(CheckCachedFile, AnInvalidEntryFailsBeforeAnyFileSystemCall)
{
    FakeFileSystem files;
    const std::string digest(64, 'a');
    // One broken rule each: a step to the parent, a backslash, a drive colon, a trailing separator
    // and a trailing dot. Joined to the root, such names could lead outside it or reach a
    // differently named file.
    for (std::string_view path : {"../escape", "a\\b", "C:x", "dir/", "name."}) {
        EXPECT_EQ(failure_text(check_cached_file(files, root, {path, digest, 0, 1}, payload_size)),
                  messages::entry_path_invalid)
            << path;
    }
    // The path is fine in this one; the size of zero is what makes the entry invalid, and it
    // shares the text used for bad paths.
    EXPECT_EQ(failure_text(check_cached_file(files, root, {"ok", digest, 0, 0}, payload_size)),
              messages::entry_path_invalid);
    // Covers all the calls above, so not even a link check may come before the entry's own
    // validation.
    EXPECT_TRUE(files.log.empty());
}

// The final name must not appear until the complete content has been flushed under the temporary
// name. A run cut short then leaves at worst a stray .new file, not a partial file under the name
// that later runs check.
TEST(MaterializeEntry, WritesThroughAFlushedTemporaryFileThenRenames)
{
    const Entry e("payload/mt4/x.dll", std::string(100'000, 'z'));
    FakeFileSystem files;
    files.add_directory(L"C:\\Users\\u\\AppData\\Local");
    // Each write accepts at most this many bytes, so the writer has to continue from where the
    // last one stopped: 30,000 three times and then 10,000 make the four writes expected below.
    files.write_piece = 30'000;
    ASSERT_THAT(materialize_entry(files, root, e.entry(), e.bytes(), payload_size, test_pid), Succeeded());
    ASSERT_NE(files.find(e.file()), nullptr);
    EXPECT_EQ(files.find(e.file())->bytes, e.bytes());
    EXPECT_EQ(files.find(root + L"\\payload\\mt4\\x.4242.new"), nullptr);
    EXPECT_EQ(files.count(FsOperation::write), 4u);
    EXPECT_EQ(files.count(FsOperation::flush), 1u);
    EXPECT_EQ(files.moves_of_open_files, 0u) << "the temporary file was renamed while still open";
    // The order that makes the final name safe: create, write, flush, close, rename.
    std::vector<std::string> steps;
    // A log line is the operation, a blank and the path. Keeping just the lines that name the
    // temporary file drops the directory calls and the checks of the target.
    for (const std::string& line : files.log) {
        std::string op = line.substr(0, line.find(' '));
        if ((op == "create" || op == "write" || op == "flush" || op == "close" || op == "move") &&
            line.find(".4242.new") != std::string::npos)
            steps.push_back(op);
    }
    EXPECT_THAT(steps, ElementsAre("create", "write", "write", "write", "write", "flush", "close", "move"));
    EXPECT_EQ(files.open_handles(), 0u);
}

TEST(MaterializeEntry, AnIntactFileIsLeftAloneAndNothingIsCreated)
{
    const Entry e("payload/x.dll", "content");
    FakeFileSystem files;
    files.add_file(e.file(), e.bytes());
    ASSERT_THAT(materialize_entry(files, root, e.entry(), e.bytes(), payload_size, test_pid), Succeeded());
    // The counts are unsigned, so their sum is zero only if each of them is.
    EXPECT_EQ(files.count(FsOperation::mkdir) + files.count(FsOperation::create) + files.count(FsOperation::move), 0u);
}

// The cache scan refuses a changed file before the walk, but the file can
// change between the two, or another bootstrapper can be at work: the
// writer's own check refuses it too, and it is never repaired.
TEST(MaterializeEntry, AChangedFileAtTheTargetFailsAndStaysAsItWas)
{
    // The entry stays the same in all rows and only the file in the fake differs. The first row
    // has the right size and can be told apart by its digest alone.
    const Entry e("payload/x.dll", "the expected content");
    const std::wstring temporary = root + L"\\payload\\x.4242.new";
    const struct {
        const char* name;
        std::vector<std::byte> bytes;
    } rows[] = {
        {"one byte different", bytes_of("the expected contenT")},
        {"shorter", bytes_of("short")},
        {"longer", bytes_of("the expected content, and then some")},
        {"empty", {}},
    };
    for (const auto& row : rows) {
        FakeFileSystem files;
        files.add_file(e.file(), row.bytes);
        EXPECT_EQ(failure_text(materialize_entry(files, root, e.entry(), e.bytes(), payload_size, test_pid)),
                  messages::cached_file_changed)
            << row.name;
        ASSERT_NE(files.find(e.file()), nullptr) << row.name;
        EXPECT_EQ(files.find(e.file())->bytes, row.bytes) << row.name << ": the changed file was written over";
        EXPECT_EQ(files.find(temporary), nullptr) << row.name;
        // Every way of altering the disk is listed, deletion included: a changed file must not be
        // removed to make room for a good one either.
        for (FsOperation touching : {FsOperation::mkdir, FsOperation::create, FsOperation::write, FsOperation::move,
                                     FsOperation::rename, FsOperation::delete_file, FsOperation::delete_by_handle})
            EXPECT_EQ(files.count(touching), 0u) << row.name << ": " << testing::operation_name(touching);
        EXPECT_EQ(files.open_handles(), 0u) << row.name;
    }
}

// Whatever step fails, the caller gets the text of the failure that matters, the temporary file is
// gone and nothing stands under the final name. A later run therefore finds the entry missing and
// can write it afresh.
TEST(MaterializeEntry, FailuresRemoveTheTemporaryFileAndLeaveTheTargetAbsent)
{
    const Entry e("payload/x.dll", std::string(10'000, 'w'));
    const std::wstring temporary = root + L"\\payload\\x.4242.new";
    struct Row {
        const char* name;
        std::function<void(FakeFileSystem&)> arrange;
        std::string text;
        // Whether the clean-up had to delete through a handle because the deletion by name was
        // refused.
        bool delete_by_handle;
    };
    // The first rows stop the run during writing or flushing, the middle ones at the rename, and
    // the last one breaks the clean-up as well. With room for 4,096 of the 10,000 bytes, the first
    // row leaves a partly written file to be removed.
    const Row rows[] = {
        {"disk full while writing", [](FakeFileSystem& files) { files.disk_full_after = 4'096; },
         os_text(ERROR_DISK_FULL), false},
        {"a write that takes nothing", [](FakeFileSystem& files) { files.write_piece = 0; },
         std::string(messages::write_failed), false},
        {"a failed write", [&](FakeFileSystem& files) { files.fail(FsOperation::write, temporary, ERROR_IO_DEVICE); },
         os_text(ERROR_IO_DEVICE), false},
        {"flush fails", [&](FakeFileSystem& files) { files.fail(FsOperation::flush, temporary, ERROR_DISK_FULL); },
         os_text(ERROR_DISK_FULL), false},
        {"rename refused, reopen refused",
         [&](FakeFileSystem& files) {
             // After access denied, the writer reopens the temporary file to rename it through its
             // handle. If that open fails, its sharing violation is dropped and the refusal of the
             // first rename is reported.
             files.fail(FsOperation::move, temporary, ERROR_ACCESS_DENIED);
             files.fail(FsOperation::open_for_rename, temporary, ERROR_SHARING_VIOLATION);
         },
         os_text(ERROR_ACCESS_DENIED), false},
        {"rename refused, handle rename finds a directory not empty",
         [&](FakeFileSystem& files) {
             // The one error of the handle rename in this table that replaces the first refusal,
             // as it tells more about what stands in the way.
             files.fail(FsOperation::move, temporary, ERROR_ACCESS_DENIED);
             files.fail(FsOperation::rename, temporary, ERROR_DIR_NOT_EMPTY);
         },
         os_text(ERROR_DIR_NOT_EMPTY), false},
        {"rename refused, handle rename fails otherwise",
         [&](FakeFileSystem& files) {
             // Same route as above, but this code says nothing useful about the target, so the
             // original access denied is kept.
             files.fail(FsOperation::move, temporary, ERROR_ACCESS_DENIED);
             files.fail(FsOperation::rename, temporary, ERROR_INVALID_PARAMETER);
         },
         os_text(ERROR_ACCESS_DENIED), false},
        {"rename fails otherwise",
         [&](FakeFileSystem& files) { files.fail(FsOperation::move, temporary, ERROR_NOT_SAME_DEVICE); },
         os_text(ERROR_NOT_SAME_DEVICE), false},
        {"deletion refused, then through the handle",
         [&](FakeFileSystem& files) {
             // The flush failure is there to bring on the clean-up. Deleting by name is then
             // refused and the handle is used instead, and neither step may replace the flush
             // error in the result.
             files.fail(FsOperation::flush, temporary, ERROR_DISK_FULL);
             files.fail(FsOperation::delete_file, temporary, ERROR_ACCESS_DENIED);
         },
         os_text(ERROR_DISK_FULL), true},
    };
    for (const Row& row : rows) {
        FakeFileSystem files;
        // The payload directory does not exist yet, so each row also passes through the creation
        // of directories.
        files.add_directory(root);
        row.arrange(files);
        EXPECT_EQ(failure_text(materialize_entry(files, root, e.entry(), e.bytes(), payload_size, test_pid)), row.text)
            << row.name;
        EXPECT_EQ(files.find(e.file()), nullptr) << row.name;
        EXPECT_EQ(files.find(temporary), nullptr) << row.name;
        EXPECT_EQ(files.count(FsOperation::delete_by_handle), row.delete_by_handle ? 1u : 0u) << row.name;
        EXPECT_EQ(files.open_handles(), 0u) << row.name;
    }
}

TEST(MaterializeEntry, RenameRefusedWithAccessDeniedSucceedsThroughTheHandle)
{
    const Entry e("x.dll", "bytes");
    FakeFileSystem files;
    files.add_directory(root);
    // Only the rename by path is refused. Reopening the file and renaming it through the handle
    // still work, and the run must end as if nothing had happened.
    files.fail(FsOperation::move, root + L"\\x.4242.new", ERROR_ACCESS_DENIED);
    ASSERT_THAT(materialize_entry(files, root, e.entry(), e.bytes(), payload_size, test_pid), Succeeded());
    EXPECT_EQ(files.find(e.file())->bytes, e.bytes());
    EXPECT_EQ(files.count(FsOperation::rename), 1u);
    EXPECT_EQ(files.open_handles(), 0u);
}

// When both renames are refused, the writer looks at the target once more. If the wanted content
// is there by now, the work is done, whoever did it; otherwise the refusal stands.
TEST(MaterializeEntry, ARefusedRenameOverTheSameFileWrittenByAnotherProcessSucceeds)
{
    const Entry e("x.dll", "bytes");
    const std::wstring temporary = root + L"\\x.4242.new";
    for (bool other_wrote_it : {true, false}) {
        FakeFileSystem files;
        files.add_directory(root);
        // The other process renames its copy into place just before ours,
        // and holds it open (for its own check, or running it).
        files.on_call = [&](FsOperation operation, const std::wstring&) {
            // Adds the file at the moment of the rename, after the writer's first look found
            // nothing. Testing for its absence keeps a later call from putting it in again.
            if (operation == FsOperation::move && !files.find(e.file()))
                files.add_file(e.file(), other_wrote_it ? e.bytes() : bytes_of("other"));
        };
        // Both routes have to be refused, or our own copy would replace the other one and the
        // second look at the target would never be needed.
        files.fail(FsOperation::move, temporary, ERROR_ACCESS_DENIED);
        files.fail(FsOperation::rename, temporary, ERROR_ACCESS_DENIED);
        auto outcome = materialize_entry(files, root, e.entry(), e.bytes(), payload_size, test_pid);
        // With other content at the target the result is the rename's access denied, not the text
        // for a changed file.
        if (other_wrote_it)
            EXPECT_THAT(outcome, Succeeded());
        else
            EXPECT_EQ(failure_text(outcome), os_text(ERROR_ACCESS_DENIED));
        EXPECT_EQ(files.find(temporary), nullptr);
        EXPECT_EQ(files.open_handles(), 0u);
    }
}

TEST(MaterializeEntry, ALinkOnTheTargetsChainStopsBeforeAnythingIsCreated)
{
    // The directory mt4 lies between the link and the file, so the link is found two levels above
    // the target, not on the file itself.
    const Entry e("payload/mt4/x.dll", "bytes");
    FakeFileSystem files;
    files.add_directory(root);
    files.add_link(root + L"\\payload", true);
    // The first check already sees the link.
    EXPECT_EQ(failure_text(materialize_entry(files, root, e.entry(), e.bytes(), payload_size, test_pid)),
              messages::path_has_link);
    EXPECT_EQ(files.count(FsOperation::create), 0u);
}

// The links are checked a second time once the directories exist. Without that, a link put in
// place after the first check would lead the new file out of the cache.
TEST(MaterializeEntry, ALinkAppearingAfterTheCheckIsCaughtBeforeWriting)
{
    const Entry e("payload/mt4/x.dll", "bytes");
    FakeFileSystem files;
    files.add_directory(root);
    // Someone puts a link where the file's directory is about to be made.
    files.on_call = [&](FsOperation operation, const std::wstring& key) {
        // The hook receives normalised names, hence the comparison with key(). At the first check
        // payload and mt4 are missing and the chain is clean; the link appears when mt4 is about
        // to be made, and only once.
        if (operation == FsOperation::mkdir && key == FakeFileSystem::key(root + L"\\payload\\mt4") && !files.find(key))
            files.add_link(key, true);
    };
    EXPECT_EQ(failure_text(materialize_entry(files, root, e.entry(), e.bytes(), payload_size, test_pid)),
              messages::path_has_link);
    EXPECT_EQ(files.count(FsOperation::create), 0u);
}

// The temporary file must be new. An existing one is neither reused nor deleted, since this call
// did not create it, and the clean-up applies only to what the call made itself.
TEST(MaterializeEntry, LeftoverTemporaryOfThisProcessIsAFailureAndStays)
{
    const Entry e("payload/x.dll", "bytes");
    FakeFileSystem files;
    files.add_file(root + L"\\payload\\x.4242.new", bytes_of("leftover"));
    // The same target under another process number: its name differs, so it neither blocks this
    // run nor may be touched by it.
    files.add_file(root + L"\\payload\\x.77.new", bytes_of("other process"));
    EXPECT_EQ(failure_text(materialize_entry(files, root, e.entry(), e.bytes(), payload_size, test_pid)),
              os_text(ERROR_FILE_EXISTS));
    EXPECT_EQ(files.find(root + L"\\payload\\x.4242.new")->bytes, bytes_of("leftover"));
    EXPECT_NE(files.find(root + L"\\payload\\x.77.new"), nullptr);
    EXPECT_EQ(files.find(e.file()), nullptr);
    // Shows that the failed creation did not set off the clean-up that the later failures go
    // through.
    EXPECT_EQ(files.count(FsOperation::delete_file), 0u);
}

}  // namespace
}  // namespace vellumary
