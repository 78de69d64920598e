#!/usr/bin/env bash
# Plants a marker library under the name of every library the bootstrapper
# imports or loads, beside a copy of it, and runs it: none may be loaded and
# the runs still succeed. Wine is told to prefer a library found beside the
# program for the names that are not among the system's known libraries, as
# Windows would; a careless loader in the same folder proves the plant works.
# Usage: planting_test.sh SETUP.exe MARKER.dll NAIVE_LOADER.exe RUN_AS_USER.exe WORK_DIR
set -euo pipefail
setup="$1" marker="$2" naive="$3" run_as_user="$4" work="$5"
export WINEDEBUG=-all
unset DISPLAY
# The cache's LOCALAPPDATA sits on the prefix's C: drive: Wine's Z:\ is a link
# (to /), which the link check rightly refuses.
local_app_data="${WINEPREFIX:?}/drive_c/vellumary-test/planting/Local"
rm -rf "$work" "$local_app_data"
mkdir -p "$work/downloads" "$local_app_data"
cp "$setup" "$work/downloads/setup.exe"
cp "$naive" "$work/downloads/naive.exe"

imports="$(x86_64-w64-mingw32-objdump -p "$setup" | sed -n 's/.*DLL Name: //p' | tr 'A-Z' 'a-z')"
# Loaded at run time, not imported.
names="$(printf '%s\nbcrypt.dll\noleaut32.dll\nntdll.dll\n' "$imports" | sort -u)"
for name in $names; do cp "$marker" "$work/downloads/$name"; done
echo "planted: $(echo $names)"

# The libraries that Windows always takes from the system directory.
known="advapi32.dll gdi32.dll kernel32.dll msvcrt.dll ntdll.dll ole32.dll oleaut32.dll user32.dll shell32.dll"
overrides="winedbg.exe=d"
for name in $names; do
    case " $known " in *" $name "*) ;; *) overrides="$overrides;${name%.dll}=n,b" ;; esac
done
export WINEDLLOVERRIDES="$overrides"

status=0
wine "$work/downloads/setup.exe" --verify-package || { echo "verification run failed"; status=1; }
wine "$run_as_user" "C:\\vellumary-test\\planting\\Local" - "$(winepath -w "$work/downloads/setup.exe")" --package-info >/dev/null \
    || { echo "install run failed"; status=1; }
loaded="$(cd "$work/downloads" && ls *.loaded 2>/dev/null || true)"
if [ -n "$loaded" ]; then echo "planted libraries were loaded: $loaded"; status=1; fi

wine "$work/downloads/naive.exe" || true
if [ ! -e "$work/downloads/bcrypt.dll.loaded" ]; then
    echo "control failed: a careless loader did not pick up the planted bcrypt.dll"; status=1
fi
rm -rf "$work" "$local_app_data"
exit "$status"
