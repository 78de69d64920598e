#!/usr/bin/env bash
# Plants a marker library under the name of every library the bootstrapper
# imports or loads, beside a copy of it, and runs it: none may be loaded and
# the runs still succeed. Wine is told to prefer a library found beside the
# program for the names that are not among the system's known libraries, as
# Windows would; a careless loader in the same folder proves the plant works.
# Usage: planting_test.sh SETUP.exe MARKER.dll NAIVE_LOADER.exe RUN_AS_USER.exe WORK_DIR
source "$(dirname "$0")/../common.sh"
setup="$1" marker="$2" naive="$3" run_as_user="$4" work="$5"
local_app_data="$(prefix_local_app_data planting)"
fresh "$work" "$local_app_data"
mkdir -p "$work/downloads"
cp "$setup" "$work/downloads/setup.exe"
cp "$naive" "$work/downloads/naive.exe"

imports="$(x86_64-w64-mingw32-objdump -p "$setup" | sed -n 's/.*DLL Name: //p' | tr 'A-Z' 'a-z')"
# Loaded at run time, not imported.
names="$(printf '%s\nbcrypt.dll\noleaut32.dll\nntdll.dll\nuser32.dll\n' "$imports" | sort -u)"
for name in $names; do cp "$marker" "$work/downloads/$name"; done
echo "planted: $(echo $names)"

# The libraries that Windows always takes from the system directory.
known="advapi32.dll gdi32.dll kernel32.dll msvcrt.dll ntdll.dll ole32.dll oleaut32.dll user32.dll shell32.dll"
overrides="winedbg.exe=d"
for name in $names; do
    case " $known " in *" $name "*) ;; *) overrides="$overrides;${name%.dll}=n,b" ;; esac
done
# USER32 is among the known libraries, yet Wine takes a plant of it too when
# told so: the message box's load is put to the same proof as CNG's.
overrides="$overrides;user32=n,b"
export WINEDLLOVERRIDES="$overrides"

status=0
# The runs succeed and fail as they should. USER32 serves the failure message
# box alone: Wine's log of every library it loads shows that runs that succeed
# and a failure written to standard error load none, and that a failure shown
# in a box (none can be drawn here, so MessageBoxW returns at once) takes the
# system's copy. An absent LOCALAPPDATA fails a run at its first step.
downloads_w="$(winepath -w "$work/downloads/setup.exe")"
run_logged() {
    local log="$1" expected="$2"; shift 2
    local code=0
    WINEDEBUG=+pid,+loaddll wine "$@" >"$work/$log.out" 2>"$work/$log.log" || code=$?
    if [ "$code" != "$expected" ]; then echo "$log: exit code $code, expected $expected"; status=1; fi
}
# The libraries loaded by the bootstrapper's own process (lines start with its
# process id), not by the launcher or the installer it starts.
setup_loads() {
    local pid
    pid="$(sed -n 's/^\([0-9a-f]*\):.*loaddll.*Loaded L".*downloads\\\\setup\.exe".*/\1/p' "$work/$1.log" | head -n1)"
    [ -n "$pid" ] || { echo "$1: the bootstrapper's process is not in the log" >&2; return 1; }
    grep "^$pid:.*loaddll" "$work/$1.log"
}
run_logged verification 0 "$work/downloads/setup.exe" --verify-package
run_logged install 0 "$run_as_user" "C:\\vellumary-test\\planting\\Local" - "$downloads_w" --package-info
run_logged console-failure 1 "$run_as_user" - - "$downloads_w" --package-info
run_logged box-failure 1 "$run_as_user" - - "$downloads_w"
for log in verification install console-failure box-failure; do
    setup_loads "$log" >"$work/$log.setup" || status=1
done
for log in verification install console-failure; do
    if grep -qi 'user32\.dll' "$work/$log.setup"; then echo "$log: USER32 was loaded"; status=1; fi
done
if ! grep -qi 'loaded l"c:\\\\windows\\\\system32\\\\user32\.dll".*builtin' "$work/box-failure.setup"; then
    echo "box-failure: USER32 was not loaded from the system directory:"; cat "$work/box-failure.setup"; status=1
fi

loaded="$(cd "$work/downloads" && ls *.loaded 2>/dev/null || true)"
if [ -n "$loaded" ]; then echo "planted libraries were loaded: $loaded"; status=1; fi

for name in bcrypt.dll user32.dll; do
    wine "$work/downloads/naive.exe" "$name" || true
    if [ ! -e "$work/downloads/$name.loaded" ]; then
        echo "control failed: a careless loader did not pick up the planted $name"; status=1
    fi
done
rm -rf "$work" "$local_app_data"
exit "$status"
