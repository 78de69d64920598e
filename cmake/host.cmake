# Host (Linux) build: the build-step tool that turns a package folder into the
# embedded package. Its tests are registered in tests/host.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)

# The portable layers of the bootstrapper, which the build step shares.
include(cmake/layers.cmake)
add_subdirectory(src/base)
add_subdirectory(src/package)
add_subdirectory(src/cache)

add_subdirectory(tools/pack)
