# The embedded package: the stand-in installer and the icon join the committed
# demo files in a package folder in the build tree, and the host build-step
# tool turns that folder into generated source plus the compressed stream.

add_executable(Vellumary-Installer demo/installer/standin.cpp)
target_link_libraries(Vellumary-Installer PRIVATE shell32)
# Its report's form (installer/hex_units.hpp) is shared with the tests that read it.
target_include_directories(Vellumary-Installer PRIVATE ${CMAKE_SOURCE_DIR}/demo)

set(demo_icon_png ${CMAKE_BINARY_DIR}/resources/vellumary.png)
set(demo_icon_ico ${CMAKE_BINARY_DIR}/resources/Vellumary.ico)
# (The PNG, the rule's first output, is renamed last: the rule is judged by it.)
add_custom_command(OUTPUT ${demo_icon_png} ${demo_icon_ico}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/resources
    COMMAND ${by_rename} --output ${demo_icon_ico} --output ${demo_icon_png}
            ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/resources/icon/draw_icon.py
            --png ${demo_icon_png} --ico ${demo_icon_ico}
    DEPENDS ${CMAKE_SOURCE_DIR}/resources/icon/draw_icon.py
    COMMENT "Drawing the product icon")
add_custom_target(vellumary_icon DEPENDS ${demo_icon_png} ${demo_icon_ico})

set(generated ${CMAKE_BINARY_DIR}/generated)
if(VELLUMARY_PACKAGE_DIR)
    get_filename_component(package_dir "${VELLUMARY_PACKAGE_DIR}" ABSOLUTE)
    set(package_order)
    if(VELLUMARY_PACKAGE_ORDER)
        get_filename_component(package_order "${VELLUMARY_PACKAGE_ORDER}" ABSOLUTE)
    endif()
    add_custom_target(vellumary_package_folder)
else()
    set(package_dir ${CMAKE_BINARY_DIR}/demo-package)
    set(package_order ${CMAKE_SOURCE_DIR}/demo/package.order)
    file(GLOB_RECURSE demo_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/demo/package/*)
    add_custom_command(OUTPUT ${generated}/demo-package.stamp
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${package_dir}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${generated}
        COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/demo/package ${package_dir}
        COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:Vellumary-Installer> ${package_dir}/Vellumary-Installer.exe
        COMMAND ${CMAKE_COMMAND} -E copy ${demo_icon_ico} ${package_dir}/Vellumary.ico
        COMMAND ${CMAKE_COMMAND} -E touch ${generated}/demo-package.stamp
        DEPENDS ${demo_files} Vellumary-Installer ${demo_icon_ico}
        COMMENT "Assembling the demo package folder")
    add_custom_target(vellumary_package_folder DEPENDS ${generated}/demo-package.stamp)
    # The icon's rule runs in the icon's target first: a Makefile build copies
    # it into every target that uses its file, and two copies at once would
    # write the same files together.
    add_dependencies(vellumary_package_folder vellumary_icon)
endif()

set(order_args)
if(package_order)
    set(order_args --order ${package_order})
endif()

# The folder's content cannot be a dependency of its own (files come and go
# without CMake seeing them), so this step runs on every build, lists the
# folder and the list file with the digest of every file, and rewrites the
# listing only when it differs: the pack below runs after any change of
# content, and only then (a touch or a fresh copy of the same bytes does not
# repack). It reads again only files whose size, times or inode changed.
set(package_listing ${generated}/package-input.list)
# Both of the package's steps run the tool through kept_failure.sh: a failed
# one leaves its exit status and lines in package-step-failure.txt, which
# make-bootstrapper.sh reads instead of the build tool's words.
set(kept_failure bash ${CMAKE_SOURCE_DIR}/cmake/kept_failure.sh ${generated}/package-step-failure.txt)
add_custom_target(vellumary_package_input
    COMMAND ${kept_failure} ${VELLUMARY_PACK_TOOL} list-input --input ${package_dir} ${order_args} --out ${package_listing}
    BYPRODUCTS ${package_listing}
    COMMENT "Looking for changes in ${package_dir}"
    VERBATIM)
add_dependencies(vellumary_package_input vellumary_package_folder)

# The packing rule names no folder: a Makefile build deletes a rule's outputs
# when its command changes, so a folder of the same content at another path
# would pack, compile and link again. The command runs a script written here
# instead, rewritten only when it changes and not a dependency: what it packs
# changes only with the listing.
function(vellumary_shell_quoted out value)
    string(REPLACE "'" "'\\''" quoted "${value}")
    set(${out} "'${quoted}'" PARENT_SCOPE)
endfunction()
# VELLUMARY_PACKAGE_WARNINGS off leaves the folder's warnings to a check
# that ran before the build (make-bootstrapper.sh's), which gave them once.
option(VELLUMARY_PACKAGE_WARNINGS "The packing shows the package folder's warnings" ON)
set(warning_args)
if(NOT VELLUMARY_PACKAGE_WARNINGS)
    set(warning_args --no-warnings)
endif()
set(pack_words)
foreach(word ${kept_failure} ${VELLUMARY_PACK_TOOL} --input ${package_dir} ${order_args} ${warning_args}
        --out-source ${generated}/embedded_package.cpp --out-asm ${generated}/embedded_package.S
        --out-stream ${generated}/embedded_package.xz --out-record ${generated}/embedded_package.json)
    vellumary_shell_quoted(quoted "${word}")
    string(APPEND pack_words " ${quoted}")
endforeach()
vellumary_shell_quoted(shown "Packing ${package_dir}")
set(pack_script_text "#!/bin/sh\n# Written by the build; packs the package folder it was configured with.\nprintf '%s\\n' ${shown}\nexec${pack_words}\n")
set(pack_script ${generated}/pack-package.sh)
set(pack_script_was "")
if(EXISTS ${pack_script})
    file(READ ${pack_script} pack_script_was)
endif()
if(NOT pack_script_was STREQUAL pack_script_text)
    file(WRITE ${pack_script} "${pack_script_text}")
endif()
# The four files are one set, judged by the rule's first output, the source,
# which the tool renames into place last: a packing cut short at any rename
# leaves the source older than the listing, and the next build packs again.
set(packed_files ${generated}/embedded_package.cpp ${generated}/embedded_package.S ${generated}/embedded_package.xz
    ${generated}/embedded_package.json)
add_custom_command(
    OUTPUT ${packed_files}
    COMMAND sh ${pack_script}
    DEPENDS ${VELLUMARY_PACK_TOOL} ${package_listing}
    VERBATIM)
# The packed files as a target of their own, built before the library that
# compiles them: a build of this target alone runs the package's steps and
# nothing compiled, so its exit status says whether they failed.
add_custom_target(vellumary_package_packed DEPENDS ${packed_files})
add_dependencies(vellumary_package_packed vellumary_package_input)

set_source_files_properties(${generated}/embedded_package.S PROPERTIES
    LANGUAGE ASM OBJECT_DEPENDS ${generated}/embedded_package.xz)
add_library(vellumary_embedded_package STATIC
    ${generated}/embedded_package.cpp ${generated}/embedded_package.S)
target_compile_options(vellumary_embedded_package PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${VELLUMARY_SIZE_OPTIONS}>)
target_link_libraries(vellumary_embedded_package PUBLIC vellumary_package)
add_dependencies(vellumary_embedded_package vellumary_package_packed)
