// The cache operations against the real file system (under Wine), in a
// scratch folder of the build tree.
#include "base/handle.hpp"
#include "base/messages.hpp"
#include "cache/cached_file.hpp"
#include "cache/directory_tree.hpp"
#include "cache/link_check.hpp"
#include "cache/writer.hpp"
#include "hash/sha256.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

namespace vellumary {
namespace {

using testing::failure_text;
using testing::Succeeded;
using testing::TempFolder;

// Well above the largest content used here, 200'000 bytes at offset 0, so no entry reaches past
// the payload's end.
constexpr std::uint64_t payload_size = 100'000'000;
// Goes into the name of each temporary file; the leftover test builds the same name by hand to
// provoke a clash.
const std::uint32_t test_pid = ::GetCurrentProcessId();

// A manifest entry together with its real bytes. The digest is computed from the content member,
// so content must stay declared before digest: members are initialized in the order of their
// declaration, not of the initializer list.
struct RealEntry {
    RealEntry(std::string p, std::vector<std::byte> c)
        : path(std::move(p)), content(std::move(c)), digest(*sha256_hex(content))
    {
    }
    ManifestEntry entry() const { return {path, digest, 0, content.size()}; }
    std::string path;
    std::vector<std::byte> content;
    std::string digest;
};

// Gives the same bytes for the same size on every call. The i / 251 term breaks the 256-byte cycle
// that i * 131 alone would have: byte 0 is 0 but byte 256 is 1, so a block written at the wrong
// place shows up as a difference.
std::vector<std::byte> pattern(std::size_t size)
{
    std::vector<std::byte> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::byte>((i * 131 + i / 251) & 0xFF);
    return bytes;
}

// Puts both states and a failure's text into one string, so a single comparison covers every
// outcome and a red test prints what came instead.
std::string result_text(const Result<CachedFile>& r)
{
    return r ? (*r == CachedFile::intact ? "intact" : "missing") : r.error().text();
}

TEST(CachedFileOnDisk, IntactMissingAndChanged)
{
    TempFolder folder("cached-real");
    const CacheRoot root = folder.path().wstring();
    FileSystem& files = windows_file_system();
    RealEntry exact("payload/exact.bin", pattern(65'536));
    RealEntry other("payload/other.bin", pattern(1'000));

    EXPECT_EQ(result_text(check_cached_file(files, root, exact.entry(), payload_size)), "missing")
        << "directory missing";
    testing::write_file(folder.path() / L"payload" / L"exact.bin", exact.content);
    // The payload folder exists by now, so this check misses just the file, where the first one
    // missed the folder too.
    EXPECT_EQ(result_text(check_cached_file(files, root, other.entry(), payload_size)), "missing") << "file missing";
    EXPECT_EQ(result_text(check_cached_file(files, root, exact.entry(), payload_size)), "intact");

    // Attributes play no part.
    const auto exact_path = (folder.path() / L"payload" / L"exact.bin").wstring();
    ASSERT_TRUE(::SetFileAttributesW(exact_path.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(result_text(check_cached_file(files, root, exact.entry(), payload_size)), "intact");
    // The read-only attribute has to go, or the rewrites below could not open the file.
    ASSERT_TRUE(::SetFileAttributesW(exact_path.c_str(), FILE_ATTRIBUTE_NORMAL));

    auto changed = exact.content;
    // One flipped bit keeps the length at 65'536, so a size comparison cannot notice it; the
    // content has to be hashed. The empty file further down covers a wrong length.
    changed[40'000] ^= std::byte{1};
    testing::write_file(exact_path, changed);
    // A changed file is a failure and not "missing", because a missing file is one that
    // materialize_entry goes on to write.
    EXPECT_EQ(result_text(check_cached_file(files, root, exact.entry(), payload_size)), messages::cached_file_changed);
    testing::write_file(exact_path, {});
    EXPECT_EQ(result_text(check_cached_file(files, root, exact.entry(), payload_size)), messages::cached_file_changed);
}

TEST(CachedFileOnDisk, ADirectoryOrALockedFileInItsPlaceIsAnOsError)
{
    TempFolder folder("cached-real-odd");
    const CacheRoot root = folder.path().wstring();
    RealEntry entry("x.bin", pattern(10));
    std::filesystem::create_directories(folder.path() / L"x.bin");
    auto outcome = check_cached_file(windows_file_system(), root, entry.entry(), payload_size);
    // Error 5 is access denied, which Windows gives when a directory is opened as a file. It must
    // not pass for a missing or a changed file.
    EXPECT_TRUE(failure_text(outcome).ends_with(" (os error 5)")) << failure_text(outcome);
    std::filesystem::remove(folder.path() / L"x.bin");

    testing::write_file(folder.path() / L"x.bin", entry.content);
    // Share mode 0 refuses every other open while this handle lives, so it has to stay open across
    // the check below, which then gets error 32, a sharing violation.
    UniqueFile exclusive(
        ::CreateFileW((folder.path() / L"x.bin").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(exclusive.valid());
    outcome = check_cached_file(windows_file_system(), root, entry.entry(), payload_size);
    EXPECT_TRUE(failure_text(outcome).ends_with(" (os error 32)")) << failure_text(outcome);
}

TEST(MaterializeOnDisk, WritesEveryEntryOfAGroupThroughItsOwnTemporaryFile)
{
    TempFolder folder("materialize-real");
    const CacheRoot root = (folder.path() / L"Vellumary/Installer" / L"id").wstring();
    FileSystem& files = windows_file_system();
    ASSERT_THAT(create_directory_tree(files, root), Succeeded());
    const auto content = pattern(200'000);
    // Three paths with the same content, as entries that share one payload range would have. Only
    // the root was created above, so the folders below it must come from materialize_entry.
    for (std::string path : {"payload/mt4/lib/r.dll", "payload/mt5/lib/r.dll", "r.dll"}) {
        RealEntry e(path, content);
        ASSERT_THAT(materialize_entry(files, root, e.entry(), e.content, payload_size, test_pid), Succeeded()) << path;
        EXPECT_EQ(testing::read_file(std::filesystem::path(root) / path), content) << path;
    }
    // The scan starts above the root and covers the whole tree: each temporary file must have been
    // renamed to its target, with none left beside it.
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder.path()))
        EXPECT_FALSE(item.path().wstring().ends_with(L".new")) << item.path().string();

    // Present and intact: left alone.
    RealEntry again("r.dll", content);
    // Equal bytes would not show whether the file was written again, so the write time is
    // compared.
    const auto before = std::filesystem::last_write_time(std::filesystem::path(root) / "r.dll");
    ASSERT_THAT(materialize_entry(files, root, again.entry(), again.content, payload_size, test_pid), Succeeded());
    EXPECT_EQ(std::filesystem::last_write_time(std::filesystem::path(root) / "r.dll"), before);
}

TEST(MaterializeOnDisk, AChangedFileFailsAndStaysByteForByte)
{
    TempFolder folder("materialize-changed");
    const CacheRoot root = folder.path().wstring();
    RealEntry e("payload/x.dll", pattern(70'000));
    auto changed = e.content;
    // The size stays the same, so the content alone gives the change away.
    changed[12'345] ^= std::byte{0x20};
    const auto target = folder.path() / L"payload" / L"x.dll";
    testing::write_file(target, changed);
    // Taken after the test's own write, so a later difference can come only from
    // materialize_entry.
    const auto written = std::filesystem::last_write_time(target);

    auto outcome = materialize_entry(windows_file_system(), root, e.entry(), e.content, payload_size, test_pid);
    EXPECT_EQ(failure_text(outcome), messages::cached_file_changed);
    EXPECT_EQ(testing::read_file(target), changed);
    EXPECT_EQ(std::filesystem::last_write_time(target), written);
    // The folder must hold x.dll and nothing else, whatever name a stray file might have.
    std::vector<std::wstring> names;
    for (const auto& item : std::filesystem::directory_iterator(target.parent_path()))
        names.push_back(item.path().filename().wstring());
    EXPECT_EQ(names, std::vector<std::wstring>{L"x.dll"}) << "a temporary file was left";
}

TEST(MaterializeOnDisk, ALeftoverTemporaryFileOfThisProcessFailsAndStays)
{
    TempFolder folder("materialize-leftover");
    const CacheRoot root = folder.path().wstring();
    // This is the name that x.dll gets as its temporary file: the extension replaced by the
    // process id and .new.
    const std::wstring leftover = L"x." + std::to_wstring(::GetCurrentProcessId()) + L".new";
    const auto leftover_bytes = pattern(7);
    testing::write_file(folder.path() / leftover, leftover_bytes);
    RealEntry e("x.dll", pattern(100));
    auto outcome = materialize_entry(windows_file_system(), root, e.entry(), e.content, payload_size, test_pid);
    // Error 80 means the file exists: the temporary file must be created new, not opened over an
    // old one. On this failure the old file stays, since this call did not create it, and the
    // target does not appear.
    EXPECT_TRUE(failure_text(outcome).ends_with(" (os error 80)")) << failure_text(outcome);
    EXPECT_EQ(testing::read_file(folder.path() / leftover), leftover_bytes);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / L"x.dll"));
}

TEST(MaterializeOnDisk, PathsBeyondTheClassicLimitGoThroughTheExtendedForm)
{
    TempFolder folder("materialize-long");
    std::wstring deep = folder.path().wstring();
    // Each pass adds 17 characters: a backslash, nine for the Persian word with its joiner, and
    // seven for " folder". Many short components are needed because Windows also limits the length
    // of a single name.
    while (deep.size() < 300)
        deep += L"\\\u0646\u0635\u0628\u200c\u06a9\u0646\u0646\u062f\u0647 folder";
    const CacheRoot root = join_path(join_path(deep, CACHE_SUBPATH), std::wstring(64, L'b'));
    FileSystem& files = windows_file_system();
    // The root does not exist yet; the link check accepts missing items, so it can run before any
    // folder is made.
    ASSERT_THAT(check_no_links(files, root), Succeeded());
    ASSERT_THAT(create_directory_tree(files, root), Succeeded());
    RealEntry e("payload/mt4/MQL4/Libraries/VellumaryNext/ba593140ed949/vellumary-next-host.exe", pattern(5'000));
    ASSERT_THAT(materialize_entry(files, root, e.entry(), e.content, payload_size, test_pid), Succeeded());
    auto checked = check_cached_file(files, root, e.entry(), payload_size);
    EXPECT_EQ(result_text(checked), "intact");
    // Guards the test itself: at least 300 characters of folders, 64 of id and 78 of entry path
    // already make 442, so the calls above truly worked beyond the classic limit of 260.
    EXPECT_GT(entry_path(root, e.entry()).size(), 400u);
}

TEST(CheckNoLinksOnDisk, PlainDirectoriesAndMissingItemsPass)
{
    TempFolder folder("links-real");
    FileSystem& files = windows_file_system();
    EXPECT_THAT(check_no_links(files, folder.path().wstring()), Succeeded());
    EXPECT_THAT(check_no_links(files, (folder.path() / L"not/yet/there").wstring()), Succeeded());
    // A relative path that does not exist passes as well.
    EXPECT_THAT(check_no_links(files, L"relative/not/there"), Succeeded());
    EXPECT_THAT(create_directory_tree(files, (folder.path() / L"a/b/c").wstring()), Succeeded());
    EXPECT_TRUE(std::filesystem::is_directory(folder.path() / L"a/b/c"));

    testing::write_file(folder.path() / L"file", pattern(1));
    // A file stands where the folder should be. Error 183, already exists, must come back as a
    // failure here, although an existing directory is fine.
    auto outcome = create_directory_tree(files, (folder.path() / L"file").wstring());
    EXPECT_TRUE(failure_text(outcome).ends_with(" (os error 183)")) << failure_text(outcome);
}

// Wine's Z: drive is a symbolic link to the Linux root, and a path query of
// its root reports the reparse-point attribute: every cache below Z:\ is
// refused for real, whether its folders exist or not, while the same chain on
// C: (a real directory of the prefix) passes.
TEST(CheckNoLinksOnDisk, WinesZDriveRootIsALinkThatRefusesEveryCacheBelowIt)
{
    FileSystem& files = windows_file_system();
    const auto root_attributes = files.item_attributes(L"Z:\\");
    // Two layers are checked: the outer one says whether the query worked, the inner one whether
    // the item exists. Both must hold before the double dereference below.
    ASSERT_TRUE(root_attributes && *root_attributes);
    EXPECT_NE(**root_attributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u);

    const std::wstring existing = VELLUMARY_PACKAGE_FOLDER;
    // The rows rely on this folder being real and on Z:, so a build tree elsewhere stops the test
    // here.
    ASSERT_TRUE(existing.starts_with(L"Z:\\"));
    ASSERT_TRUE(std::filesystem::is_directory(existing));
    const struct {
        const char* name;
        std::wstring path;
    } rows[] = {
        {"the drive root", L"Z:\\"},
        {"an existing folder", existing},
        {"a cache root below an existing folder",
         join_path(join_path(existing, CACHE_SUBPATH), std::wstring(64, L'c'))},
        {"a missing chain", L"Z:\\vellumary-missing\\Local\\Vellumary"},
    };
    // The link is the drive root, so the check has to climb all the way up, past folders that are
    // missing.
    for (const auto& row : rows)
        EXPECT_EQ(failure_text(check_no_links(files, row.path)), messages::path_has_link) << row.name;

    TempFolder folder("links-c-drive");
    ASSERT_TRUE(folder.path().wstring().starts_with(L"C:\\"));
    // The same subfolder on C: passes, which shows that the refusals above come from the drive and
    // not from the cache path.
    EXPECT_THAT(check_no_links(files, join_path(folder.path().wstring(), CACHE_SUBPATH)), Succeeded());
}

}  // namespace
}  // namespace vellumary
