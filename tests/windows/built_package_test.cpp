// The package this build embeds, as the test program links it.
#include "package/package.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace vellumary {
namespace {

TEST(EmbeddedPackage, TheBuiltPackageIsWellFormed)
{
    const EmbeddedPackage& package = embedded_package();
    EXPECT_TRUE(manifest_is_valid(package));
    EXPECT_EQ(package.installer_name, "Vellumary-Installer.exe");
    ASSERT_FALSE(package.manifest.empty());
    EXPECT_EQ(package.manifest[0].path, package.installer_name);
    EXPECT_EQ(package.package_id.size(), 64u);
    EXPECT_EQ(package.package_id.find_first_not_of("0123456789abcdef"), std::string_view::npos);
}

}  // namespace
}  // namespace vellumary
