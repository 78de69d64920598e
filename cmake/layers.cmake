# Each source folder builds one static library that sees only its own
# headers and those of the layers it links. Its include root in the build tree
# holds a single link named after the folder, so that "folder/name.hpp"
# resolves for the library and its users, while an include of a layer the
# library does not link finds nothing and does not compile.
function(vellumary_layer target folder)
    get_filename_component(name "${folder}" NAME)
    set(root "${CMAKE_BINARY_DIR}/include-roots/${name}")
    file(MAKE_DIRECTORY "${root}")
    file(CREATE_LINK "${folder}" "${root}/${name}" SYMBOLIC)
    target_include_directories(${target} PUBLIC "${root}")
endfunction()
