# Windows build: the bootstrapper and the stand-in installer of the demo
# package. Its tests, run under Wine, are registered in tests/windows.
set(VELLUMARY_PACK_TOOL "" CACHE FILEPATH "The host build-step tool (vellumary-pack)")
set(VELLUMARY_LZMA_PREFIX "" CACHE PATH "Prefix of the cross-built static liblzma")
set(VELLUMARY_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix for the tests")
set(VELLUMARY_PACKAGE_DIR "" CACHE PATH "A package folder to embed instead of the demo package")
set(VELLUMARY_PACKAGE_ORDER "" CACHE FILEPATH "Optional list file fixing the stored order of VELLUMARY_PACKAGE_DIR")

if(NOT EXISTS "${VELLUMARY_PACK_TOOL}")
    message(FATAL_ERROR "VELLUMARY_PACK_TOOL must name the host build-step tool (build the host preset first)")
endif()
if(NOT EXISTS "${VELLUMARY_LZMA_PREFIX}/lib/liblzma.a")
    message(FATAL_ERROR "VELLUMARY_LZMA_PREFIX must hold the cross-built liblzma (run scripts/setup.sh)")
endif()

find_package(Python3 REQUIRED COMPONENTS Interpreter)
# Runs a step's tool with its output at a temporary name and renames the
# complete file: what an interruption cuts short never carries the name.
set(by_rename ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/by_rename.py)
enable_language(ASM)
enable_language(RC)

# Everything is linked statically: the images import system DLLs only. No
# timestamp goes into the headers, so equal sources give equal images.
add_link_options(-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp)
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)

