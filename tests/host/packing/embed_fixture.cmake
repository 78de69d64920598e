# Run with cmake -P at build time: makes two small package folders, packs
# them with the tool under test, and gives each assembler file a twin that
# the host's ELF assembler accepts. Variables: PACK_TOOL, WORK_DIR, PYTHON.
#
# The first package uses the default function name, the second names its
# own and a list file, so one test binary holds both.

include(fixture_package)

# Names that test the escapes of the generated source: non-ASCII followed by
# digits, an apostrophe, "#" and "%", spaces and inner dots.
fixture_package(WORK_DIR "${WORK_DIR}" NAME first HOST_ASSEMBLY
    FILES
        Vellumary-Installer.exe "first installer stand-in\n"
        "payload/é1/naïve 2.txt" "shared content\n"
        "payload/it's here/#1 100%.v1.0.txt" "shared content\n"
        payload/Ω/readme.txt "omega\n")

file(WRITE "${WORK_DIR}/second.order" "lib/a.dll\nVellumary-Installer.exe\n")
fixture_package(WORK_DIR "${WORK_DIR}" NAME second HOST_ASSEMBLY
    FILES
        Vellumary-Installer.exe "second installer stand-in\n"
        lib/a.dll "library stand-in\n"
    PACK_ARGUMENTS --function host_fixture --order "${WORK_DIR}/second.order")
