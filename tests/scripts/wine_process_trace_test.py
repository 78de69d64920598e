#!/usr/bin/env python3
"""The try-out's reading of Wine's process trace: which process starts are the
installer's, and how a wide string Wine traced reads back as text."""

import contextlib
import importlib.util
import io
import pathlib
import re
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "wine_process_trace.py"
_spec = importlib.util.spec_from_file_location("wine_process_trace", SCRIPT)
wine_process_trace = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(wine_process_trace)

# Two runs as the try-out records them (Wine 8 writes a UTF-16 unit outside
# printable ASCII as a backslash and four hex digits): the launcher starts the
# bootstrapper, which starts the installer from the cache with the arguments
# it was given (a space, quotes and backslashes, Persian with its zero-width
# non-joiner, CJK, an emoji as a surrogate pair); other channels and other
# programs' starts around them. The launcher saw the first installer exit 3
# and the second still running.
SAMPLE = (
    r'0024:trace:process:CreateProcessInternalW app L"Z:\\work\\out\\Setup.exe" '
    r'cmdline L"\"Z:\\work\\out\\Setup.exe\" \"an argument\""' "\n"
    "0024:trace:process:CreateProcessInternalW started process pid 0028 tid 002c\n"
    r'002c:warn:process:CreateProcessInternalW app L"C:\\x\\Vellumary-Installer.exe" cmdline L"ignored"' "\n"
    r'002c:trace:process:CreateProcessInternalW app L"C:\\vellumary-tryout.ab12\\Vellumary\\Installer\\'
    r'0f3a\\Vellumary-Installer.exe" cmdline L"\"C:\\vellumary-tryout.ab12\\Vellumary\\Installer\\0f3a\\'
    r'Vellumary-Installer.exe\" \"an argument\" \"say \\\"hi\\\"\" C:\\dir\\ '
    r'\0646\0635\0628\200c\06a9\0646\0646\062f\0647 \4e2d\6587 \d83d\de00"' "\n"
    "0030:trace:process:get_startup_info some other trace line\n"
    "002c:trace:process:CreateProcessInternalW started process pid 0034 tid 0038\n"
    r'0038:trace:process:CreateProcessInternalW app L"C:\\windows\\system32\\conhost.exe" cmdline L"conhost"' "\n"
    "0038:trace:process:CreateProcessInternalW started process pid 003c tid 0040\n"
    r'0050:trace:process:CreateProcessInternalW app L"C:\\t\\Vellumary\\Installer\\0f3a\\VELLUMARY-INSTALLER.EXE" '
    r'cmdline L"second run"' "\n"
    "0050:trace:process:CreateProcessInternalW started process pid 0054 tid 0058\n"
)
PROCESSES = "0034 3\n003c 0\n0054 running\n"

STARTS = (
    "  started C:\\vellumary-tryout.ab12\\Vellumary\\Installer\\0f3a\\Vellumary-Installer.exe\n"
    '     with "C:\\vellumary-tryout.ab12\\Vellumary\\Installer\\0f3a\\Vellumary-Installer.exe"'
    ' "an argument" "say \\"hi\\"" C:\\dir\\ نصب\u200cکننده 中文 😀\n'
    "     arguments after its name: 6\n"
    '       "an argument"\n'
    '       "say \\"hi\\""\n'
    '       "C:\\\\dir\\\\"\n'
    '       "نصب\u200cکننده"\n'
    '       "中文"\n'
    '       "😀"\n',
    "  started C:\\t\\Vellumary\\Installer\\0f3a\\VELLUMARY-INSTALLER.EXE\n"
    "     with second run\n"
    "     arguments after its name: 1\n"
    '       "run"\n',
)
EXPECTED = "".join(STARTS)
EXPECTED_WITH_EXITS = (
    STARTS[0] + "  the installer's exit code: 3\n"
    + STARTS[1] + "  the installer's exit code is unknown: it was still running when the wait for it ended\n")

# The splitter's cases, which the Windows tests also hold the system's own
# splitter to: the script's copy of the rules is held to the same list.
SPLIT_LINES = pathlib.Path(__file__).resolve().parents[1] / "portable" / "split_lines.hpp"


