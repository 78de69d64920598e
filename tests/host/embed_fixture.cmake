# Run with cmake -P at build time: makes two small package folders, packs
# them with the tool under test, and gives each assembler file a twin that
# the host's ELF assembler accepts. Variables: PACK_TOOL, WORK_DIR, PYTHON.
#
# The first package uses the default function name, the second names its
# own and a list file, so one test binary holds both.

file(REMOVE_RECURSE "${WORK_DIR}/first" "${WORK_DIR}/second")

# Names that test the escapes of the generated source: non-ASCII followed by
# digits, an apostrophe, "#" and "%", spaces and inner dots.
# The installers are the smallest 64-bit Windows programs, each with its own
# note; CMake cannot write their NUL bytes.
function(write_installer path note)
    execute_process(COMMAND "${PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/../packages/pe_stand_in.py" "${path}" "${note}"
        RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "writing the installer stand-in ${path} failed")
    endif()
endfunction()

write_installer("${WORK_DIR}/first/Vellumary-Installer.exe" "first installer stand-in\n")
file(WRITE "${WORK_DIR}/first/payload/é1/naïve 2.txt" "shared content\n")
file(WRITE "${WORK_DIR}/first/payload/it's here/#1 100%.v1.0.txt" "shared content\n")
file(WRITE "${WORK_DIR}/first/payload/Ω/readme.txt" "omega\n")

write_installer("${WORK_DIR}/second/Vellumary-Installer.exe" "second installer stand-in\n")
file(WRITE "${WORK_DIR}/second/lib/a.dll" "library stand-in\n")
file(WRITE "${WORK_DIR}/second.order" "lib/a.dll\nVellumary-Installer.exe\n")

function(pack name)
    execute_process(
        COMMAND "${PACK_TOOL}" --input "${WORK_DIR}/${name}" ${ARGN}
            --out-source "${WORK_DIR}/${name}.cpp" --out-asm "${WORK_DIR}/${name}.S" --out-stream "${WORK_DIR}/${name}.xz"
        RESULT_VARIABLE status
        ERROR_VARIABLE message)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "packing the ${name} fixture failed: ${message}")
    endif()

    # The generated file names a PE section; an ELF assembler knows only its
    # own flags. Nothing else is changed.
    file(READ "${WORK_DIR}/${name}.S" assembly)
    set(pe_section ".section .rdata,\"dr\"")
    string(FIND "${assembly}" "${pe_section}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${name}.S has no PE read-only section line")
    endif()
    string(REPLACE "${pe_section}" ".section .rodata,\"a\"" assembly "${assembly}")
    string(APPEND assembly "\t.section .note.GNU-stack,\"\",@progbits\n")
    file(WRITE "${WORK_DIR}/${name}_host.S" "${assembly}")
endfunction()

pack(first)
pack(second --function host_fixture --order "${WORK_DIR}/second.order")
