#!/usr/bin/env python3
"""The try-out's reading of Wine's process trace: which process starts are the
installer's, and how a wide string Wine traced reads back as text."""

import contextlib
import importlib.util
import io
import pathlib
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "wine_process_trace.py"
_spec = importlib.util.spec_from_file_location("wine_process_trace", SCRIPT)
wine_process_trace = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(wine_process_trace)

# Two runs as the try-out records them: the launcher starts the bootstrapper,
# which starts the installer from the cache with the arguments it was given
# (one holding a space, one a quote, one a non-ASCII letter); other channels
# and other programs' starts around them.
SAMPLE = (
    r'0024:trace:process:CreateProcessInternalW app L"Z:\\work\\out\\Setup.exe" '
    r'cmdline L"\"Z:\\work\\out\\Setup.exe\" \"an argument\""' "\n"
    r'0024:warn:process:CreateProcessInternalW app L"C:\\x\\Vellumary-Installer.exe" cmdline L"ignored"' "\n"
    r'0030:trace:process:CreateProcessInternalW app L"C:\\vellumary-tryout.ab12\\Vellumary\\Installer\\'
    r'0f3a\\Vellumary-Installer.exe" cmdline L"\"C:\\vellumary-tryout.ab12\\Vellumary\\Installer\\0f3a\\'
    r'Vellumary-Installer.exe\" \"an argument\" \"say \\\"hi\\\"\" caf\x00e9"' "\n"
    "0030:trace:process:get_startup_info some other trace line\n"
    r'0040:trace:process:CreateProcessInternalW app L"C:\\windows\\system32\\conhost.exe" cmdline L"conhost"' "\n"
    r'0050:trace:process:CreateProcessInternalW app L"C:\\t\\Vellumary\\Installer\\0f3a\\VELLUMARY-INSTALLER.EXE" '
    r'cmdline L"second run"' "\n"
)

EXPECTED = (
    "  started C:\\vellumary-tryout.ab12\\Vellumary\\Installer\\0f3a\\Vellumary-Installer.exe\n"
    '     with "C:\\vellumary-tryout.ab12\\Vellumary\\Installer\\0f3a\\Vellumary-Installer.exe"'
    ' "an argument" "say \\"hi\\"" café\n'
    "  started C:\\t\\Vellumary\\Installer\\0f3a\\VELLUMARY-INSTALLER.EXE\n"
    "     with second run\n"
)


def run_on(trace_bytes):
    """main() on a trace file holding trace_bytes: (exit code, what it printed)."""
    with tempfile.TemporaryDirectory() as folder:
        path = pathlib.Path(folder) / "run.err"
        path.write_bytes(trace_bytes)
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            status = wine_process_trace.main([str(path)])
    return status, printed.getvalue()


class WineProcessTraceTest(unittest.TestCase):
    def test_a_sample_trace_shows_each_start_of_the_installer_in_order(self):
        self.assertEqual(run_on(SAMPLE.encode()), (0, EXPECTED))

    def test_a_trace_without_the_installer_says_so(self):
        lines = SAMPLE.splitlines(keepends=True)
        others = "".join(line for line in lines if "installer" not in line.lower())
        self.assertEqual(run_on(others.encode()), (0, "  no installer was started\n"))

    def test_bytes_that_are_not_utf8_do_not_stop_the_reading(self):
        status, printed = run_on(b"\xff\xfe garbage from a crashing program\n" + SAMPLE.encode())
        self.assertEqual((status, printed), (0, EXPECTED))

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
                starts = list(wine_process_trace.installer_starts([line]))
                self.assertEqual(len(starts), 1 if is_installer else 0)

    def test_wide_strings_read_back_as_their_text(self):
        rows = [
            ("plain", r'L"abc"', "abc"),
            ("backslash and quote", r'L"a\\b\"c"', 'a\\b"c'),
            ("line breaks and tab", r'L"a\nb\rc\td"', "a\nb\rc\td"),
            ("\\x with four hex digits", r'L"caf\x00e9 \x00E9"', "café é"),
            ("\\u with four hex digits", r'L"\u4e2d"', "中"),
            ("another escaped character stands for itself", r'L"\q"', "q"),
            ("(null) stays as Wine wrote it", "(null)", "(null)"),
        ]
        for name, traced, text in rows:
            with self.subTest(name):
                self.assertEqual(wine_process_trace.unescape(traced), text)

    def test_a_wrong_command_line_is_refused(self):
        with contextlib.redirect_stderr(io.StringIO()):
            self.assertEqual(wine_process_trace.main([]), 2)


if __name__ == "__main__":
    unittest.main()