def split_cases():
    """(name, line, arguments) for each row of the C++ table."""
    text = SPLIT_LINES.read_text(encoding="utf-8")
    body = text[text.index("return {") + len("return {"):text.rindex("};")]
    body = re.sub(r"//[^\n]*", "", body)
    tokens = re.findall(r'L?"(?:[^"\\]|\\.)*"|[{}]', body)

    def literal(token):
        inner = token[token.index('"') + 1:-1]
        return re.sub(r'\\(u[0-9a-fA-F]{4}|.)',
                      lambda m: chr(int(m.group(1)[1:], 16)) if len(m.group(1)) == 5
                      else {"t": "\t", "n": "\n"}.get(m.group(1), m.group(1)), inner)

    rows, depth, row = [], 0, []
    for token in tokens:
        if token == "{":
            depth += 1
            if depth == 2:
                row.append([])
        elif token == "}":
            depth -= 1
            if depth == 0:
                rows.append((row[0], row[1], row[2]))
                row = []
        elif depth == 1:
            row.append(literal(token))
        else:
            row[-1].append(literal(token))
    return rows


def run_on(trace_bytes, processes=None, codes_only=False):
    """main() on a trace file holding trace_bytes (and a launcher's processes
    file holding processes): (exit code, what it printed)."""
    with tempfile.TemporaryDirectory() as folder:
        path = pathlib.Path(folder) / "run.err"
        path.write_bytes(trace_bytes)
        arguments = [str(path)]
        if processes is not None:
            (pathlib.Path(folder) / "processes").write_text(processes)
            arguments.append(str(pathlib.Path(folder) / "processes"))
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            status = wine_process_trace.main((["--exit-codes"] if codes_only else []) + arguments)
    return status, printed.getvalue()