set(CMAKE_CROSSCOMPILING_EMULATOR
    env -u DISPLAY WINEPREFIX=${VELLUMARY_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d wine)

add_library(vellumary_lzma STATIC IMPORTED)
set_target_properties(vellumary_lzma PROPERTIES
    IMPORTED_LOCATION "${VELLUMARY_LZMA_PREFIX}/lib/liblzma.a"
    INTERFACE_INCLUDE_DIRECTORIES "${VELLUMARY_LZMA_PREFIX}/include"
    INTERFACE_COMPILE_DEFINITIONS LZMA_API_STATIC)

# One library per source folder, lowest layer first; each links only the
# layers below it.
include(cmake/layers.cmake)
add_subdirectory(src/base)
add_subdirectory(installer/src/hash)
add_subdirectory(src/package)
add_subdirectory(src/cache)
add_subdirectory(src/solid)

# Every user downloads the product's own code, so it is built for size, each
# function and datum in a section of its own for the link to keep only what is
# reached. A run's time goes to the decoder (built apart, for speed), CNG and
# the file system, not to this code.
set(VELLUMARY_SIZE_OPTIONS -Os -ffunction-sections -fdata-sections)
foreach(layer vellumary_base vellumary_hash vellumary_package vellumary_cache vellumary_solid)
    target_compile_options(${layer} PRIVATE ${VELLUMARY_SIZE_OPTIONS})
endforeach()

include(cmake/package.cmake)

# The resource script names the drawn icon and the manifest by absolute path;
# neither path reaches the image.
set(VELLUMARY_MANIFEST ${CMAKE_SOURCE_DIR}/resources/vellumary.manifest)
set(VELLUMARY_ICON ${demo_icon_ico})
configure_file(resources/vellumary.rc.in ${CMAKE_BINARY_DIR}/resources/vellumary.rc @ONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/resources/vellumary.rc PROPERTIES
    OBJECT_DEPENDS "${demo_icon_ico};${VELLUMARY_MANIFEST}")

# The linker writes the image that the steps below turn into the shipped one.
# Every file of these steps (the linked image, the debug file, the stripped
# and the padded image) is written at a temporary name and renamed once
# complete (cmake/by_rename.py), and each step is a rule of its own, judged by
# its output: an interruption at any moment leaves each file as it was or
# complete, and the next build runs what did not finish. (A step after the
# link inside its rule would not be: a link that finished, followed by a
# step that did not, leaves a linked image newer than its inputs, which the
# next build takes as done.) `vellumary-setup` builds the shipped image and
# its debug file; the target that links is `vellumary-setup-linked`.
set(setup_image ${CMAKE_BINARY_DIR}/vellumary-setup.exe)
set(setup_debug ${CMAKE_BINARY_DIR}/vellumary-setup.exe.debug)

add_executable(vellumary-setup-linked WIN32 src/solid/main.cpp ${CMAKE_BINARY_DIR}/resources/vellumary.rc)
set_target_properties(vellumary-setup-linked PROPERTIES
    OUTPUT_NAME vellumary-setup.linked
    CXX_LINKER_LAUNCHER "${by_rename};--link")
add_dependencies(vellumary-setup-linked vellumary_icon)
target_link_libraries(vellumary-setup-linked PRIVATE vellumary_solid vellumary_embedded_package)
target_compile_options(vellumary-setup-linked PRIVATE ${VELLUMARY_SIZE_OPTIONS})
target_link_options(vellumary-setup-linked PRIVATE
    -Wl,--subsystem,windows:6.0
    -Wl,--high-entropy-va -Wl,--dynamicbase -Wl,--nxcompat -Wl,--tsaware
    "SHELL:-Xlinker --stack -Xlinker 1048576,4096"
    -Wl,--gc-sections
    # Sections start on page boundaries in the file too, so a loader can map
    # the image (and the package stream in it) straight from the file instead
    # of reading a private copy of all of it at every start (Wine does).
    -Wl,--file-alignment=4096)

# What ships carries no debug sections or symbols: they move to a file beside
# it, named in the image by a debug link for crash analysis. The link holds
# that file's name and checksum, both fixed by the build's content, so the
# image stays reproducible. Rewriting a PE file stamps it with the current
# time unless a fixed source date is given. The stripped image's length is
# then rounded up to a multiple of 8 with zero bytes (and the header's
# checksum set for it), so that every checksum calculator and signing tool
# agrees on it. The stripped image is only the padding's input, removed once
# the padded one is in place.
find_program(VELLUMARY_OBJCOPY x86_64-w64-mingw32-objcopy REQUIRED)
set(setup_linked $<TARGET_FILE:vellumary-setup-linked>)
set(setup_stripped ${CMAKE_BINARY_DIR}/vellumary-setup.stripped.exe)
add_custom_command(OUTPUT ${setup_debug}
    COMMAND ${by_rename} --output ${setup_debug}
            ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0
            ${VELLUMARY_OBJCOPY} --only-keep-debug ${setup_linked} ${setup_debug}
    DEPENDS vellumary-setup-linked
    COMMENT "Keeping the debug sections of vellumary-setup.exe in vellumary-setup.exe.debug"
    VERBATIM)
# The icon the image carries and the one the demo package ships are one
# picture: checked before the image is made, so an image that fails the
# check is never in place.
set(icon_check)
set(icon_check_inputs)
if(NOT VELLUMARY_PACKAGE_DIR)
    set(icon_check COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/resources/icon/check_icon.py
        ${demo_icon_png} ${demo_icon_ico} ${package_dir}/Vellumary.ico)
    set(icon_check_inputs ${CMAKE_SOURCE_DIR}/resources/icon/check_icon.py ${demo_icon_png} ${demo_icon_ico}
        ${generated}/demo-package.stamp)
endif()
add_custom_command(OUTPUT ${setup_image}
    ${icon_check}
    COMMAND ${by_rename} --output ${setup_stripped}
            ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0
            ${VELLUMARY_OBJCOPY} --strip-all --add-gnu-debuglink=${setup_debug} ${setup_linked} ${setup_stripped}
    COMMAND ${by_rename} --output ${setup_image}
            ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/round_pe_length.py ${setup_stripped} ${setup_image}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${setup_stripped}
    DEPENDS vellumary-setup-linked ${setup_debug} ${icon_check_inputs} ${CMAKE_SOURCE_DIR}/cmake/round_pe_length.py
    COMMENT "Stripping vellumary-setup.exe and padding it to a multiple of 8 bytes"
    VERBATIM)
add_custom_target(vellumary-setup ALL DEPENDS ${setup_image} ${setup_debug})

# Starts a program with its own LOCALAPPDATA, for the demo command.
add_executable(vellumary-run-as-user demo/launcher/run_as_user.cpp)
# It reads the command lines of what it follows from their memory and splits
# them with the system's own splitter.
target_link_libraries(vellumary-run-as-user PRIVATE vellumary_solid shell32 ntdll)
