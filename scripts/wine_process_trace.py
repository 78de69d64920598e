#!/usr/bin/env python3
"""What the bootstrapper started the installer with, and how the installer
ended, read from Wine's process trace (WINEDEBUG=trace+process on standard
error) and the launcher's list of the processes it saw end.

    python3 scripts/wine_process_trace.py TRACE_FILE [PROCESSES_FILE]
    python3 scripts/wine_process_trace.py --exit-codes TRACE_FILE PROCESSES_FILE

The first form prints, for every start of Vellumary-Installer.exe the trace
records, "  started <program>", "     with <command line>", its arguments one
a line, quoted, and (given PROCESSES_FILE) its exit code; or
"  no installer was started". Text is shown as UTF-8, with control
characters as \\xNN and a lone surrogate as \\uXXXX. The second form prints
one line per start, for scripts: the exit code in decimal, "running" when it
had not ended when the launcher stopped waiting, or "unknown".

PROCESSES_FILE is what demo/launcher/run_as_user.cpp writes to
RUN_AS_USER_PROCESSES_FILE: "<process id in hex> <exit code|running|unknown>"
per line.
"""

import re
import sys

# Wine writes the wide strings it traces as L"..." with C escapes, or (null),
# and stops a long one after a few hundred characters, marking it with "...".
TRACED_STRING = r'(L"(?:[^"\\]|\\.)*"(?:\.\.\.)?|\(null\))'
CREATE_PROCESS = re.compile(
    r'^(?:[0-9a-fA-F]+:)?([0-9a-fA-F]+):trace:process:CreateProcessInternalW app ' + TRACED_STRING + ' cmdline ' + TRACED_STRING)
STARTED = re.compile(r'^(?:[0-9a-fA-F]+:)?([0-9a-fA-F]+):trace:process:CreateProcessInternalW started process pid ([0-9a-fA-F]+)')
# Wine 8 writes a UTF-16 unit outside printable ASCII as a backslash and four
# hex digits; older versions put an x or a u between them.
ESCAPE = re.compile(r'\\([0-9a-fA-F]{4}|[xu][0-9a-fA-F]{4}|.)')
SIMPLE_ESCAPES = {"n": "\n", "r": "\r", "t": "\t"}

# The bootstrapper starts the installer by its full path in the cache.
INSTALLER_SUFFIX = '\\vellumary-installer.exe'

CUT_NOTE = "(Wine's trace keeps only the start of a long command line: the last argument may be cut short, others may follow)"


class Start:
    """One start of the installer: program, command line, whether the trace
    cut the command line short, and the process id when the trace gives it."""

    def __init__(self, program, command_line, cut):
        self.program = program
        self.command_line = command_line
        self.cut = cut
        self.process_id = None


def unescape(traced):
    """The text of a traced wide string, surrogate pairs joined and a lone
    surrogate kept as its code point; (null) stays as it is. A "..." after the
    closing quote is not part of the text."""
    if not traced.startswith('L"'):
        return traced

    def one(escape):
        body = escape.group(1)
        if len(body) >= 4:
            return chr(int(body[-4:], 16))
        return SIMPLE_ESCAPES.get(body, body)

    body = traced[2:traced.rindex('"')]
    units = ESCAPE.sub(one, body)
    return units.encode("utf-16-le", "surrogatepass").decode("utf-16-le", "surrogatepass")


def is_cut(traced):
    return traced.endswith('"...')


def shown(text):
    """text as a terminal shows it plainly: control characters (C0, DEL, C1)
    as \\xNN, a lone surrogate as \\uXXXX, everything else as it is."""
    out = []
    for c in text:
        code = ord(c)
        if code < 0x20 or 0x7F <= code < 0xA0:
            out.append(f"\\x{code:02X}")
        elif 0xD800 <= code < 0xE000:
            out.append(f"\\u{code:04X}")
        else:
            out.append(c)
    return "".join(out)


def quoted(text):
    """text in double quotes as vellumary-pack quotes a name: '"' and '\\'
    escaped, the rest as shown() shows it."""
    return '"' + shown(text.replace("\\", "\\\\").replace('"', '\\"')) + '"'


