# Host (Linux) build: the build-step tool that turns a package folder into the
# embedded package, and its tests.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)

# Debian ships GoogleTest as sources; build them with this project's compiler.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

add_library(vellumary_package_rules STATIC src/package/package.cpp)
target_include_directories(vellumary_package_rules PUBLIC ${CMAKE_SOURCE_DIR}/src)

add_subdirectory(tools/pack)
