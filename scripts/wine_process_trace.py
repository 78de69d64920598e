#!/usr/bin/env python3
"""What the bootstrapper started the installer with, read from Wine's process
trace (WINEDEBUG=trace+process on standard error).

    python3 scripts/wine_process_trace.py TRACE_FILE

prints, for every start of Vellumary-Installer.exe the trace records,
"  started <program>" and "     with <command line>", or
"  no installer was started".
"""

import re
import sys

# Wine writes the wide strings it traces as L"..." with C escapes, or (null).
CREATE_PROCESS = re.compile(
    r'trace:process:CreateProcessInternalW app (L"(?:[^"\\]|\\.)*"|\(null\)) cmdline (L"(?:[^"\\]|\\.)*")')
ESCAPE = re.compile(r'\\(x[0-9a-fA-F]{4}|u[0-9a-fA-F]{4}|.)')
SIMPLE_ESCAPES = {"n": "\n", "r": "\r", "t": "\t"}

# The bootstrapper starts the installer by its full path in the cache.
INSTALLER_SUFFIX = '\\vellumary-installer.exe"'


def unescape(traced):
    """The text of a traced wide string; (null) stays as it is."""
    if not traced.startswith('L"'):
        return traced

    def one(escape):
        body = escape.group(1)
        if len(body) == 5:
            return chr(int(body[1:], 16))
        return SIMPLE_ESCAPES.get(body, body)

    return ESCAPE.sub(one, traced[2:-1])


def installer_starts(lines):
    """(program, command line) for each start of the installer, in order."""
    for line in lines:
        match = CREATE_PROCESS.search(line)
        if match and match.group(1).lower().endswith(INSTALLER_SUFFIX):
            yield unescape(match.group(1)), unescape(match.group(2))


def main(arguments):
    if len(arguments) != 1:
        print("usage: wine_process_trace.py TRACE_FILE", file=sys.stderr)
        return 2
    with open(arguments[0], encoding="utf-8", errors="replace") as trace:
        starts = list(installer_starts(trace))
    for program, command_line in starts:
        print(f"  started {program}")
        print(f"     with {command_line}")
    if not starts:
        print("  no installer was started")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
