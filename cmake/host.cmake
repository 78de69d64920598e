# Host (Linux) build: the build-step tool that turns a package folder into the
# embedded package. Its tests are registered in tests/host.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)
# The XZ library under the name the layers link on both machines: Debian's here.
add_library(vellumary_lzma INTERFACE)
target_link_libraries(vellumary_lzma INTERFACE PkgConfig::LZMA)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)

# The portable layers of the bootstrapper, which the build step shares.
include(cmake/layers.cmake)
add_subdirectory(src/base)
add_subdirectory(src/package)
add_subdirectory(src/cache)
add_subdirectory(src/solid)

add_subdirectory(tools/pack)
