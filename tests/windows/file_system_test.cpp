// The real file system seam under Wine: every way an item can be missing
// reaches the cache as absence, the value it goes on with, while a refusal
// stays a failure it reports.
#include "cache/file_system.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace vellumary