def split_command_line(line):
    """The arguments a program finds in its command line, by the rules the
    bootstrapper's own splitter follows (src/solid/command_line_rules.cpp):
    the program name ends at its closing quote or the first blank, with no
    escapes; after it, 2n backslashes and a quote give n and toggle quoting,
    2n+1 give n and a literal quote, and quotes in a row count in threes."""
    arguments = []
    if not line:
        return arguments
    n = len(line)
    if line[0] == '"':
        end = line.find('"', 1)
        end = n if end < 0 else end
        arguments.append(line[1:end])
        i = min(end + 1, n)
    else:
        i = 0
        while i < n and line[i] not in " \t":
            i += 1
        arguments.append(line[:i])
    while i < n and line[i] in " \t":
        i += 1
    if i == n:
        return arguments

    current = []
    backslashes = 0
    quotes = 0
    while i < n:
        c = line[i]
        if c in " \t" and quotes == 0:
            arguments.append("".join(current))
            current = []
            backslashes = 0
            while i < n and line[i] in " \t":
                i += 1
            if i == n:
                return arguments
        elif c == "\\":
            current.append(c)
            backslashes += 1
            i += 1
        elif c == '"':
            del current[len(current) - backslashes // 2:]
            if backslashes % 2 == 0:
                quotes += 1
            else:
                current[-1] = '"'
            i += 1
            backslashes = 0
            while i < n and line[i] == '"':
                quotes += 1
                if quotes == 3:
                    current.append('"')
                    quotes = 0
                i += 1
            if quotes == 2:
                quotes = 0
        else:
            current.append(c)
            backslashes = 0
            i += 1
    arguments.append("".join(current))
    return arguments


def installer_starts(lines):
    """Each start of the installer, in order, with its process id when the
    trace names it."""
    starts = []
    waiting = {}  # thread id -> the start it has not yet reported as made
    for line in lines:
        match = CREATE_PROCESS.search(line)
        if match:
            program = unescape(match.group(2))
            if match.group(2).startswith('L"') and program.lower().endswith(INSTALLER_SUFFIX):
                start = Start(program, unescape(match.group(3)), is_cut(match.group(3)))
                starts.append(start)
                waiting[match.group(1).lower()] = start
            continue
        match = STARTED.search(line)
        if match and match.group(1).lower() in waiting:
            waiting.pop(match.group(1).lower()).process_id = int(match.group(2), 16)
    return starts


def read_processes(lines):
    """Process id -> what the launcher wrote of it."""
    ended = {}
    for line in lines:
        fields = line.split()
        if len(fields) == 2 and re.fullmatch(r"[0-9a-fA-F]+", fields[0]):
            ended[int(fields[0], 16)] = fields[1]
    return ended


def exit_code(start, processes):
    """The installer's exit code in decimal, "running" or "unknown"."""
    state = processes.get(start.process_id, "unknown") if start.process_id is not None else "unknown"
    return state if state == "running" or state.isdigit() else "unknown"


def describe_exit(code):
    if code.isdigit():
        return f"  the installer's exit code: {code}"
    if code == "running":
        return "  the installer's exit code is unknown: it was still running when the wait for it ended"
    return "  the installer's exit code is unknown: it ended before the launcher could look at it"


def report(starts, processes):
    """The lines the first form prints."""
    lines = []
    for start in starts:
        lines.append(f"  started {shown(start.program)}")
        lines.append(f"     with {shown(start.command_line)}{' ...' if start.cut else ''}")
        arguments = split_command_line(start.command_line)[1:]
        lines.append(f"     arguments after its name: {len(arguments)}")
        lines.extend(f"       {quoted(argument)}" for argument in arguments)
        if start.cut:
            lines.append(f"     {CUT_NOTE}")
        if processes is not None:
            lines.append(describe_exit(exit_code(start, processes)))
    if not starts:
        lines.append("  no installer was started")
    return lines


def read_lines(path):
    with open(path, encoding="utf-8", errors="replace") as file:
        return file.readlines()


def main(arguments):
    codes_only = arguments[:1] == ["--exit-codes"]
    if codes_only:
        arguments = arguments[1:]
    if not 1 <= len(arguments) <= 2 or (codes_only and len(arguments) != 2):
        print("usage: wine_process_trace.py [--exit-codes] TRACE_FILE [PROCESSES_FILE]", file=sys.stderr)
        return 2
    starts = installer_starts(read_lines(arguments[0]))
    processes = read_processes(read_lines(arguments[1])) if len(arguments) == 2 else None
    if codes_only:
        lines = [exit_code(start, processes) for start in starts]
    else:
        lines = report(starts, processes)
    sys.stdout.write("".join(line + "\n" for line in lines))
    return 0


if __name__ == "__main__":
    sys.stdout.reconfigure(encoding="utf-8", errors="strict")
    sys.exit(main(sys.argv[1:]))
