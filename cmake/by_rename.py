#!/usr/bin/env python3
"""Runs one build step's tool with its output at a temporary name beside it,
then flushes the complete file and renames it to the output's name.

The build tools judge a step by its output's time alone: an output that an
interruption (kill -9, a power cut) cut short, newer than its inputs, passes
for done in every later build. Written this way, an output is the previous
complete file, none, or the new complete one, and an interrupted step leaves
it older than its inputs (or missing), so the next build runs the step again.

Usage:
  by_rename.py --output FILE [--output FILE...] COMMAND [ARG...]
      COMMAND writes each FILE, named by an argument equal to it; the files
      are renamed in the order given, so name last the one the build tool
      judges the step by (a rule's first output).
  by_rename.py --link COMMAND [ARG...]
      a link, as a linker launcher: the output is the argument after -o.
"""
import os
import subprocess
import sys


def usage() -> None:
    sys.exit(__doc__.split("Usage:")[1].rstrip())


def partial_name(path: str) -> str:
    return path + ".partial"


def main() -> int:
    args = sys.argv[1:]
    outputs = []
    link = False
    while args and args[0] in ("--output", "--link"):
        if args[0] == "--link":
            link = True
            args = args[1:]
        elif len(args) >= 2:
            outputs.append(args[1])
            args = args[2:]
        else:
            usage()
    if not args or link == bool(outputs):
        usage()

    command = list(args)
    if link:
        at = [i + 1 for i, arg in enumerate(command[:-1]) if arg == "-o"]
        if len(at) != 1:
            sys.exit(f"by_rename.py: the link names {len(at)} outputs (-o), not one: {' '.join(command)}")
        outputs = [command[at[0]]]
        command[at[0]] = partial_name(outputs[0])
    else:
        for output in outputs:
            at = [i for i, arg in enumerate(command) if arg == output]
            if len(at) != 1:
                sys.exit(f"by_rename.py: {output}: named {len(at)} times by the command, not once")
            command[at[0]] = partial_name(output)

    # What an earlier interruption left at a temporary name is never read.
    for output in outputs:
        if os.path.lexists(partial_name(output)):
            os.remove(partial_name(output))
    status = subprocess.call(command)
    if status != 0:
        for output in outputs:
            if os.path.lexists(partial_name(output)):
                os.remove(partial_name(output))
        return status if status > 0 else 128 - status

    for output in outputs:
        written = partial_name(output)
        try:
            fd = os.open(written, os.O_RDONLY)
        except FileNotFoundError:
            sys.exit(f"by_rename.py: {output}: the command succeeded without writing it ({command[0]})")
        try:
            os.fsync(fd)
        finally:
            os.close(fd)
        os.replace(written, output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
