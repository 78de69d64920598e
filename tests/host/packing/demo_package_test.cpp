// The committed demo package and its list file pack as the shipped build's
// pattern expects, once the build has added the installer and the icon.

#include "pack/packing/pack.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vellumary::pack {
namespace {

namespace fs = std::filesystem;
using testing::Succeeded;

const fs::path demo_dir = VELLUMARY_DEMO_DIR;

TEST(DemoPackage, PacksInListOrderWithSharedContents)
{
    testing::TempFolder root;
    fs::copy(demo_dir / "package", root / "package", fs::copy_options::recursive);
    testing::write_file(root / "package/Vellumary-Installer.exe", testing::installer_stand_in("added by the build"));
    testing::write_file(root / "package/Vellumary.ico", "icon stand-in added by the build");

    const auto package = pack_folder(root / "package", demo_dir / "package.order");
    ASSERT_THAT(package, Succeeded());

    std::vector<std::string> listed;
    const std::string list = testing::read_file(demo_dir / "package.order");
    for (std::size_t start = 0, end; start < list.size(); start = end + 1) {
        end = list.find('\n', start);
        listed.push_back(list.substr(start, end - start));
    }
    std::vector<std::string> stored;
    for (const PackedEntry& entry : package->entries)
        stored.push_back(entry.path);
    EXPECT_EQ(stored, listed);
    EXPECT_EQ(stored.front(), "Vellumary-Installer.exe");
    EXPECT_EQ(stored.back(), "Vellumary.ico");

    // The host executable is one content in two folders; each runtime
    // library one content in three.
    std::map<std::uint64_t, std::vector<std::string>> groups;
    for (const PackedEntry& entry : package->entries)
        groups[entry.offset].push_back(entry.path);
    std::map<std::string, std::size_t> group_size_by_name;
    for (const auto& [offset, paths] : groups) {
        for (const std::string& path : paths)
            group_size_by_name[fs::path(path).filename()] =
                std::max(group_size_by_name[fs::path(path).filename()], paths.size());
    }
    EXPECT_EQ(group_size_by_name["vellumary-next-host.exe"], 2u);
    EXPECT_EQ(group_size_by_name["vellumary-runtime.dll"], 3u);
    EXPECT_EQ(group_size_by_name["vellumary-runtime-extra.dll"], 3u);
    EXPECT_EQ(group_size_by_name["VellumaryNextBridge.dll"], 1u);
    EXPECT_EQ(groups.size(), package->entries.size() - 1 - 2 - 2);
}

}  // namespace
}  // namespace vellumary::pack
