# Run with cmake -P at build time: makes the small package folder that the
# crafted-package table alters and packs it with the build-step tool as the
# function crafted_fixture. Variables: PACK_TOOL, WORK_DIR, PYTHON, and HOST_ASSEMBLY
# to give the assembler file a twin (crafted_host.S) that an ELF assembler
# accepts.
#
# Four groups in payload order: the installer (the smallest 64-bit Windows
# program, with a note), a licence, one library placed three times (a group
# of three, not the last) and a last small file.

file(REMOVE_RECURSE "${WORK_DIR}/crafted")
string(REPEAT "crafted installer stand-in\n" 20 installer)
string(REPEAT "runtime library stand-in\n" 10 library)
# CMake cannot write the program's NUL bytes.
execute_process(
    COMMAND "${PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/pe_stand_in.py" "${WORK_DIR}/crafted/Vellumary-Installer.exe"
        "${installer}"
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "writing the crafted installer stand-in failed")
endif()
file(WRITE "${WORK_DIR}/crafted/licence.txt" "licence text\n")
file(WRITE "${WORK_DIR}/crafted/mt4/runtime.dll" "${library}")
file(WRITE "${WORK_DIR}/crafted/mt5/runtime.dll" "${library}")
file(WRITE "${WORK_DIR}/crafted/runtime.dll" "${library}")
file(WRITE "${WORK_DIR}/crafted/zz/readme.txt" "read me\n")

execute_process(
    COMMAND "${PACK_TOOL}" --input "${WORK_DIR}/crafted" --function crafted_fixture
        --out-source "${WORK_DIR}/crafted.cpp" --out-asm "${WORK_DIR}/crafted.S" --out-stream "${WORK_DIR}/crafted.xz"
    RESULT_VARIABLE status
    ERROR_VARIABLE message)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "packing the crafted fixture failed: ${message}")
endif()

if(HOST_ASSEMBLY)
    # The generated file names a PE section; an ELF assembler knows only its
    # own flags. Nothing else is changed.
    file(READ "${WORK_DIR}/crafted.S" assembly)
    set(pe_section ".section .rdata,\"dr\"")
    string(FIND "${assembly}" "${pe_section}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "crafted.S has no PE read-only section line")
    endif()
    string(REPLACE "${pe_section}" ".section .rodata,\"a\"" assembly "${assembly}")
    string(APPEND assembly "\t.section .note.GNU-stack,\"\",@progbits\n")
    file(WRITE "${WORK_DIR}/crafted_host.S" "${assembly}")
endif()
