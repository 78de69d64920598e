# Run with cmake -P at build time: makes the small package folder that the
# crafted-package table alters and packs it with the build-step tool as the
# function crafted_fixture. Variables: PACK_TOOL, WORK_DIR, PYTHON, and HOST_ASSEMBLY
# to give the assembler file a twin (crafted_host.S) that an ELF assembler
# accepts.
#
# Four groups in payload order: the installer (the smallest 64-bit Windows
# program, with a note), a licence, one library placed three times (a group
# of three, not the last) and a last small file.

include(fixture_package)

string(REPEAT "crafted installer stand-in\n" 20 installer)
string(REPEAT "runtime library stand-in\n" 10 library)
if(HOST_ASSEMBLY)
    set(host_assembly HOST_ASSEMBLY)
endif()
fixture_package(WORK_DIR "${WORK_DIR}" NAME crafted
    FILES
        Vellumary-Installer.exe "${installer}"
        licence.txt "licence text\n"
        mt4/runtime.dll "${library}"
        mt5/runtime.dll "${library}"
        runtime.dll "${library}"
        zz/readme.txt "read me\n"
    PACK_ARGUMENTS --function crafted_fixture
    ${host_assembly})
