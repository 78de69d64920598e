#!/usr/bin/env python3
"""cmake/by_rename.py flushes each output under its temporary name before
that name is renamed to the output's: a rename that reaches the disk ahead of
the bytes would leave, after a power cut, an output cut short under its own
name and newer than its inputs, which no later build redoes. Only a power cut
shows the order, so the script runs here with its fsync and rename calls
traced (the file a flush is made on named as it is named at that moment).

Usage: flush_order_test.py SOURCE_DIR WORK_DIR
"""
import importlib.util
import os
import shutil
import sys
from unittest import mock

source_dir, work = sys.argv[1], sys.argv[2]
module_location = importlib.util.spec_from_file_location("by_rename", os.path.join(source_dir, "cmake", "by_rename.py"))
by_rename = importlib.util.module_from_spec(module_location)
module_location.loader.exec_module(by_rename)

# Writes "done" to every argument after "-o", or to every argument when
# there is no "-o".
WRITER = (
    "import sys\n"
    "args = sys.argv[1:]\n"
    "paths = [args[i + 1] for i, a in enumerate(args) if a == '-o'] or args\n"
    "for p in paths:\n"
    "    open(p, 'w').write('done')\n"
)


def traced_run(arguments):
    """Runs the script's main with arguments; its exit status and its calls."""
    trace = []
    real = {name: getattr(os, name) for name in ("fsync", "fdatasync", "replace", "rename")}

    def flush(name):
        def call(fd):
            trace.append(("flush", os.path.relpath(os.readlink(f"/proc/self/fd/{fd}"), work)))
            return real[name](fd)
        return call

    def rename(name):
        def call(source, target, *rest, **named):
            trace.append(("rename", os.path.relpath(source, work), os.path.relpath(target, work)))
            return real[name](source, target, *rest, **named)
        return call

    patches = [mock.patch.object(os, name, flush(name)) for name in ("fsync", "fdatasync")]
    patches += [mock.patch.object(os, name, rename(name)) for name in ("replace", "rename")]
    patches.append(mock.patch.object(sys, "argv", ["by_rename.py"] + arguments))
    for patch in patches:
        patch.start()
    try:
        status = by_rename.main()
    except SystemExit as stop:
        status = stop.code
    finally:
        for patch in patches:
            patch.stop()
    return status, trace


def flushed_then_renamed(*names):
    calls = []
    for name in names:
        calls += [("flush", name + ".partial"), ("rename", name + ".partial", name)]
    return calls


def at(name):
    return os.path.join(work, name)


python = [sys.executable, "-c", WRITER]
rows = [
    ("one output", ["--output", at("a.exe")] + python + [at("a.exe")], flushed_then_renamed("a.exe")),
    (
        "two outputs, renamed in the order given",
        ["--output", at("b.png"), "--output", at("a.ico")] + python + [at("a.ico"), at("b.png")],
        flushed_then_renamed("b.png", "a.ico"),
    ),
    ("a link", ["--link"] + python + ["x.o", "-o", at("linked.exe")], flushed_then_renamed("linked.exe")),
]

failures = 0
for name, arguments, expected in rows:
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # An earlier output in place, as a rebuild finds it.
    open(at("a.exe"), "w").write("earlier")
    status, trace = traced_run(arguments)
    problems = []
    if status != 0:
        problems.append(f"exit {status}")
    if trace != expected:
        problems.append(f"calls {trace}, not {expected}")
    for output in [entry[2] for entry in expected if entry[0] == "rename"]:
        if open(at(output)).read() != "done":
            problems.append(f"{output} is not the command's output")
    left = [entry for entry in os.listdir(work) if entry.endswith(".partial")]
    if left:
        problems.append(f"left {left}")
    if problems:
        failures += 1
        print(f"FAIL: {name}: " + "; ".join(problems))

if failures:
    sys.exit(1)
shutil.rmtree(work, ignore_errors=True)
print(f"{len(rows)} steps: every output flushed under its temporary name before it takes its own")