class WineProcessTraceTest(unittest.TestCase):
    def test_a_sample_trace_shows_each_start_of_the_installer_in_order(self):
        self.assertEqual(run_on(SAMPLE.encode()), (0, EXPECTED))

    def test_each_start_shows_how_the_installer_ended(self):
        self.assertEqual(run_on(SAMPLE.encode(), PROCESSES), (0, EXPECTED_WITH_EXITS))
        self.assertEqual(run_on(SAMPLE.encode(), PROCESSES, codes_only=True), (0, "3\nrunning\n"))

    def test_an_exit_code_the_launcher_could_not_learn_is_unknown(self):
        rows = [
            ("the launcher could not open it", "0034 unknown\n0054 0\n", "unknown\n0\n"),
            ("the launcher did not list it", "0054 0\n", "unknown\n0\n"),
            ("a line that is not the launcher's", "0034 3 extra\n0054 oops\n0054\n", "unknown\nunknown\n"),
            ("the code that Windows also calls STILL_ACTIVE", "0034 259\n0054 0\n", "259\n0\n"),
        ]
        for name, processes, codes in rows:
            with self.subTest(name):
                self.assertEqual(run_on(SAMPLE.encode(), processes, codes_only=True), (0, codes))
        without_pid = "".join(line + "\n" for line in SAMPLE.splitlines() if "pid 0034" not in line)
        self.assertEqual(run_on(without_pid.encode(), PROCESSES, codes_only=True), (0, "unknown\nrunning\n"))
        status, printed = run_on(without_pid.encode(), PROCESSES)
        self.assertIn("  the installer's exit code is unknown: it ended before the launcher could look at it\n",
                      printed)

    def test_a_trace_without_the_installer_says_so(self):
        lines = SAMPLE.splitlines(keepends=True)
        others = "".join(line for line in lines if "installer" not in line.lower())
        self.assertEqual(run_on(others.encode()), (0, "  no installer was started\n"))
        self.assertEqual(run_on(others.encode(), PROCESSES, codes_only=True), (0, ""))

    def test_bytes_that_are_not_utf8_do_not_stop_the_reading(self):
        status, printed = run_on(b"\xff\xfe garbage from a crashing program\n" + SAMPLE.encode())
        self.assertEqual((status, printed), (0, EXPECTED))

    def test_a_command_line_the_trace_cut_short_says_so(self):
        line = (r'0010:trace:process:CreateProcessInternalW app L"C:\\c\\Vellumary-Installer.exe" '
                r'cmdline L"\"C:\\c\\Vellumary-Installer.exe\" \"a b\" \06a9\06a9"...' "\n")
        status, printed = run_on(line.encode())
        self.assertEqual(status, 0)
        self.assertEqual(printed.splitlines(), [
            "  started C:\\c\\Vellumary-Installer.exe",
            '     with "C:\\c\\Vellumary-Installer.exe" "a b" کک ...',
            "     arguments after its name: 2",
            '       "a b"',
            '       "کک"',
            "     " + wine_process_trace.CUT_NOTE,
        ])

    def test_which_starts_are_the_installers(self):
        rows = [
            ("by its path in the cache", r'app L"C:\\c\\Vellumary-Installer.exe" cmdline L"x"', True),
            ("in any letter case", r'app L"C:\\c\\vellumary-INSTALLER.exe" cmdline L"x"', True),
            ("a name that only ends the same", r'app L"C:\\c\\not-Vellumary-Installer.exe" cmdline L"x"', False),
            ("named only on the command line", r'app (null) cmdline L"C:\\c\\Vellumary-Installer.exe"', False),
            ("another program", r'app L"C:\\c\\Vellumary-Setup.exe" cmdline L"x"', False),
        ]
        for name, traced, is_installer in rows:
            line = "0024:trace:process:CreateProcessInternalW " + traced
            with self.subTest(name):
                starts = wine_process_trace.installer_starts([line])
                self.assertEqual(len(starts), 1 if is_installer else 0)

    def test_wide_strings_read_back_as_their_text(self):
        rows = [
            ("plain", r'L"abc"', "abc"),
            ("backslash and quote", r'L"a\\b\"c"', 'a\\b"c'),
            ("line breaks and tab", r'L"a\nb\rc\td"', "a\nb\rc\td"),
            ("four hex digits, as Wine 8 writes them", r'L"caf\00e9 \00E9"', "café é"),
            ("Persian with its zero-width non-joiner", r'L"\0646\0635\0628\200c\06a9"', "نصب\u200cک"),
            ("CJK", r'L"\4e2d\6587"', "中文"),
            ("outside the BMP: a surrogate pair joined", r'L"\d83d\de00!"', "😀!"),
            ("a lone surrogate kept", r'L"\d83dx\de00"', "\ud83dx\ude00"),
            ("a backslash before hex digits is a backslash", r'L"\\0041"', "\\0041"),
            ("control characters", r'L"\0001\007f"', "\x01\x7f"),
            ("\\x with four hex digits, as older Wine writes them", r'L"caf\x00e9"', "café"),
            ("\\u with four hex digits", r'L"\u4e2d"', "中"),
            ("another escaped character stands for itself", r'L"\q"', "q"),
            ("the mark of a cut string is not text", r'L"abc"...', "abc"),
            ("(null) stays as Wine wrote it", "(null)", "(null)"),
        ]
        for name, traced, text in rows:
            with self.subTest(name):
                self.assertEqual(wine_process_trace.unescape(traced), text)

    def test_text_is_shown_with_what_cannot_be_seen_escaped(self):
        rows = [
            ("printable as it is", "a b/ü", "a b/ü", '"a b/ü"'),
            ("Persian and its joiners", "نصب\u200cکننده", "نصب\u200cکننده", '"نصب\u200cکننده"'),
            ("outside the BMP", "😀", "😀", '"😀"'),
            ("quotes and backslashes", 'a"b\\', 'a"b\\', '"a\\"b\\\\"'),
            ("C0, DEL and C1 controls", "\x00\t\n\x1f\x7f\x85\x9f", "\\x00\\x09\\x0A\\x1F\\x7F\\x85\\x9F",
             '"\\x00\\x09\\x0A\\x1F\\x7F\\x85\\x9F"'),
            ("a lone surrogate", "a\ud83d", "a\\uD83D", '"a\\uD83D"'),
            ("empty", "", "", '""'),
        ]
        for name, text, shown, quoted in rows:
            with self.subTest(name):
                self.assertEqual(wine_process_trace.shown(text), shown)
                self.assertEqual(wine_process_trace.quoted(text), quoted)

    def test_command_lines_split_as_the_bootstrapper_splits_them(self):
        cases = split_cases()
        self.assertGreater(len(cases), 20)
        for name, line, arguments in cases:
            with self.subTest(name):
                self.assertEqual(wine_process_trace.split_command_line(line), arguments)
        self.assertEqual(wine_process_trace.split_command_line(""), [])
        self.assertEqual(wine_process_trace.split_command_line('"unclosed program'), ["unclosed program"])

    def test_a_wrong_command_line_is_refused(self):
        for arguments in ([], ["--exit-codes", "trace"], ["a", "b", "c"]):
            with self.subTest(arguments), contextlib.redirect_stderr(io.StringIO()):
                self.assertEqual(wine_process_trace.main(arguments), 2)


if __name__ == "__main__":
    unittest.main()
