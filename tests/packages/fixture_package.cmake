# The one way the tests lay out and pack a fixture package, included by the
# scripts that run with cmake -P at build time (their command puts this
# folder on CMAKE_MODULE_PATH):
#
#   fixture_package(WORK_DIR <folder> NAME <name>
#       FILES <path> <content> [<path> <content>...]
#       [PACK_ARGUMENTS <argument>...]
#       [HOST_ASSEMBLY])
#
# Makes <folder>/<name> afresh holding each file with exactly its content
# (none may hold a ";", which would split it in two) — but for the installer,
# Vellumary-Installer.exe, which becomes the smallest 64-bit Windows program
# carrying its content as a note, made by the Python interpreter PYTHON since
# CMake cannot write a NUL byte — then packs it with the
# tool named by PACK_TOOL into <name>.cpp, <name>.S and <name>.xz in <folder>,
# passing PACK_ARGUMENTS on. With HOST_ASSEMBLY the assembler file gets a
# twin, <name>_host.S, that an ELF assembler accepts.

function(fixture_package)
    cmake_parse_arguments(PARSE_ARGV 0 fixture "HOST_ASSEMBLY" "WORK_DIR;NAME" "FILES;PACK_ARGUMENTS")
    if(fixture_UNPARSED_ARGUMENTS OR NOT fixture_WORK_DIR OR NOT fixture_NAME)
        message(FATAL_ERROR "fixture_package: WORK_DIR and NAME are needed, and nothing else: ${ARGV}")
    endif()
    list(LENGTH fixture_FILES count)
    math(EXPR odd "${count} % 2")
    if(count EQUAL 0 OR odd)
        message(FATAL_ERROR "fixture_package: FILES takes a path and a content for each file")
    endif()

    set(folder "${fixture_WORK_DIR}/${fixture_NAME}")
    file(REMOVE_RECURSE "${folder}")
    math(EXPR last "${count} - 1")
    foreach(at RANGE 0 ${last} 2)
        math(EXPR content_at "${at} + 1")
        list(GET fixture_FILES ${at} path)
        list(GET fixture_FILES ${content_at} content)
        if(path STREQUAL "Vellumary-Installer.exe")
            execute_process(
                COMMAND "${PYTHON}" "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/pe_stand_in.py" "${folder}/${path}" "${content}"
                RESULT_VARIABLE status)
            if(NOT status EQUAL 0)
                message(FATAL_ERROR "writing the installer stand-in of the ${fixture_NAME} fixture failed")
            endif()
        else()
            file(WRITE "${folder}/${path}" "${content}")
        endif()
    endforeach()

    execute_process(
        COMMAND "${PACK_TOOL}" --input "${folder}" ${fixture_PACK_ARGUMENTS}
            --out-source "${folder}.cpp" --out-asm "${folder}.S" --out-stream "${folder}.xz"
        RESULT_VARIABLE status
        ERROR_VARIABLE message)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "packing the ${fixture_NAME} fixture failed: ${message}")
    endif()

    if(fixture_HOST_ASSEMBLY)
        # The generated file names a PE section; an ELF assembler knows only
        # its own flags. Nothing else is changed.
        file(READ "${folder}.S" assembly)
        set(pe_section ".section .rdata,\"dr\"")
        string(FIND "${assembly}" "${pe_section}" at)
        if(at EQUAL -1)
            message(FATAL_ERROR "${fixture_NAME}.S has no PE read-only section line")
        endif()
        string(REPLACE "${pe_section}" ".section .rodata,\"a\"" assembly "${assembly}")
        string(APPEND assembly "\t.section .note.GNU-stack,\"\",@progbits\n")
        file(WRITE "${folder}_host.S" "${assembly}")
    endif()
endfunction()
