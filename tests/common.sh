# Sourced first by the shell tests: strict mode; Wine quiet, with no debugger
# to hang on a crash and no display unless the test makes one; and the
# helpers the tests share.
set -euo pipefail
export WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d
unset DISPLAY

failures=0
# Counts a failed check and goes on, so that one run names every failure.
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Each folder named, empty, whatever an earlier run left there.
fresh() {
    rm -rf "$@"
    mkdir -p "$@"
}

# A LOCALAPPDATA for the named test on the prefix's C: drive: Wine's Z:\ is a
# link (to /), which the link check rightly refuses.
prefix_local_app_data() {
    echo "${WINEPREFIX:?}/drive_c/vellumary-test/$1/Local"
}
