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

# The portable layers of the bootstrapper, which the build step shares.
include(cmake/layers.cmake)
add_subdirectory(src/base)
add_subdirectory(src/package)
add_subdirectory(src/cache)

add_subdirectory(tools/pack)

# The maintainer's script refuses mistakes before it sets anything up or
# builds, so this needs nothing built.
add_test(NAME make_bootstrapper_refusals
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/release/output_refusals_test.sh ${CMAKE_SOURCE_DIR}
            ${CMAKE_BINARY_DIR}/output-refusals)
set_tests_properties(make_bootstrapper_refusals PROPERTIES TIMEOUT 300)
