# Sanitized host builds: the "host-sanitize" preset runs the host tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the "fuzz" preset
# builds the fuzz targets with clang's libFuzzer on top of both. Every finding
# stops the program (no recovery), so a test or a fuzz run fails on the first.
option(VELLUMARY_SANITIZE "Build the host code with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(VELLUMARY_FUZZ "Build the fuzz targets (clang and libFuzzer), sanitized" OFF)

if(VELLUMARY_SANITIZE OR VELLUMARY_FUZZ)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

if(VELLUMARY_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "The fuzz targets need clang (libFuzzer); use the fuzz preset")
    endif()
    file(STRINGS ${CMAKE_SOURCE_DIR}/cmake/clang_minimum.txt clang_minimum REGEX "^[0-9]+$")
    if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS clang_minimum)
        message(FATAL_ERROR "The fuzz targets need clang ${clang_minimum} or newer (cmake/clang_minimum.txt says why); "
                            "${CMAKE_CXX_COMPILER} is ${CMAKE_CXX_COMPILER_VERSION}. bash scripts/setup.sh chooses one.")
    endif()
    # Coverage for the fuzzer's guidance in every library; only the targets
    # link the fuzzer's own main.
    add_compile_options(-fsanitize=fuzzer-no-link)
    # clang 16 implements what libstdc++ 12's <expected> needs of concepts but
    # still announces the older level, which hides std::expected from it.
    if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
        add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>
                            $<$<COMPILE_LANGUAGE:CXX>:-Wno-macro-redefined>)
    endif()
endif()
