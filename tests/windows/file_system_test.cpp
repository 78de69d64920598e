// The real file system seam under Wine: every way an item can be missing
// reaches the cache as absence, the value it goes on with, while a refusal
// stays a failure it reports.
#include "cache/file_system.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

namespace vellumary {
namespace {

using testing::TempFolder;

TEST(WindowsFileSystem, AMissingItemOrAMissingFolderOnItsWayIsAbsence)
{
    TempFolder folder("file-system-missing");
    FileSystem& files = windows_file_system();
    struct Row {
        const char* name;
        std::wstring path;
    };
    const Row rows[] = {
        {"missing file", (folder.path() / L"absent.txt").wstring()},
        {"missing folder on the way", (folder.path() / L"absent" / L"x.txt").wstring()},
        {"drive that does not exist", L"Q:\\vellumary-absent\\x.txt"},
    };
    for (const Row& row : rows) {
        auto attributes = files.item_attributes(row.path);
        ASSERT_TRUE(attributes.has_value()) << row.name << ": os error " << attributes.error();
        EXPECT_FALSE(attributes->has_value()) << row.name;
        auto entry = files.directory_entry_attributes(row.path);
        ASSERT_TRUE(entry.has_value()) << row.name << ": os error " << entry.error();
        EXPECT_FALSE(entry->has_value()) << row.name;
        auto opened = files.open_for_reading(row.path);
        ASSERT_TRUE(opened.has_value()) << row.name << ": os error " << opened.error();
        EXPECT_FALSE(opened->has_value()) << row.name;
    }
}

TEST(WindowsFileSystem, AFolderOpenedAsAFileIsAFailureNotAbsence)
{
    TempFolder folder("file-system-refused");
    auto opened = windows_file_system().open_for_reading(folder.path().wstring());
    ASSERT_FALSE(opened.has_value());
    EXPECT_FALSE(is_not_found_code(opened.error())) << opened.error();
}

// The installer is started with handle inheritance on, for the standard
// handles it is given; every handle the cache holds open meanwhile (the
// pinned installer, for one) must stay in this process.
TEST(WindowsFileSystem, NoHandleItOpensIsInheritable)
{
    TempFolder folder("file-system-handles");
    FileSystem& files = windows_file_system();
    const std::wstring file = (folder.path() / L"file.bin").wstring();
    testing::write_file(file, testing::as_bytes("bytes"));
    struct Row {
        const char* name;
        std::function<OsResult<OpenFile>()> open;
    };
    const Row rows[] = {
        {"open for reading",
         [&]() -> OsResult<OpenFile> {
             auto opened = files.open_for_reading(file);
             if (!opened)
                 return std::unexpected(opened.error());
             if (!*opened)
                 return std::unexpected(OsError{ERROR_FILE_NOT_FOUND});
             return std::move(**opened);
         }},
        {"open pinned", [&] { return files.open_pinned(file); }},
        {"create new", [&] { return files.create_new((folder.path() / L"new.bin").wstring()); }},
        {"open a file for rename", [&] { return files.open_for_rename(file); }},
        {"open a folder for rename", [&] { return files.open_for_rename(folder.path().wstring()); }},
    };
    for (const Row& row : rows) {
        OsResult<OpenFile> opened = row.open();
        ASSERT_TRUE(opened.has_value()) << row.name << ": os error " << opened.error();
        DWORD flags = 0;
        ASSERT_TRUE(::GetHandleInformation(opened->handle(), &flags)) << row.name;
        EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u) << row.name << ": inheritable";
    }
}

}  // namespace
}  // namespace vellumary
