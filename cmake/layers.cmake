# Each source folder builds one static library that sees only its own
# headers and those of the layers it links. Its include root in the build tree
# holds a single link named after the folder, so that "folder/name.hpp"
# resolves for the library and its users, while an include of a layer the
# library does not link finds nothing and does not compile.
#
# Every header of the folder is also compiled alone against those roots (the
# target <library>_verify_interface_header_sets, which the test suites build),
# so a header that only higher layers include cannot reach up unnoticed
# either. The Windows build checks every header; the host build checks the
# ones it shares, named after PORTABLE.
#
# A folder nested in a program of its own (tools/pack/common) names that
# program as its PREFIX: its headers are then included as
# "prefix/folder/name.hpp", and its root is named after both, so that it
# cannot collide with a layer of the same folder name elsewhere.
#
#   vellumary_layer(<library> <folder> [PREFIX <name>] [PORTABLE <header>...])
function(vellumary_layer target folder)
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "PREFIX" "PORTABLE")
    get_filename_component(name "${folder}" NAME)
    if(arg_PREFIX)
        set(root "${CMAKE_BINARY_DIR}/include-roots/${arg_PREFIX}-${name}")
        set(name "${arg_PREFIX}/${name}")
        file(MAKE_DIRECTORY "${root}/${arg_PREFIX}")
    else()
        set(root "${CMAKE_BINARY_DIR}/include-roots/${name}")
        file(MAKE_DIRECTORY "${root}")
    endif()
    file(CREATE_LINK "${folder}" "${root}/${name}" SYMBOLIC)
    target_include_directories(${target} PUBLIC "${root}")

    if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
        file(GLOB headers CONFIGURE_DEPENDS RELATIVE "${folder}" "${folder}/*.hpp")
    else()
        set(headers ${arg_PORTABLE})
    endif()
    # Listed through the root's link, so that the root is the only include
    # directory the header set adds and each header is reached as its users
    # reach it.
    list(TRANSFORM headers PREPEND "${root}/${name}/")
    target_sources(${target} PUBLIC FILE_SET HEADERS BASE_DIRS "${root}" FILES ${headers})
    set_target_properties(${target} PROPERTIES VERIFY_INTERFACE_HEADER_SETS ON)
endfunction()
