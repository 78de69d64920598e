#!/usr/bin/env python3
"""Measure the bootstrapper against references taken in the same run, round by round.

Called by scripts/bench.sh once everything is built; see the README's "Benchmark".
Every round runs every command once, in a fixed order, so that a slow moment
of the machine touches ours and the references alike; the report quotes the
median of each measurement and the ratio of every pair in every round.

Load: the machine may be shared. The load averages are read before and after
the run and at the start and end of every round; a round run in a minute far
busier than the others (see far_busier) is run again, at most --max-repeats
times in all, so that one busy minute does not decide a verdict.

The report (markdown) goes to standard output and to --report; the medians
that a later run compares itself with go to summary.json beside it.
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


def read_phases():
    """The phases of the instrumented copy and their titles, from the one list the program is built from."""
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "base", "phases.def")
    pairs = re.findall(r'^VELLUMARY_PHASE\((\w+), "([^"]*)"\)', open(source, encoding="utf-8").read(), re.M)
    if not pairs:
        raise RuntimeError("no phases in " + source)
    return [name for name, _ in pairs], dict(pairs)


PHASES, PHASE_TITLES = read_phases()
TARGET = 1.10
DICTIONARY = 32 * 1024 * 1024
# Whole-run targets against the peer and the trivial program.
FIRST_VS_PEER = 1.00
COMPLETE_VS_PEER = 0.40
START_VS_TRIVIAL = 1.25
# --verify-package against its own floor: a start, `xz -dc` and the CNG hashing.
VERIFY_VS_FLOOR = 0.85
# The shipped stream's compression ratio, which the realistic content must match.
SHIPPED_RATIO, RATIO_TOLERANCE = 3.8, 0.2
# Peak memory may exceed the baseline's by this much before it counts as more:
# the counters move by a few pages from run to run.
MEMORY_SLACK = 0.5e6
MEMORY_RUNS = (("first", "first run"), ("complete", "complete-cache run"), ("verify", "`--verify-package`"))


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


def load_average():
    """The 1-, 5- and 15-minute load averages."""
    with open("/proc/loadavg") as f:
        return tuple(float(v) for v in f.read().split()[:3])


def fmt_load(load):
    return "%.2f / %.2f / %.2f" % load


def round_load(m):
    """How busy the machine was during a round: the higher 1-minute load of its
    start and end (a busy minute that begins during the round shows at its
    end, one that ends during it at its start)."""
    return max(m["load_start"][0], m["load_end"][0])


def far_busier(rounds):
    """Index of the round whose load is furthest above the median of the
    others, if it is far above: over 1.5 times that median and over 1.0
    higher (a load of 0.3 against 0.1 is not a busy minute). None otherwise."""
    worst, worst_excess = None, 0.0
    for i, m in enumerate(rounds):
        others = [round_load(o) for k, o in enumerate(rounds) if k != i]
        if not others:
            continue
        typical = statistics.median(others)
        load = round_load(m)
        if load > 1.5 * typical and load > typical + 1.0 and load - typical > worst_excess:
            worst, worst_excess = i, load - typical
    return worst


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
        self.previous_decoder = os.path.isfile(os.path.join(a.tools, "bench-decode-previous.exe"))
        self.decoder_versions = {}
        self.xz_version = subprocess.run(["xz", "--version"], capture_output=True, text=True).stdout.split("\n")[0]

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
        self.last_stderr = stderr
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
        # The product's liblzma and the previous one, in turns: which goes first alternates by round.
        decoders = [("decode_alone", "bench-decode.exe")]
        if self.previous_decoder:
            decoders.append(("decode_previous", "bench-decode-previous.exe"))
        for key, program in decoders if r % 2 else decoders[::-1]:
            run, text = self.wine(os.path.join(a.tools, program), windows_path(self.stream), windows_path(self.entries))
            m[key] = parse_pairs([l for l in text.splitlines() if "decode_ms=" in l][-1], "_ms")["decode"]
            m[key + "_run"] = run
            self.decoder_versions[key] = decoder_version(text)
        m["sha_payload"] = self.timed(["sha256sum", self.payload])
        m["sha_files"] = self.timed(["sha256sum"] + self.files)
        m["trivial"], _ = self.wine(os.path.join(a.tools, "bench-trivial.exe"))
        # Our start and end alone: without LOCALAPPDATA the run fails at its first step, and with a
        # console flag it says so on standard error instead of in a message box.
        m["start_only"], _ = self.wine(a.setup, "--scan-json", unset=["LOCALAPPDATA"], expect_exit=1)
        if not self.last_stderr.strip():
            raise RuntimeError("the run without LOCALAPPDATA wrote nothing to standard error")
        self.start_only_message = self.last_stderr.strip().splitlines()[-1]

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
        self.repeated = []
        self.load_before = load_average()
        try:
            for r in range(1, self.args.rounds + 1):
                log("round %d of %d (load %s)" % (r, self.args.rounds, fmt_load(load_average())))
                rounds.append(self.timed_round(r))
            while len(self.repeated) < self.args.max_repeats:
                i = far_busier(rounds)
                if i is None:
                    break
                log("round %d ran at load %.2f, far above the others: running it again" % (
                    i + 1, round_load(rounds[i])))
                self.repeated.append((i + 1, round_load(rounds[i])))
                rounds[i] = self.timed_round(i + 1)
        finally:
            subprocess.run(["wineserver", "-k"], env=self.env, check=False)
        self.load_after = load_average()
        with open(os.path.join(self.work, "measurements.json"), "w") as f:
            json.dump(rounds, f, indent=1)
        self.baseline = read_baseline(self.args.baseline) if self.args.baseline else None
        report_maker = Report(self, rounds)
        report = report_maker.render()
        with open(self.args.report, "w", encoding="utf-8") as f:
            f.write(report)
        with open(os.path.join(os.path.dirname(self.args.report), "summary.json"), "w") as f:
            json.dump(report_maker.summary(), f, indent=1)
        sys.stdout.write(report)
        return 0

    def timed_round(self, r):
        start = load_average()
        m = self.round(r)
        m["load_start"], m["load_end"] = start, load_average()
        return m


def read_baseline(path):
    """Peak memory medians of an earlier run: its summary.json, or the
    measurements.json (one object per round) of a run that wrote no summary."""
    with open(path) as f:
        data = json.load(f)
    if isinstance(data, dict):
        return data
    peaks = {}
    for key, _ in MEMORY_RUNS:
        peaks[key] = {field: median([m[key][field] for m in data])
                      for field in ("peak_working_set", "peak_pagefile")}
    return {"content": None, "peak": peaks}


def decoder_version(text):
    """The version the reference program's liblzma reports of itself."""
    found = re.findall(r"^liblzma (\S+)", text, re.M)
    return found[-1] if found else "unknown"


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
        ratio = b.payload_size / b.stream_size
        L.append("Package: %s: %d entries in %d groups, payload %s bytes, stream %s bytes (%.2f:1, as the build "
                 "step compresses it: x86 BCJ + LZMA2 preset 6, 32 MiB dictionary). "
                 "%d round(s); medians, and each ratio taken within one round." % (
                     kind, len(b.rows), b.group_count, format(b.payload_size, ","), format(b.stream_size, ","),
                     ratio, len(self.rounds)))
        L.append("")
        L.append("Content: %s" % CONTENT_TEXT.get(b.args.content, b.args.content))
        if b.args.content == "realistic":
            holds = abs(ratio - SHIPPED_RATIO) <= RATIO_TOLERANCE
            L.append("Its compression ratio %.2f:1 against the shipped stream's %.1f:1 ± %.1f: %s." % (
                ratio, SHIPPED_RATIO, RATIO_TOLERANCE, "holds" if holds else "**misses**"))
            if not holds:
                self.misses.append("compression ratio of the realistic content: %.2f:1 (target %.1f ± %.1f)" % (
                    ratio, SHIPPED_RATIO, RATIO_TOLERANCE))
        versions = b.decoder_versions
        L.append("")
        L.append("Decoder: liblzma %s, the product's build (as `lzma_version_string` reports it in a reference "
                 "program linked with the same library)%s." % (
                     versions.get("decode_alone", "unknown"),
                     "; the previous build, timed beside it for comparison: liblzma %s" % versions["decode_previous"]
                     if "decode_previous" in versions else "; no previous build to compare with"))
        L.append("The native `xz -dc` the rows compare with is the machine's own: %s." % b.xz_version)
        L.append("")
        self.loads()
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
                 peer, target=FIRST_VS_PEER)
        self.row("complete-cache run vs the peer", lambda m: m["complete"]["wall_ms"], peer, target=COMPLETE_VS_PEER)
        self.row("start and end alone (`--scan-json`, LOCALAPPDATA unset: fails at its first step, on standard "
                 "error) vs the trivial exe", lambda m: m["start_only"]["wall_ms"], lambda m: m["trivial"]["wall_ms"],
                 target=START_VS_TRIVIAL)
        self.row("first run without its link checks vs the peer",
                 lambda m: first(m) - p("link_check")(m), peer, target=None)
        self.row("first run, only the work the peer does too (without link checks, hashing, flushes, renames, "
                 "the elevated re-check of the installer) "
                 "vs the peer", lambda m: first(m) - sum(p(n)(m) for n in not_in_peer), peer, target=1.0)
        self.row("complete-cache run vs the bare program reading and CNG-hashing the files with their link checks",
                 lambda m: m["complete"]["wall_ms"], lambda m: m["bare_complete"]["wall"])
        self.row("`--verify-package` vs trivial start + `xz -dc` + CNG hashing of the stream and the groups",
                 lambda m: m["verify"]["wall_ms"],
                 lambda m: m["trivial"]["wall_ms"] + m["xz"] + m["cng"]["stream"] + m["cng"]["groups"],
                 target=VERIFY_VS_FLOOR)
        if "decode_previous" in b.decoder_versions:
            self.row("decode, this build (liblzma %s) vs the previous liblzma build (%s) alone under Wine "
                     "(informative: what the change of decoder is worth)" % (
                         b.decoder_versions["decode_alone"], b.decoder_versions["decode_previous"]),
                     lambda m: m["decode_alone"], lambda m: m["decode_previous"], target=None)
        gap = {n: median([m["p_first"].get(n, 0.0) for m in self.rounds]) for n in not_in_peer}
        self.notes.append(
            "The first run does work the peer does not, all of it required: link checks %s ms, hashing %s ms "
            "(stream %s, groups %s, hasher set-up %s), flushes %s ms, renames %s ms, and, because the process is "
            "elevated (as it is under Wine), a re-read and re-hash of the installer (%s MB) before starting it: "
            "%s ms (medians of the instrumented copy)." % (
                fmt_ms(gap["link_check"]), fmt_ms(gap["stream_hash"] + gap["group_hash"] + gap["hasher_setup"]),
                fmt_ms(gap["stream_hash"]), fmt_ms(gap["group_hash"]), fmt_ms(gap["hasher_setup"]),
                fmt_ms(gap["flush"]), fmt_ms(gap["rename"]), fmt_mb(b.installer_size), fmt_ms(gap["installer_recheck"])))
        for run, whole, title in (("p_first", "first", "first run"), ("p_complete", "complete", "complete-cache run")):
            costs = sorted(((median([m[run].get(n, 0.0) for m in self.rounds]), n) for n in PHASES), reverse=True)
            self.notes.append("Where the %s's time goes (instrumented copy, medians; whole run %s ms, the peer %s ms): "
                              "%s." % (title, fmt_ms(median([m[whole]["wall_ms"] for m in self.rounds])),
                                       fmt_ms(median([peer(m) for m in self.rounds])),
                                       ", ".join("%s %s ms" % (PHASE_TITLES[n], fmt_ms(ms)) for ms, n in costs if ms >= 1.0)))
        if getattr(b, "start_only_message", None):
            self.notes.append("The start-and-end run ended with exit code 1 and, on standard error: %s" %
                              b.start_only_message)
        decode_first = median([m["p_first"].get("decode", 0.0) for m in self.rounds])
        decode_verify = median([m["p_verify"].get("decode", 0.0) for m in self.rounds])
        decode_alone = median([m["decode_alone"] for m in self.rounds])
        previous = ""
        if "decode_previous" in b.decoder_versions:
            previous = " (the previous liblzma %s, built the same way: %s ms)" % (
                b.decoder_versions["decode_previous"], fmt_ms(median([m["decode_previous"] for m in self.rounds])))
        self.notes.append(
            "Decoding: %s ms in the first run, %s ms in `--verify-package`, %s ms for the same liblzma build "
            "decoding the same stream alone under Wine%s, %s ms for the native `xz -dc` (medians). What the walk "
            "adds to the decoder is the difference between the first two figures and the third; the rest of the "
            "gap to `xz -dc` is the decoder built for Windows running under Wine." % (
                fmt_ms(decode_first), fmt_ms(decode_verify), fmt_ms(decode_alone), previous,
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
                if phase == "decode":
                    self.row(name + " vs the same liblzma decoding alone under Wine", ours,
                             lambda m: m["decode_alone"])
                    self.row("decode vs the machine's own `xz -dc` (informative: native, another build)", ours,
                             reference, target=None)
                    continue
                self.row(name, ours, reference)
                if phase == "stream_hash":
                    self.row("stream hash vs the same bytes already in private memory (informative)", ours,
                             lambda m: m["cng"]["stream_memory"], target=None)
                if phase == "write" and bare == "bare_first":
                    self.row("writes vs the bare loop when each group was copied and hashed just before, "
                             "as the walk does (informative)", ours, lambda m: m["bare_walked"]["write"], target=None)
            self.row("whole run of the instrumented copy", lambda m: m[run]["wall"], target=None)

        self.memory()

        if self.notes:
            L += ["", "### Notes", ""] + ["- " + note for note in self.notes]
        L += ["", "### Targets missed", ""]
        L += ["- " + miss for miss in self.misses] if self.misses else ["None."]
        L.append("")
        return "\n".join(L)

    def memory_baseline(self, med):
        """Peak memory against an earlier run's: unchanged or lower, within MEMORY_SLACK."""
        b = self.b
        L = self.lines
        L.append("")
        if b.baseline is None:
            L.append("No baseline given (`--baseline FILE`: an earlier run's summary.json): peak memory is not "
                     "compared with an earlier run.")
            return
        base_content = b.baseline.get("content")
        L.append("Against the baseline %s (content %s, stream %s; this run: content %s, stream %s bytes): "
                 "unchanged or lower, within %s MB." % (
                     b.args.baseline, base_content or "not recorded",
                     "%s bytes" % format(b.baseline["stream_size"], ",") if b.baseline.get("stream_size")
                     else "not recorded",
                     b.args.content, format(b.stream_size, ","), fmt_mb(MEMORY_SLACK)))
        comparable = base_content in (None, b.args.content) and b.baseline.get("stream_size") in (None, b.stream_size)
        if not comparable:
            L.append("The baseline's package differs from this one (the mapped stream alone changes the peak), so "
                     "the figures are shown but not judged.")
        L += ["", "| run | peak working set: baseline → now (MB) | peak private bytes: baseline → now (MB) | verdict |",
              "|---|---:|---:|---|"]
        for key, title in MEMORY_RUNS:
            cells, higher = [], []
            for field, name in (("peak_working_set", "peak working set"), ("peak_pagefile", "peak private bytes")):
                before, now = b.baseline["peak"][key][field], med(key, field)
                cells.append("%s → %s" % (fmt_mb(before), fmt_mb(now)))
                if now > before + MEMORY_SLACK:
                    higher.append("%s %s → %s MB" % (name, fmt_mb(before), fmt_mb(now)))
            verdict = "—" if not comparable else ("**misses**" if higher else "holds")
            if comparable and higher:
                self.misses.append("peak memory of the %s above the baseline's: %s" % (title, ", ".join(higher)))
            L.append("| %s | %s | %s | %s |" % (title, cells[0], cells[1], verdict))

    def loads(self):
        b = self.b
        L = self.lines
        L.append("Load average (1 / 5 / 15 minutes; %d cores): %s before the run, %s after it." % (
            os.cpu_count() or 0, fmt_load(b.load_before), fmt_load(b.load_after)))
        L += ["", "| round | load at its start | load at its end |", "|---|---|---|"]
        for i, m in enumerate(self.rounds):
            L.append("| %d | %s | %s |" % (i + 1, fmt_load(tuple(m["load_start"])), fmt_load(tuple(m["load_end"]))))
        L.append("")
        if b.repeated:
            L.append("Run again because the machine was far busier than in the other rounds (1-minute load over 1.5 "
                     "times the others' median and over 1.0 above it): %s; the table shows the repeats." % ", ".join(
                         "round %d (load %.2f)" % r for r in b.repeated))
        else:
            L.append("No round ran at a load far above the others' (1-minute load over 1.5 times their median and "
                     "over 1.0 above it); none was repeated.")
        still = far_busier(self.rounds)
        if still is not None:
            L.append("Round %d still ran far busier than the others after %d repeat(s) (`--max-repeats`); its ratios "
                     "are in the medians." % (still + 1, len(b.repeated)))

    def summary(self):
        """What a later run compares itself with (--baseline)."""
        b = self.b
        med = lambda key, field: median([m[key][field] for m in self.rounds])
        return {
            "content": b.args.content,
            "payload_size": b.payload_size,
            "stream_size": b.stream_size,
            "rounds": len(self.rounds),
            "load_before": b.load_before,
            "load_after": b.load_after,
            "peak": {key: {field: med(key, field) for field in ("peak_working_set", "peak_pagefile")}
                     for key, _ in MEMORY_RUNS},
            "misses": self.misses,
        }

    def memory(self):
        b = self.b
        L = self.lines
        L += ["", "### Peak memory (the child's own counters, read by the launcher while it runs)", "",
              "| run | peak working set (MB) | peak private bytes (MB) |", "|---|---:|---:|"]
        med = lambda key, field: median([m[key][field] for m in self.rounds])
        decoders = [("decode_alone_run", "decoding alone, liblzma %s" % b.decoder_versions.get("decode_alone", "?"))]
        if "decode_previous" in b.decoder_versions:
            decoders.append(("decode_previous_run", "decoding alone, the previous liblzma %s" %
                             b.decoder_versions["decode_previous"]))
        for key, title in MEMORY_RUNS + (("trivial", "trivial exe"), ("peer", "peer installer")) + tuple(decoders):
            L.append("| %s | %s | %s |" % (title, fmt_mb(med(key, "peak_working_set")), fmt_mb(med(key, "peak_pagefile"))))
        self.memory_baseline(med)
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


CONTENT_TEXT = {
    "realistic": "realistic (`--content realistic`, the default): the executables are native x86-64 release code "
                 "(68%), ICU locale data (27%) and Wine's PE files cut to their loaded image (5%), in 256 KiB "
                 "pieces; the runtime libraries are Wine's PE files cut the same way; licences and icon as shipped "
                 "(bench/make_package.py).",
    "wine-pe": "wine-pe (`--content wine-pe`): the earlier content, Wine's PE files whole (with their debug "
               "sections); it compresses about 5.66:1, far more than the shipped stream (about 3.8:1), and is kept "
               "so that figures stay comparable across the change.",
    "demo": "the demo package.",
}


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
    p.add_argument("--content", default="realistic", choices=sorted(CONTENT_TEXT),
                   help="which content the package holds (bench/make_package.py), for the report")
    p.add_argument("--baseline", help="an earlier run's summary.json (or measurements.json): its peak memory")
    p.add_argument("--max-repeats", type=int, default=3,
                   help="at most this many rounds run again for a far busier machine")
    p.add_argument("--report", required=True)
    return Bench(p.parse_args()).run()


if __name__ == "__main__":
    sys.exit(main())
