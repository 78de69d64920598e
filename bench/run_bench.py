#!/usr/bin/env python3
"""Measure the bootstrapper against references taken in the same run, round by round.

Called by scripts/bench.sh once everything is built; see the README's "Benchmark".
Every round runs every command once, in a fixed order, so that a slow moment
of the machine touches ours and the references alike; the report quotes the
median of each measurement and the ratio of every pair in every round.

The report (markdown) goes to standard output and to --report.
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

PHASES = ["stream_hash", "decode", "group_hash", "hasher_setup", "cache_open", "cache_size", "cache_read",
          "cache_hash", "link_check", "directory", "temp_create", "write", "flush", "rename", "installer_recheck",
          "launch", "other"]
PHASE_TITLES = {
    "stream_hash": "stream hash",
    "decode": "decode",
    "group_hash": "group hashing",
    "hasher_setup": "hasher creation (bcrypt.dll reference, entry points, provider, hash object)",
    "cache_open": "cache checks: open, close",
    "cache_size": "cache checks: size query",
    "cache_read": "cache checks: reads",
    "cache_hash": "cache checks: hashing",
    "link_check": "link checks",
    "directory": "directory creation",
    "temp_create": "temporary file creation",
    "write": "writes",
    "flush": "flushes",
    "rename": "renames",
    "installer_recheck": "launch: re-check of the installer (elevated process)",
    "launch": "launch: the start itself",
    "other": "other (unclaimed)",
}
TARGET = 1.10
DICTIONARY = 32 * 1024 * 1024


# --- helpers -----------------------------------------------------------------

def windows_path(unix_path):
    """Wine maps / to drive Z:."""
    return "Z:" + os.path.abspath(unix_path).replace("/", "\\")


def parse_pairs(text, suffix=""):
    """key=value pairs of the last line that has them, as floats."""
    for line in reversed(text.splitlines()):
        pairs = dict(re.findall(r"(\w+)=([-0-9.]+)", line))
        if pairs:
            return {k[:-len(suffix)] if suffix and k.endswith(suffix) else k: float(v) for k, v in pairs.items()}
    raise RuntimeError("no measurement in: " + text[-400:])


def median(values):
    return statistics.median(values) if values else float("nan")


def fmt_ms(v):
    return "—" if v != v else ("%.0f" % v if v >= 100 else "%.1f" % v)


def fmt_ratio(v):
    return "—" if v != v else "%.2f" % v


def fmt_mb(v):
    return "%.1f" % (v / 1e6)


def read_generated(generated_dir):
    """Package id, payload size and the manifest (stored order) from the generated source."""
    text = open(os.path.join(generated_dir, "embedded_package.cpp"), encoding="utf-8").read()
    package_id = re.search(r'\.package_id = "([0-9a-f]{64})"', text).group(1)
    payload_size = int(re.search(r"\.payload_size = (\d+)", text).group(1))
    rows = []
    for path, offset, size in re.findall(
            r'\{\.path = "((?:[^"\\]|\\[0-7]{3})*)", \.digest = "[0-9a-f]{64}", \.offset = (\d+), \.size = (\d+)\}', text):
        raw = re.sub(rb"\\([0-7]{3})", lambda m: bytes([int(m.group(1), 8)]), path.encode("utf-8"))
        rows.append((int(offset), int(size), raw.decode("utf-8")))
    return package_id, payload_size, rows


# --- the run -------------------------------------------------------------------

class Bench:
    def __init__(self, args):
        for name in ("bench_dir", "setup", "profile_setup", "generated", "package_dir", "tools", "wineprefix", "report"):
            setattr(args, name, os.path.abspath(getattr(args, name)))
        self.args = args
        self.work = os.path.join(args.bench_dir, "work")
        os.makedirs(self.work, exist_ok=True)
        self.env = dict(os.environ, WINEPREFIX=args.wineprefix, WINEDEBUG="-all", WINEDLLOVERRIDES="winedbg.exe=d")
        self.env.pop("DISPLAY", None)
        self.launcher = os.path.join(args.tools, "bench-run.exe")
        self.users = os.path.join(args.wineprefix, "drive_c", "users")

    # Inputs the references need, made once.
    def prepare(self):
        a = self.args
        self.stream = os.path.join(a.generated, "embedded_package.xz")
        self.package_id, self.payload_size, self.rows = read_generated(a.generated)
        self.entries = os.path.join(self.work, "entries.tsv")
        with open(self.entries, "w", encoding="utf-8") as f:
            f.write("%s\n%d\n" % (self.package_id, self.payload_size))
            for offset, size, path in self.rows:
                f.write("%d\t%d\t%s\n" % (offset, size, path))
        self.payload = os.path.join(self.work, "payload.bin")
        with open(self.payload, "wb") as out:
            subprocess.run(["xz", "-dc", "-T1", self.stream], stdout=out, check=True)
        assert os.path.getsize(self.payload) == self.payload_size
        self.files = [os.path.join(a.package_dir, path) for _, _, path in self.rows]
        for f in self.files:
            assert os.path.isfile(f), f
        sizes = {}
        for offset, size, _ in self.rows:
            sizes[offset] = size
        self.group_count = len(sizes)
        self.largest = max(sizes.values())
        self.installer_size = next(size for _, size, path in self.rows if path == "Vellumary-Installer.exe")
        self.stream_size = os.path.getsize(self.stream)
        self.peer = self.build_peer()

    def build_peer(self):
        """The same files in an installer of the widespread kind: solid LZMA, 32 MiB dictionary."""
        lines = ["Unicode true", "Target amd64-unicode", "SetCompressor /SOLID lzma", "SetCompressorDictSize 32",
                 'Name "Peer"', 'OutFile "%s"' % os.path.join(self.work, "peer.exe"), "RequestExecutionLevel user",
                 'InstallDir "$LOCALAPPDATA\\Peer"', "Section"]
        current = None
        for (_, _, path), source in zip(self.rows, self.files):
            folder = os.path.dirname(path).replace("/", "\\")
            if folder != current:
                lines.append('  SetOutPath "$INSTDIR%s"' % ("\\" + folder if folder else ""))
                current = folder
            lines.append('  File "%s"' % source)
        # It starts the installer at the end, as the bootstrapper does.
        lines += ['  Exec \'"$INSTDIR\\Vellumary-Installer.exe"\'', "SectionEnd", ""]
        script = "\n".join(lines)
        nsi = os.path.join(self.work, "peer.nsi")
        peer = os.path.join(self.work, "peer.exe")
        stamp = os.path.join(self.work, "peer.stamp")
        key = script + "".join("%s %d\n" % (f, os.path.getmtime(f)) for f in self.files)
        if os.path.exists(peer) and os.path.exists(stamp) and open(stamp).read() == key:
            return peer
        with open(nsi, "w", encoding="utf-8") as f:
            f.write(script)
        log("building the peer installer with makensis")
        subprocess.run(["makensis", "-V1", nsi], check=True, stdout=subprocess.DEVNULL)
        with open(stamp, "w") as f:
            f.write(key)
        return peer

    def wine(self, *arguments, env=(), unset=(), settle=False, expect_exit=0):
        command = ["wine", self.launcher]
        for pair in env:
            command += ["--env", pair]
        for name in unset:
            command += ["--unset", name]
        if settle:
            command.append("--settle")
        command += ["--"] + list(arguments)
        # Files, not pipes: Wine's own services may inherit a pipe and keep it
        # open long after the program has ended.
        out_path = os.path.join(self.work, "wine.out")
        err_path = os.path.join(self.work, "wine.err")
        with open(out_path, "w") as out, open(err_path, "w") as err:
            code = subprocess.run(command, env=self.env, stdin=subprocess.DEVNULL, stdout=out, stderr=err).returncode
        stdout = open(out_path, errors="replace").read()
        stderr = open(err_path, errors="replace").read()
        if code != 0:
            raise RuntimeError("%s failed: %s" % (" ".join(arguments), stderr[-400:]))
        result = parse_pairs([l for l in stdout.splitlines() if l.startswith("wall_ms=")][-1])
        if result.get("exit", 0) != expect_exit:
            raise RuntimeError("%s ended with %d: %s" % (" ".join(arguments), result["exit"], stderr[-400:]))
        return result, stdout

    def timed(self, command, stdout=subprocess.DEVNULL):
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=stdout)
        return 1000.0 * (time.perf_counter() - start)

    def fresh_profile(self, tag):
        """A LOCALAPPDATA at the depth a real one has: C:\\users\\<name>\\AppData\\Local."""
        name = "bench-" + tag
        unix = os.path.join(self.users, name)
        shutil.rmtree(unix, ignore_errors=True)
        os.makedirs(os.path.join(unix, "AppData", "Local"))
        return "LOCALAPPDATA=C:\\users\\%s\\AppData\\Local" % name, unix

    def profile(self, tag, env, *arguments):
        out = os.path.join(self.work, "profile-%s.txt" % tag)
        if os.path.exists(out):
            os.remove(out)
        run, _ = self.wine(self.args.profile_setup, *arguments,
                           env=list(env) + ["VELLUMARY_PROFILE_OUT=" + windows_path(out)], settle=not arguments)
        phases = {}
        for line in open(out):
            name, ms, calls = line.split("\t")
            phases[name] = float(ms)
            phases[name + "#"] = int(calls)
        phases["wall"] = run["wall_ms"]
        return phases

    def round(self, r):
        a = self.args
        m = {}
        tag = "r%d" % r
        m["xz"] = self.timed(["xz", "-dc", "-T1", self.stream])
        run, text = self.wine(os.path.join(a.tools, "bench-decode.exe"), windows_path(self.stream),
                              windows_path(self.entries))
        m["decode_alone"] = parse_pairs([l for l in text.splitlines() if "decode_ms=" in l][-1], "_ms")["decode"]
        m["sha_payload"] = self.timed(["sha256sum", self.payload])
        m["sha_files"] = self.timed(["sha256sum"] + self.files)
        m["trivial"], _ = self.wine(os.path.join(a.tools, "bench-trivial.exe"))
        # Our start and end alone: without LOCALAPPDATA the run fails at its first step (to standard error).
        m["start_only"], _ = self.wine(a.setup, "--scan-json", unset=["LOCALAPPDATA"], expect_exit=1)

        env, first_home = self.fresh_profile(tag + "-ours")
        m["first"], _ = self.wine(a.setup, env=[env], settle=True)
        m["complete"], _ = self.wine(a.setup, env=[env], settle=True)
        m["verify"], _ = self.wine(a.setup, "--verify-package")
        run, text = self.wine(os.path.join(a.tools, "bench-bare.exe"), "complete", env.split("=", 1)[1],
                              windows_path(self.entries), windows_path(self.payload),
                              "--size-query", a.size_query, env=[env], settle=True)
        m["bare_complete"] = dict(parse_pairs(bare_line(text), "_ms"), wall=run["wall_ms"])

        env2, profile_home = self.fresh_profile(tag + "-profile")
        m["p_first"] = self.profile(tag + "-first", [env2])
        m["p_complete"] = self.profile(tag + "-complete", [env2])
        m["p_verify"] = self.profile(tag + "-verify", [], "--verify-package")

        env3, bare_home = self.fresh_profile(tag + "-bare")
        run, text = self.wine(os.path.join(a.tools, "bench-bare.exe"), "first", env3.split("=", 1)[1],
                              windows_path(self.entries), windows_path(self.payload), env=[env3], settle=True)
        m["bare_first"] = dict(parse_pairs(bare_line(text), "_ms"), wall=run["wall_ms"])

        env5, walked_home = self.fresh_profile(tag + "-walked")
        run, text = self.wine(os.path.join(a.tools, "bench-bare.exe"), "first", env5.split("=", 1)[1],
                              windows_path(self.entries), windows_path(self.payload), "--as-after-walk",
                              env=[env5], settle=True)
        m["bare_walked"] = dict(parse_pairs(bare_line(text), "_ms"), wall=run["wall_ms"])

        run, text = self.wine(os.path.join(a.tools, "bench-cng.exe"), windows_path(self.stream),
                              windows_path(self.payload), windows_path(self.entries))
        m["cng"] = parse_pairs(cng_line(text), "_ms")

        env4, peer_home = self.fresh_profile(tag + "-peer")
        target = env4.split("=", 1)[1] + "\\Peer"
        m["peer"], _ = self.wine(self.peer, "/S", "/D=" + target, settle=True)
        peer_files = sum(len(files) for _, _, files in os.walk(os.path.join(peer_home, "AppData", "Local", "Peer")))
        if peer_files != len(self.rows):
            raise RuntimeError("the peer installed %d files, not %d" % (peer_files, len(self.rows)))

        for home in (first_home, profile_home, bare_home, walked_home, peer_home):
            shutil.rmtree(home, ignore_errors=True)
        subprocess.run(["sync"], check=False)
        return m

    def run(self):
        self.prepare()
        # One server for the whole run, its services started before anything is timed.
        subprocess.run(["wineserver", "-p"], env=self.env, check=False)
        subprocess.run(["wine", os.path.join(self.args.tools, "bench-trivial.exe")], env=self.env,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        rounds = []
        self.load = [os.getloadavg()[0]]
        try:
            for r in range(1, self.args.rounds + 1):
                log("round %d of %d" % (r, self.args.rounds))
                rounds.append(self.round(r))
        finally:
            subprocess.run(["wineserver", "-k"], env=self.env, check=False)
        self.load.append(os.getloadavg()[0])
        with open(os.path.join(self.work, "measurements.json"), "w") as f:
            json.dump(rounds, f, indent=1)
        report = Report(self, rounds).render()
        with open(self.args.report, "w", encoding="utf-8") as f:
            f.write(report)
        sys.stdout.write(report)
        return 0


def bare_line(text):
    return [l for l in text.splitlines() if "total_ms=" in l][-1]


def cng_line(text):
    return [l for l in text.splitlines() if "stream_ms=" in l][-1]


def log(text):
    print("bench: " + text, file=sys.stderr, flush=True)


# --- the report ------------------------------------------------------------------

NAN = float("nan")


class Report:
    def __init__(self, bench, rounds):
        self.b = bench
        self.rounds = rounds
        self.lines = []
        self.misses = []
        self.notes = []

    def series(self, fn):
        out = []
        for m in self.rounds:
            try:
                out.append(float(fn(m)))
            except (KeyError, ZeroDivisionError):
                out.append(NAN)
        return out

    def row(self, name, ours, reference=None, target=TARGET):
        """One line: medians of ours and of the reference, the ratio in every round, the verdict."""
        o = self.series(ours)
        ref = self.series(reference) if reference else [NAN] * len(o)
        ratios = [x / y if y == y and y > 0 else NAN for x, y in zip(o, ref)]
        med = median([r for r in ratios if r == r]) if any(r == r for r in ratios) else NAN
        verdict = ""
        if target is not None and med == med:
            verdict = "holds" if med <= target else "**misses**"
            if med > target:
                self.misses.append("%s: %.2f (target ≤ %.2f)" % (name, med, target))
        self.lines.append("| %s | %s | %s | %s | %s | %s | %s |" % (
            name, fmt_ms(median(o)), fmt_ms(median(ref)), fmt_ratio(med),
            " ".join(fmt_ratio(r) for r in ratios) if med == med else "",
            ("≤ %.2f" % target) if target is not None and med == med else "", verdict))

    def table_head(self, title, ref="reference (ms)"):
        self.lines += ["", "### " + title, "",
                       "| what | ours (ms) | %s | ratio (median) | ratio per round | target | verdict |" % ref,
                       "|---|---:|---:|---:|---|---|---|"]

    def phase(self, run, name):
        return lambda m: m[run].get(name, 0.0)

    def render(self):
        b = self.b
        L = self.lines
        L.append("# Bootstrapper benchmark")
        L.append("")
        kind = "the demo package (smoke run: proves that the benchmark works; its figures mean nothing)" \
            if b.args.smoke else "a package of the shipped shape"
        L.append("Package: %s: %d entries in %d groups, payload %s bytes, stream %s bytes (%.2f:1). "
                 "%d round(s); medians, and each ratio taken within one round. Load average %.2f before, %.2f after." % (
                     kind, len(b.rows), b.group_count, format(b.payload_size, ","), format(b.stream_size, ","),
                     b.payload_size / b.stream_size, len(self.rounds), b.load[0], b.load[-1]))
        L.append("")
        L.append("Windows programs are timed by a Windows-side launcher from `CreateProcessW` to the end of the "
                 "process (so every figure includes the program's start), under Wine, LOCALAPPDATA a fresh "
                 "`C:\\users\\<name>\\AppData\\Local`. Phases come from a separately built instrumented copy "
                 "run in the same round; \"alone\" is the same operation done by a reference program in the same round.")

        self.table_head("Whole runs")
        first = lambda m: m["first"]["wall_ms"]
        peer = lambda m: m["peer"]["wall_ms"]
        p = lambda name: (lambda m: m["p_first"].get(name, 0.0))
        not_in_peer = ("link_check", "stream_hash", "group_hash", "hasher_setup", "flush", "rename", "installer_recheck")
        self.row("first run (empty cache) vs the peer (NSIS installer, solid LZMA, 32 MiB dictionary, /S)", first,
                 peer, target=None)
        self.row("first run without its link checks vs the peer",
                 lambda m: first(m) - p("link_check")(m), peer, target=None)
        self.row("first run, only the work the peer does too (without link checks, hashing, flushes, renames, "
                 "the elevated re-check of the installer) "
                 "vs the peer", lambda m: first(m) - sum(p(n)(m) for n in not_in_peer), peer, target=1.0)
        self.row("complete-cache run vs the bare program reading and CNG-hashing the files with their link checks",
                 lambda m: m["complete"]["wall_ms"], lambda m: m["bare_complete"]["wall"])
        self.row("`--verify-package` vs trivial start + `xz -dc` + CNG hashing of the stream and the groups",
                 lambda m: m["verify"]["wall_ms"],
                 lambda m: m["trivial"]["wall_ms"] + m["xz"] + m["cng"]["stream"] + m["cng"]["groups"])
        gap = {n: median([m["p_first"].get(n, 0.0) for m in self.rounds]) for n in not_in_peer}
        self.notes.append(
            "The first run does work the peer does not, all of it required: link checks %s ms, hashing %s ms "
            "(stream %s, groups %s, hasher set-up %s), flushes %s ms, renames %s ms, and, because the process is "
            "elevated (as it is under Wine), a re-read and re-hash of the installer (%s MB) before starting it: "
            "%s ms (medians of the instrumented copy)." % (
                fmt_ms(gap["link_check"]), fmt_ms(gap["stream_hash"] + gap["group_hash"] + gap["hasher_setup"]),
                fmt_ms(gap["stream_hash"]), fmt_ms(gap["group_hash"]), fmt_ms(gap["hasher_setup"]),
                fmt_ms(gap["flush"]), fmt_ms(gap["rename"]), fmt_mb(b.installer_size), fmt_ms(gap["installer_recheck"])))
        decode_first = median([m["p_first"].get("decode", 0.0) for m in self.rounds])
        decode_verify = median([m["p_verify"].get("decode", 0.0) for m in self.rounds])
        decode_alone = median([m["decode_alone"] for m in self.rounds])
        self.notes.append(
            "Decoding: %s ms in the first run, %s ms in `--verify-package`, %s ms for the same liblzma build "
            "decoding the same stream alone under Wine, %s ms for the native `xz -dc` (medians). What the walk "
            "adds to the decoder is the difference between the first two figures and the third; the rest of the "
            "gap to `xz -dc` is the decoder built for Windows running under Wine." % (
                fmt_ms(decode_first), fmt_ms(decode_verify), fmt_ms(decode_alone),
                fmt_ms(median([m["xz"] for m in self.rounds]))))
        self.notes.append(
            "Writes: the walk writes each group right after decoding and hashing it, which the behaviour requires "
            "(no file is written before its group is proved); that work leaves the caches cold for the write. The "
            "bare loop run the same way (each group copied and hashed just before its files are written, outside "
            "its clocks) is the second writes row.")
        self.row("`--verify-package` vs trivial start + the same liblzma decoding alone under Wine + CNG hashing "
                 "(informative: what the program adds)", lambda m: m["verify"]["wall_ms"],
                 lambda m: m["trivial"]["wall_ms"] + m["decode_alone"] + m["cng"]["stream"] + m["cng"]["groups"],
                 target=None)
        self.row("for scale: start of a trivial exe", lambda m: m["trivial"]["wall_ms"], target=None)
        self.row("for scale: our start and end alone (LOCALAPPDATA unset: fails at its first step) vs the trivial exe",
                 lambda m: m["start_only"]["wall_ms"], lambda m: m["trivial"]["wall_ms"], target=None)
        self.row("for scale: complete-cache run vs native `sha256sum` of the 168 files",
                 lambda m: m["complete"]["wall_ms"], lambda m: m["sha_files"], target=None)
        self.row("for scale: `--verify-package` vs native `sha256sum` of the payload",
                 lambda m: m["verify"]["wall_ms"], lambda m: m["sha_payload"], target=None)

        bare_names = {"link_check": "link", "cache_open": "open", "cache_size": "size", "cache_read": "read",
                      "directory": "directory", "temp_create": "temp_create", "write": "write", "flush": "flush",
                      "rename": "rename", "launch": "launch", "installer_recheck": "installer_recheck"}
        hashers = {"p_first": 2 + b.group_count, "p_complete": len(b.rows), "p_verify": 2 + b.group_count}
        for run, title, bare in (("p_first", "Phases of the first run", "bare_first"),
                                 ("p_complete", "Phases of the complete-cache run", "bare_complete"),
                                 ("p_verify", "Phases of `--verify-package`", None)):
            self.table_head(title + " (instrumented copy) beside the same operation alone", ref="alone (ms)")
            refs = {
                "stream_hash": lambda m: m["cng"]["stream"],
                "decode": lambda m: m["xz"],
                "group_hash": lambda m: m["cng"]["groups"],
                "cache_hash": lambda m: m["cng"]["files"],
            }
            for phase in PHASES:
                values = [m[run].get(phase, 0.0) for m in self.rounds]
                if max(values) < 0.05 and phase != "other":
                    continue
                calls = median([m[run].get(phase + "#", 0) for m in self.rounds])
                name = PHASE_TITLES[phase] if phase == "other" else "%s (%d×)" % (PHASE_TITLES[phase], calls)
                ours = self.phase(run, phase)
                if phase == "hasher_setup":
                    # Split out to see the library's load and unload; the references include their set-up.
                    n = hashers[run]
                    self.row(name + ": informative, the hashing rows' references include it",
                             ours, lambda m, n=n: n * m["cng"]["setup"], target=None)
                    continue
                if phase == "other":
                    if bare == "bare_first":
                        self.row(name + " beside closing the written files alone", ours,
                                 lambda m: m["bare_first"].get("write_close", NAN), target=None)
                    else:
                        self.row(name, ours, target=None)
                    continue
                reference = refs.get(phase)
                if reference is None and bare and phase in bare_names:
                    reference = (lambda k: lambda m: m[bare].get(k, NAN))(bare_names[phase])
                self.row(name + (" vs `xz -dc`" if phase == "decode" else ""), ours, reference)
                if phase == "stream_hash":
                    self.row("stream hash vs the same bytes already in private memory (informative)", ours,
                             lambda m: m["cng"]["stream_memory"], target=None)
                if phase == "write" and bare == "bare_first":
                    self.row("writes vs the bare loop when each group was copied and hashed just before, "
                             "as the walk does (informative)", ours, lambda m: m["bare_walked"]["write"], target=None)
                if phase == "decode":
                    self.row("decode vs the same liblzma decoding alone under Wine (informative)", ours,
                             lambda m: m["decode_alone"], target=None)
            self.row("whole run of the instrumented copy", lambda m: m[run]["wall"], target=None)

        self.memory()

        if self.notes:
            L += ["", "### Notes", ""] + ["- " + note for note in self.notes]
        L += ["", "### Targets missed", ""]
        L += ["- " + miss for miss in self.misses] if self.misses else ["None."]
        L.append("")
        return "\n".join(L)

    def memory(self):
        b = self.b
        L = self.lines
        L += ["", "### Peak memory (the child's own counters, read by the launcher while it runs)", "",
              "| run | peak working set (MB) | peak private bytes (MB) |", "|---|---:|---:|"]
        med = lambda key, field: median([m[key][field] for m in self.rounds])
        for key, title in (("first", "first run"), ("complete", "complete-cache run"), ("verify", "`--verify-package`"),
                           ("trivial", "trivial exe"), ("peer", "peer installer")):
            L.append("| %s | %s | %s |" % (title, fmt_mb(med(key, "peak_working_set")), fmt_mb(med(key, "peak_pagefile"))))
        limit = b.largest + DICTIONARY + b.stream_size
        base = med("complete", "peak_working_set")
        L.append("")
        L.append("Limit: group buffer %s + decoder dictionary %s + mapped stream %s = %s MB on top of what the program "
                 "holds without them: the complete-cache run, which maps the same image and loads the same DLLs but "
                 "neither allocates the buffer, nor creates the decoder, nor reads the stream." % (
                     fmt_mb(b.largest), fmt_mb(DICTIONARY), fmt_mb(b.stream_size), fmt_mb(limit)))
        L += ["", "| run | peak working set above the complete-cache run (MB) | limit (MB) | verdict |",
              "|---|---:|---:|---|"]
        for key, title in (("first", "first run"), ("verify", "`--verify-package`")):
            above = med(key, "peak_working_set") - base
            ok = above <= limit
            if not ok:
                self.misses.append("peak memory of the %s: %s MB above the complete-cache run (limit %s MB)" % (
                    title, fmt_mb(above), fmt_mb(limit)))
            L.append("| %s | %s | %s | %s |" % (title, fmt_mb(above), fmt_mb(limit), "holds" if ok else "**misses**"))


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--bench-dir", required=True)
    p.add_argument("--setup", required=True, help="the bootstrapper as shipped")
    p.add_argument("--profile-setup", required=True, help="the instrumented copy")
    p.add_argument("--generated", required=True, help="the build's generated package sources")
    p.add_argument("--package-dir", required=True, help="the package folder the build packed")
    p.add_argument("--tools", required=True, help="the benchmark's own Windows programs")
    p.add_argument("--wineprefix", required=True)
    p.add_argument("--rounds", type=int, default=7)
    p.add_argument("--size-query", default="ex", choices=["ex", "full"],
                   help="the size query the bare program makes: the one the product makes")
    p.add_argument("--smoke", action="store_true")
    p.add_argument("--report", required=True)
    return Bench(p.parse_args()).run()


if __name__ == "__main__":
    sys.exit(main())
