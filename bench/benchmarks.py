#!/usr/bin/env python3
"""The published benchmarks: dravik-sfx and the stub side by side with the
programs users would pick instead, all in one run, and docs/benchmarks.md and
docs/images/benchmarks.png written from what was measured.

bench/run.sh builds what this needs and makes the corpora, then calls
    benchmarks.py all BENCH_DIR       every measurement, then the report
    benchmarks.py wine BENCH_DIR [SFX.exe]
                                      only the stub under Wine against
                                      dravik-sfx extract (bench/wine_extract.sh)
    benchmarks.py reencode BENCH_DIR  only build --zip re-encoding a 1 GiB
                                      Zstandard entry (time, peak memory)
    benchmarks.py size BENCH_DIR      only the measurements at size: test
                                      against unzip -t, test and info of a
                                      3.5 GiB self-extractor, the stub's
                                      start-up with 3 MB and with 3.5 GiB
    benchmarks.py lzma BENCH_DIR      only LZMA: build --method lzma against
                                      7z's LZMA ZIP and 7z format (size,
                                      build time), and decoding it against
                                      7z t -mmt=1 and xz -d; rewrites the
                                      LZMA section of docs/benchmarks.md
    benchmarks.py report BENCH_DIR    the report again from BENCH_DIR/results.json

BENCH_DIR holds the release build (build/) and the corpora (work/). Every
timing is taken RUNS times (environment, default 3), the tools of one
comparison taking turns so that a change of load falls on all of them; a
row's figure is the median, and its spread, (slowest - fastest) / median, is
how noisy that row was. Ratios are always to a peer measured in the same run.
Extraction writes into OUT_DIR (default a folder in /dev/shm, so that the
tools are measured rather than the disk).
"""
import json
import os
import platform
import re
import shutil
import subprocess
import sys
import threading
import time
import zipfile

import report
from report import median, spread

BENCH = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(BENCH)
DOC = os.path.join(SOURCE, "docs", "benchmarks.md")
PLOT = os.path.join(SOURCE, "docs", "images", "benchmarks.png")
RUNS = int(os.environ.get("RUNS", "3"))
OUT_DIR = os.environ.get("OUT_DIR", "/dev/shm/dravik-bench-out")
CALLGRIND_SLICE = 5_000_000  # bytes of output decoded under callgrind: the first entries of the corpus
SMALL_FILES = 20_000
STUB_ROW = report.STUB_ROW
FLOOR_ROW = report.FLOOR_ROW
FEW_FILES = 28  # the corpus's bytes in this many files: the Wine row's second shape
REENCODE_BYTES = 1 << 30  # the Zstandard entry build --zip decodes and deflates again
REENCODE_ROW = report.REENCODE_ROW
GiB = 1 << 30
LARGE_BYTES = 3 * GiB + GiB // 2  # the self-extractor of the measurements at size (stored zeros)
SMALL_BYTES = 3 << 20  # ...and the one it is held against


class Paths:
    def __init__(self, bench_dir):
        self.root = os.path.abspath(bench_dir)
        self.build = os.path.join(self.root, "build")
        self.work = os.path.join(self.root, "work")
        self.sfx = os.path.join(self.build, "builder", "dravik-sfx")
        self.inflate_bench = os.path.join(self.build, "bench", "inflate_bench")
        self.stubs = {"x86": os.path.join(self.build, "win32", "stub", "dravik-stub.exe"),
                      "x64": os.path.join(self.build, "win64", "stub", "dravik-stub.exe")}
        self.results = os.path.join(self.root, "results.json")

    def at(self, *parts):
        return os.path.join(self.work, *parts)


def log(text):
    print(text, flush=True)


# ---- running and timing programs -------------------------------------------------

def run_once(command, cwd=None, prepare=None, env=None, limit_s=1800):
    """Runs command (a list, no shell) once with its output discarded; returns
    wall seconds, user+system CPU seconds and peak resident KiB. CPU time is
    the program's and its children's (wait4); the peak is what /usr/bin/time
    -f %M reports, since a child forked from this Python process would carry
    Python's own peak. A run longer than limit_s is ended and fails."""
    if prepare:
        prepare()
    peak_file = OUT_DIR + "-peak.txt"
    start = time.perf_counter()
    process = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak_file] + command, cwd=cwd, env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    watchdog = threading.Timer(limit_s, process.kill)
    watchdog.start()
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    watchdog.cancel()
    process.returncode = os.waitstatus_to_exitcode(status)
    errors = process.stderr.read().decode(errors="replace")
    process.stderr.close()
    if process.returncode != 0:
        raise RuntimeError("%s ended with status %d: %s" % (" ".join(command), process.returncode, errors[-500:]))
    peak = int(open(peak_file).read().split()[-1])
    os.remove(peak_file)
    return {"wall": wall, "cpu": usage.ru_utime + usage.ru_stime, "rss_kib": peak}


def take_turns(contenders):
    """contenders: {tool: dict(command=, cwd=, prepare=, env=)}. Each tool runs
    RUNS times, all tools in turn each round; returns {tool: [run, ...]}."""
    runs = {tool: [] for tool in contenders}
    for _ in range(RUNS):
        for tool, how in contenders.items():
            runs[tool].append(run_once(**how))
    for tool, tool_runs in runs.items():
        log("  %-28s %s" % (tool, summary_text(tool_runs)))
    return runs


def summary_text(runs):
    return "%.3f s wall (spread %.0f%%), %.3f s CPU, %d KiB peak" % (
        median(runs, "wall"), 100 * spread(runs), median(runs, "cpu"), median(runs, "rss_kib"))


def fresh_folder(path):
    def prepare():
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
    return prepare


def removed(path):
    return lambda: os.path.exists(path) and os.remove(path)


def output_of(command, **options):
    return subprocess.run(command, capture_output=True, text=True, **options)


# ---- archives ----------------------------------------------------------------------

def zip_part_size(path):
    """The bytes of the ZIP archive inside a file: from the first local header
    (the smallest offset the central directory names) to the end. For a
    self-extractor that is the whole file less the stub in front; for a plain
    archive it is the file."""
    with zipfile.ZipFile(path) as archive:
        first = min((info.header_offset for info in archive.infolist()), default=0)
    return os.path.getsize(path) - first


def tree_bytes_and_files(folder):
    total = count = 0
    for parent, _, names in os.walk(folder):
        for name in names:
            total += os.path.getsize(os.path.join(parent, name))
            count += 1
    return total, count


def check_archive(paths, exe):
    """What the other tools and our own test say of a self-extractor we wrote:
    {checker: "ok" or the complaint}."""
    verdicts = {}
    result = output_of(["unzip", "-tq", exe])
    verdicts["unzip -t"] = "ok" if result.returncode == 0 and "warning" not in (result.stdout + result.stderr) \
        else (result.stdout + result.stderr).strip()[-300:]
    result = output_of(["7z", "t", exe])
    verdicts["7z t"] = "ok" if result.returncode == 0 and "Warning" not in result.stdout \
        else (result.stdout + result.stderr).strip()[-300:]
    result = output_of([sys.executable, "-W", "error", "-c",
                        "import sys, zipfile; bad = zipfile.ZipFile(sys.argv[1]).testzip(); "
                        "sys.exit(bad and 'bad entry ' + bad)", exe])
    verdicts["zipfile"] = "ok" if result.returncode == 0 and not result.stderr else result.stderr.strip()[-300:]
    result = output_of([paths.sfx, "test", exe])
    verdicts["dravik-sfx test"] = "ok" if result.returncode == 0 else result.stderr.strip()[-300:]
    return verdicts


# ---- the measurements --------------------------------------------------------------

CORPORA = {"corpus": "the corpus (mixed)", "software": "software-like corpus"}


def measure_build(paths, results):
    """Our build (libdeflate level 12, all cores) against zip -9 and
    7z -tzip -mx=9, each archiving the same tree; sizes of the whole file and
    of its ZIP part; -j 1 against -j N; every output of ours checked by the
    other tools."""
    section = results.setdefault("build", {})
    for name in CORPORA:
        log("build: %s" % name)
        ours, by_zip, by_7z = (paths.at("built", name + suffix) for suffix in (".exe", "-zip9.zip", "-7z.zip"))
        os.makedirs(paths.at("built"), exist_ok=True)
        runs = take_turns({
            "dravik-sfx build": dict(command=[paths.sfx, "build", "-q", "-o", ours, "-C", paths.work, name],
                                     prepare=removed(ours)),
            "zip -9": dict(command=["zip", "-9", "-r", "-X", "-q", by_zip, name], cwd=paths.work,
                           prepare=removed(by_zip)),
            "7z -mx=9": dict(command=["7z", "a", "-tzip", "-mx=9", by_7z, name], cwd=paths.work,
                             prepare=removed(by_7z)),
        })
        single = paths.at("built", name + "-j1.exe")
        one_thread = run_once([paths.sfx, "build", "-q", "-j", "1", "-o", single, "-C", paths.work, name],
                              prepare=removed(single))
        tree_size, tree_files = tree_bytes_and_files(paths.at(name))
        section[name] = {
            "tree_bytes": tree_size, "tree_files": tree_files, "runs": runs,
            "file_bytes": {"dravik-sfx build": os.path.getsize(ours), "zip -9": os.path.getsize(by_zip),
                           "7z -mx=9": os.path.getsize(by_7z)},
            "zip_bytes": {"dravik-sfx build": zip_part_size(ours), "zip -9": zip_part_size(by_zip),
                          "7z -mx=9": zip_part_size(by_7z)},
            "j1_wall": one_thread["wall"],
            "j1_identical": open(ours, "rb").read() == open(single, "rb").read(),
            "checks": check_archive(paths, ours),
        }
        log("  sizes %s; -j 1 identical: %s; checks %s" % (
            section[name]["zip_bytes"], section[name]["j1_identical"], section[name]["checks"]))


def measure_reencode(paths, results):
    """build --zip of an archive holding one Zstandard entry of REENCODE_BYTES
    (bench/make_zstd_zip.py, made once): the entry is decoded and deflated
    again in pieces, so its peak memory stays far below the entry's size.
    The self-extractor built is then tested by dravik-sfx test."""
    archive = paths.at("zstd-entry.zip")
    if not os.path.exists(archive):
        subprocess.run([sys.executable, os.path.join(BENCH, "make_zstd_zip.py"), str(REENCODE_BYTES), archive],
                       check=True)
    os.makedirs(paths.at("built"), exist_ok=True)
    out = paths.at("built", "zstd-entry.exe")
    log("re-encode: one Zstandard entry of %d bytes" % REENCODE_BYTES)
    runs = take_turns({REENCODE_ROW: dict(command=[paths.sfx, "build", "-q", "-o", out, "--zip", archive],
                                          prepare=removed(out))})
    tested = output_of([paths.sfx, "test", out]).returncode == 0
    results["reencode"] = {"entry_bytes": REENCODE_BYTES, "archive_bytes": os.path.getsize(archive),
                           "file_bytes": os.path.getsize(out), "runs": runs, "tested": tested}
    log("  archive %d bytes, self-extractor %d bytes, test %s" % (
        os.path.getsize(archive), os.path.getsize(out), "ok" if tested else "FAILED"))


def make_small_files(folder):
    """SMALL_FILES text files of 200 bytes to 5 KB in 520 nested folders,
    from a fixed seed."""
    import random
    chooser = random.Random(7)
    for i in range(SMALL_FILES):
        parent = os.path.join(folder, "d%02d" % (i % 40), "e%02d" % (i % 13), "f%d" % (i % 5))
        os.makedirs(parent, exist_ok=True)
        words = " ".join(chooser.choice(["alpha", "beta", "gamma", "delta", str(i)])
                         for _ in range(chooser.randint(40, 800)))
        with open(os.path.join(parent, "file%05d.txt" % i), "w") as out:
            out.write(words)


def extraction_inputs(paths):
    """{subject: (zip -9 archive, self-extractor wrapping it)}: the peers read
    the archive and we read the self-extractor made from it with build --zip,
    so that every tool decodes the same deflate streams. The x64 stub, so that
    the Wine row can run the same file on any machine."""
    small_zip = paths.at("small.zip")
    if not os.path.exists(small_zip):
        shutil.rmtree(paths.at("small"), ignore_errors=True)
        make_small_files(paths.at("small"))
        subprocess.run(["zip", "-9", "-r", "-X", "-q", small_zip, "small"], cwd=paths.work, check=True)
    inputs = {}
    for subject, archive in (("corpus", paths.at("corpus.zip")), ("small files", small_zip)):
        exe = paths.at(os.path.basename(archive)[:-4] + "-x64.exe")
        subprocess.run([paths.sfx, "build", "-q", "--arch", "x64", "-o", exe, "--zip", archive], check=True)
        inputs[subject] = (archive, exe)
    return inputs


def extractors(paths, archive, exe, out):
    prepare = fresh_folder(out)
    return {
        "dravik-sfx extract": dict(command=[paths.sfx, "extract", exe, "-d", out, "--overwrite"], prepare=prepare),
        "unzip": dict(command=["unzip", "-o", "-q", archive, "-d", out], prepare=prepare),
        "7z x": dict(command=["7z", "x", "-y", "-o" + out, archive], prepare=prepare),
        "bsdtar -xf": dict(command=["bsdtar", "-xf", archive, "-C", out], prepare=prepare),
        "python zipfile": dict(command=[sys.executable, "-c", "import sys, zipfile; "
                                        "zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])", archive, out],
                               prepare=prepare),
    }


def system_calls(command, prepare):
    """strace -c's count of the read and write families of calls
    (read, pread64, readv / write, pwrite64, writev) of one run."""
    prepare()
    table = OUT_DIR + "-strace.txt"
    subprocess.run(["strace", "-f", "-c", "-o", table] + command, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    counts = {"reads": 0, "writes": 0}
    for line in open(table):
        fields = line.split()
        if len(fields) >= 5 and fields[-1] in ("read", "pread64", "readv"):
            counts["reads"] += int(fields[3])
        elif len(fields) >= 5 and fields[-1] in ("write", "pwrite64", "writev"):
            counts["writes"] += int(fields[3])
    os.remove(table)
    return counts


def measure_extract(paths, results):
    """Every extractor on the corpus and on the small files: wall time, CPU
    time, peak memory; strace counts of ours and unzip's on the corpus."""
    section = results.setdefault("extract", {})
    for subject, (archive, exe) in extraction_inputs(paths).items():
        log("extract: %s" % subject)
        contenders = extractors(paths, archive, exe, OUT_DIR)
        runs = take_turns(contenders)
        size, files = tree_bytes_and_files(OUT_DIR)
        section[subject] = {"runs": runs, "bytes": size, "files": files, "archive_bytes": os.path.getsize(archive)}
        if subject == "corpus":
            section[subject]["syscalls"] = {
                tool: system_calls(contenders[tool]["command"], contenders[tool]["prepare"])
                for tool in ("dravik-sfx extract", "unzip")}
            log("  system calls %s" % section[subject]["syscalls"])
    shutil.rmtree(OUT_DIR, ignore_errors=True)


def measure_decode(paths, results):
    """The decoders memory to memory on the corpus's deflate streams (their
    outputs are first checked to agree), then instructions under callgrind on
    the first CALLGRIND_SLICE bytes of output."""
    log("decode")
    corpus = paths.at("corpus.zip")
    check = output_of([paths.inflate_bench, corpus, "--runs", "1"])
    if check.returncode != 0:
        raise RuntimeError("inflate_bench: " + check.stderr)
    decoders = ("ours", "zlib", "libdeflate")
    runs = {decoder: [] for decoder in decoders}
    for _ in range(RUNS):
        for decoder in decoders:
            text = output_of([paths.inflate_bench, corpus, "--runs", "1", "--no-check", "--decoder", decoder]).stdout
            runs[decoder].append({"wall": float(re.search(r"best of 1: ([0-9.]+) s", text).group(1))})
    output_bytes = float(re.search(r"([0-9.]+) MB of output", check.stdout).group(1)) * 1e6
    instructions = {}
    for decoder in decoders:
        profile = paths.at("callgrind." + decoder)
        subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + profile,
                        "--toggle-collect=*DecodeAll*", paths.inflate_bench, corpus, "--limit", str(CALLGRIND_SLICE),
                        "--runs", "1", "--no-check", "--decoder", decoder],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        instructions[decoder] = int(re.search(r"^summary: *(\d+)", open(profile).read(), re.M).group(1))
    results["decode"] = {"runs": runs, "output_bytes": output_bytes, "instructions": instructions}
    for decoder in decoders:
        log("  %-10s %.3f s (spread %.0f%%), %d instructions on the slice" % (
            decoder, median(runs[decoder], "wall"), 100 * spread(runs[decoder]), instructions[decoder]))


# ---- LZMA ---------------------------------------------------------------------------

LZMA_CORPUS = "corpus"


def check_lzma_archive(paths, exe):
    """What 7z, Python's zipfile and our own test say of an LZMA self-
    extractor (Info-ZIP's unzip 6.0 cannot read LZMA entries)."""
    return {checker: verdict for checker, verdict in check_archive(paths, exe).items() if checker != "unzip -t"}


def measure_lzma(paths, results):
    """build --method lzma of the corpus against 7z a -tzip -mm=LZMA -mx=9
    and 7z a -t7z -mx=9 (sizes and build times, our Deflate build beside
    them); then, taking turns, dravik-sfx test of ours against 7z t -mmt=1
    of 7z's LZMA ZIP and of its 7z archive, and xz -d -T1 of the corpus's
    tar compressed by xz -9e."""
    log("lzma: build")
    name = LZMA_CORPUS
    os.makedirs(paths.at("built"), exist_ok=True)
    ours, deflate, zip_lzma, seven = (paths.at("built", name + suffix)
                                      for suffix in ("-lzma.exe", "-deflate.exe", "-7z-lzma.zip", "-7z.7z"))
    builds = take_turns({
        "dravik-sfx build --method lzma": dict(
            command=[paths.sfx, "build", "-q", "--method", "lzma", "-o", ours, "-C", paths.work, name],
            prepare=removed(ours)),
        "dravik-sfx build (deflate)": dict(command=[paths.sfx, "build", "-q", "-o", deflate, "-C", paths.work, name],
                                           prepare=removed(deflate)),
        "7z a -tzip -mm=LZMA -mx=9": dict(command=["7z", "a", "-tzip", "-mm=LZMA", "-mx=9", zip_lzma, name],
                                          cwd=paths.work, prepare=removed(zip_lzma)),
        "7z a -t7z -mx=9": dict(command=["7z", "a", "-t7z", "-mx=9", seven, name], cwd=paths.work,
                                prepare=removed(seven)),
    })
    single = paths.at("built", name + "-lzma-j1.exe")
    run_once([paths.sfx, "build", "-q", "-j", "1", "--method", "lzma", "-o", single, "-C", paths.work, name],
             prepare=removed(single))
    identical = open(ours, "rb").read() == open(single, "rb").read()
    os.remove(single)
    tar, xz = paths.at("built", name + ".tar"), paths.at("built", name + ".tar.xz")
    if not os.path.exists(xz):
        subprocess.run(["tar", "-cf", tar, "-C", paths.work, name], check=True)
        subprocess.run(["xz", "-9e", "-T0", "-f", tar], check=True)
    log("lzma: decode")
    decodes = take_turns({
        "dravik-sfx test": dict(command=[paths.sfx, "test", ours]),
        "7z t -mmt=1 (7z's LZMA ZIP)": dict(command=["7z", "t", "-mmt=1", zip_lzma]),
        "7z t -mmt=1 (7z archive)": dict(command=["7z", "t", "-mmt=1", seven]),
        "xz -d -T1 (tar.xz)": dict(command=["xz", "-d", "-c", "-T1", xz]),
    })
    log("lzma: the same bytes in %d files" % FEW_FILES)
    join_into_few_files(paths.at("corpus.zip"), paths.at("few-files"))
    few = {tool: paths.at("built", "few-files" + suffix)
           for tool, suffix in (("dravik-sfx build --method lzma", "-lzma.exe"),
                                ("7z a -tzip -mm=LZMA -mx=9", "-7z-lzma.zip"), ("7z a -t7z -mx=9", "-7z.7z"))}
    for path in few.values():
        removed(path)()
    subprocess.run([paths.sfx, "build", "-q", "--method", "lzma", "-o", few["dravik-sfx build --method lzma"],
                    "-C", paths.work, "few-files"], check=True)
    subprocess.run(["7z", "a", "-tzip", "-mm=LZMA", "-mx=9", few["7z a -tzip -mm=LZMA -mx=9"], "few-files"],
                   cwd=paths.work, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["7z", "a", "-t7z", "-mx=9", few["7z a -t7z -mx=9"], "few-files"], cwd=paths.work, check=True,
                   stdout=subprocess.DEVNULL)
    results["lzma"] = {
        "few_files_bytes": {tool: os.path.getsize(path) for tool, path in few.items()},
        "tree_bytes": tree_bytes_and_files(paths.at(name))[0], "builds": builds, "decodes": decodes,
        "bytes": {"dravik-sfx build --method lzma": os.path.getsize(ours),
                  "dravik-sfx build (deflate)": os.path.getsize(deflate),
                  "7z a -tzip -mm=LZMA -mx=9": os.path.getsize(zip_lzma), "7z a -t7z -mx=9": os.path.getsize(seven),
                  "xz -9e (tar)": os.path.getsize(xz)},
        "j1_identical": identical, "checks": check_lzma_archive(paths, ours),
    }
    log("  sizes %s; -j 1 identical: %s; checks %s" % (results["lzma"]["bytes"], identical, results["lzma"]["checks"]))


# ---- at size ------------------------------------------------------------------------

def zeros_self_extractor(paths, name, size):
    """An x64 self-extractor of one file of `size` zeros, stored (--level 0),
    built from a sparse file: as large as its payload, made in seconds."""
    folder, exe = paths.at(name), paths.at(name + "-x64.exe")
    if os.path.exists(exe):
        return exe
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    with open(os.path.join(folder, "zeros.bin"), "wb") as out:
        out.truncate(size)
    subprocess.run([paths.sfx, "build", "-q", "--arch", "x64", "--level", "0", "-o", exe, "-C", folder, "."],
                   check=True)
    shutil.rmtree(folder)
    return exe


def stub_to_dialog(paths, env, exe):
    """How to start exe under the robot and close its main dialog as soon as
    it shows: the stub's start-up (its checks of its own file) and shut-down."""
    robot = os.path.join(paths.build, "win64", "tests", "robot", "robot.exe")
    return dict(command=[env["WINE"], robot, "--timeout", "120", "--click", "Close", "--", os.path.basename(exe)],
                env=env, cwd=os.path.dirname(exe), limit_s=300)


def stub_peak_kib(how, exe):
    """The peak working set (VmHWM) of the stub's own process in one run of
    `how`, read from /proc while it runs."""
    name = os.path.basename(exe).encode()
    process = subprocess.Popen(how["command"], cwd=how["cwd"], env=how["env"], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peak = 0
    while process.poll() is None:
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                if name not in open("/proc/%s/cmdline" % pid, "rb").read() or int(pid) == process.pid:
                    continue
                for line in open("/proc/%s/status" % pid):
                    if line.startswith("VmHWM:"):
                        peak = max(peak, int(line.split()[1]))
            except OSError:
                continue
        time.sleep(0.02)
    return peak


def measure_at_size(paths, results):
    """dravik-sfx test against unzip -t and extract on the corpus; test and
    info of a 3.5 GiB self-extractor (time, peak memory); the stub's start-up
    under Wine with a 3 MB and with a 3.5 GiB self-extractor (time to its
    dialog and back, peak working set)."""
    section = results.setdefault("at_size", {})
    archive, exe = paths.at("corpus.zip"), paths.at("corpus-x64.exe")
    subprocess.run([paths.sfx, "build", "-q", "--arch", "x64", "-o", exe, "--zip", archive], check=True)
    log("at size: test on the corpus")
    section["corpus"] = take_turns({
        "dravik-sfx test": dict(command=[paths.sfx, "test", exe]),
        "unzip -t": dict(command=["unzip", "-tq", archive]),
        "dravik-sfx extract": dict(command=[paths.sfx, "extract", exe, "-d", OUT_DIR, "--overwrite"],
                                   prepare=fresh_folder(OUT_DIR)),
    })
    shutil.rmtree(OUT_DIR, ignore_errors=True)
    small, large = zeros_self_extractor(paths, "small-zeros", SMALL_BYTES), zeros_self_extractor(
        paths, "large-zeros", LARGE_BYTES)
    section["bytes"] = {"small": os.path.getsize(small), "large": os.path.getsize(large)}
    log("at size: test and info of %d bytes" % section["bytes"]["large"])
    section["host"] = take_turns({"dravik-sfx test": dict(command=[paths.sfx, "test", large]),
                                  "dravik-sfx info": dict(command=[paths.sfx, "info", large])})
    env, why_not = wine_environment(paths)
    if env is None:
        section["startup"] = {"skipped": why_not}
        return
    try:
        log("at size: the stub's start-up under Wine")
        section["startup"] = {"runs": take_turns({"3 MB": stub_to_dialog(paths, env, small),
                                                  "3.5 GiB": stub_to_dialog(paths, env, large)}),
                              "peak_kib": {"3 MB": stub_peak_kib(stub_to_dialog(paths, env, small), small),
                                           "3.5 GiB": stub_peak_kib(stub_to_dialog(paths, env, large), large)}}
        log("  stub peak working set %s" % section["startup"]["peak_kib"])
    finally:
        output_of([os.path.join(SOURCE, "tests", "wine", "wine_env.sh"), "cleanup", paths.root])


# ---- the stub under Wine -------------------------------------------------------------

def wine_environment(paths):
    """Sets up the Wine tier's environment (tests/wine/wine_env.sh) under
    BENCH_DIR and returns the x64 prefix's environment, or (None, why not)."""
    setup = output_of([os.path.join(SOURCE, "tests", "wine", "wine_env.sh"), "setup", paths.root])
    env_file = os.path.join(paths.root, "wine", "x64", "env")
    if setup.returncode != 0 or not os.path.exists(env_file):
        return None, (setup.stderr.strip() or "wine_env.sh setup failed").splitlines()[-1]
    env = dict(os.environ)
    for line in open(env_file):
        name, _, value = line.strip().partition("=")
        env[name] = value
    return env, None


def measure_wine(paths, results, exe=None):
    """The x64 stub extracting the corpus unattended (/auto FOLDER) under
    64-bit Wine, against dravik-sfx extract of the same self-extractor, taking
    turns. A machine without Wine gets the reason instead of the row."""
    exe = os.path.abspath(exe or paths.at("corpus-x64.exe"))
    log("wine: %s" % exe)
    if not shutil.which("wine"):
        results["wine"] = {"skipped": "Wine is not installed"}
        return
    env, why_not = wine_environment(paths)
    if env is None:
        results["wine"] = {"skipped": why_not}
        log("  skipped: " + why_not)
        return
    try:
        runs = take_turns({
            "dravik-sfx extract": dict(command=[paths.sfx, "extract", exe, "-d", OUT_DIR, "--overwrite"],
                                       prepare=fresh_folder(OUT_DIR)),
            "stub /auto, one small file": stub_auto(paths, env, tiny_self_extractor(paths), OUT_DIR + "-tiny"),
            FLOOR_ROW: win32_floor(paths, env, exe, OUT_DIR + "-floor"),
            STUB_ROW: stub_auto(paths, env, exe, OUT_DIR),
        })
        # The stub ran last: the tree is what it wrote.
        size, files = check_stub_tree(exe, OUT_DIR)
        results["wine"] = {"runs": runs, "bytes": size, "files": files, "exe": os.path.basename(exe)}
        log("wine: the same bytes in %d files" % FEW_FILES)
        few = few_files_self_extractor(paths, exe)
        runs = take_turns({
            "dravik-sfx extract": dict(command=[paths.sfx, "extract", few, "-d", OUT_DIR, "--overwrite"],
                                       prepare=fresh_folder(OUT_DIR)),
            STUB_ROW: stub_auto(paths, env, few, OUT_DIR),
        })
        size, files = check_stub_tree(few, OUT_DIR)
        results["wine_few_files"] = {"runs": runs, "bytes": size, "files": files, "exe": os.path.basename(few)}
    finally:
        output_of([os.path.join(SOURCE, "tests", "wine", "wine_env.sh"), "cleanup", paths.root])
        for folder in (OUT_DIR, OUT_DIR + "-tiny", OUT_DIR + "-floor"):
            shutil.rmtree(folder, ignore_errors=True)


def check_stub_tree(exe, folder):
    """The bytes and files the stub wrote into folder, which must hold every
    byte of exe's archive."""
    size, files = tree_bytes_and_files(folder)
    expected = sum(info.file_size for info in zipfile.ZipFile(exe).infolist())
    if size != expected:
        raise RuntimeError("the stub under Wine wrote %d bytes, the archive holds %d" % (size, expected))
    return size, files


def windows_link(paths, folder):
    """Z:\\ path of a link in BENCH_DIR to folder: the stub makes each folder of
    its destination in turn, and Wine refuses it Z:\\dev."""
    link = os.path.join(paths.root, "wine-" + os.path.basename(folder))
    if os.path.islink(link):
        os.remove(link)
    os.symlink(folder, link)
    return "Z:" + link.replace("/", "\\")


def win32_floor(paths, env, exe, out):
    """How to run bench/wine_floor.c under Wine over exe's entries: what
    Wine's file calls alone cost for the tree the stub makes (each file
    created new, written, its time set, closed), nothing read or decoded."""
    floor = paths.at("wine-floor.exe")
    source = os.path.join(BENCH, "wine_floor.c")
    if not os.path.exists(floor) or os.path.getmtime(floor) < os.path.getmtime(source):
        subprocess.run(["x86_64-w64-mingw32-gcc", "-O2", "-o", floor, source], check=True)
    listing = paths.at("wine-floor.list")
    with open(listing, "w") as out_list:
        for info in zipfile.ZipFile(exe).infolist():
            if not info.is_dir():
                out_list.write("%s\t%d\n" % (info.filename.replace("/", "\\"), info.file_size))
    return dict(command=[env["WINE"], floor, "Z:" + listing.replace("/", "\\"), windows_link(paths, out)], env=env,
                prepare=fresh_folder(out), limit_s=300)


def join_into_few_files(archive, folder):
    """The bytes of archive's entries, joined in order, as FEW_FILES files
    in folder (made afresh)."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    with zipfile.ZipFile(archive) as source:
        entries = [info for info in source.infolist() if not info.is_dir()]
        share = sum(info.file_size for info in entries) // FEW_FILES + 1
        parts = [open(os.path.join(folder, "part%02d.bin" % n), "wb") for n in range(FEW_FILES)]
        written = 0
        for info in entries:
            data = source.read(info)
            while data:  # an entry may run on into the next part
                room = share - written % share
                parts[written // share].write(data[:room])
                written += len(data[:room])
                data = data[room:]
        for part in parts:
            part.close()


def few_files_self_extractor(paths, exe):
    """An x64 self-extractor of the same bytes as exe's archive in FEW_FILES
    files (its entries joined in order, zip -9 again): the stub's cost per
    byte with its cost per file nearly gone."""
    archive, few = paths.at("few-files.zip"), paths.at("few-files-x64.exe")
    join_into_few_files(exe, paths.at("few-files"))
    if os.path.exists(archive):
        os.remove(archive)
    subprocess.run(["zip", "-9", "-r", "-X", "-q", archive, "few-files"], cwd=paths.work, check=True)
    subprocess.run([paths.sfx, "build", "-q", "--arch", "x64", "-o", few, "--zip", archive], check=True)
    return few


def stub_auto(paths, env, exe, out):
    """How to run exe under Wine with /auto FOLDER into out, reached through a
    link in BENCH_DIR."""
    return dict(command=[env["WINE"], exe, "/auto", windows_link(paths, out)], env=env, cwd=os.path.dirname(exe),
                prepare=fresh_folder(out), limit_s=300)


def tiny_self_extractor(paths):
    """An x64 self-extractor of one 1 KB file: its run under Wine is nearly
    all start-up and shut-down, which the corpus's run also pays."""
    folder, exe = paths.at("tiny"), paths.at("tiny-x64.exe")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "readme.txt"), "w") as out:
        out.write("A line of text.\n" * 64)
    subprocess.run([paths.sfx, "build", "-q", "--arch", "x64", "-o", exe, "-C", folder, "."], check=True)
    return exe


def describe_machine(results):
    results["machine"] = {
        "cpu": next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo") if line.startswith("model name")),
                    platform.machine()),
        "cores": os.cpu_count(),
        "system": " ".join(platform.uname()[i] for i in (0, 2)),
        "date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
        "commit": output_of(["git", "-C", SOURCE, "log", "-1", "--format=%h %s"]).stdout.strip(),
        "dirty": bool(output_of(["git", "-C", SOURCE, "status", "--porcelain", "--untracked-files=no"]).stdout),
        "load_before": open("/proc/loadavg").read().split()[:3],
        "runs": RUNS,
        "versions": {tool: version_line(command, pattern) for tool, command, pattern in (
            ("zip", ["zip", "-v"], r"This is Zip"), ("unzip", ["unzip", "-v"], r"UnZip \d"),
            ("7z", ["7z", "i"], r"7-Zip"), ("bsdtar", ["bsdtar", "--version"], r"bsdtar"),
            ("python", [sys.executable, "--version"], r"Python"), ("wine", ["wine", "--version"], r"wine"))},
    }


def version_line(command, pattern):
    """The first line of command's output that matches pattern."""
    try:
        text = output_of(command).stdout
    except OSError:
        return "not installed"
    return next((line.strip() for line in text.splitlines() if re.search(pattern, line)), "?")


def stub_sizes(paths, results):
    results["stubs"] = {arch: os.path.getsize(path) for arch, path in paths.stubs.items() if os.path.exists(path)}


# ---- the report ----------------------------------------------------------------------

def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("all", "wine", "reencode", "size", "lzma", "report"):
        sys.exit(__doc__)
    paths = Paths(sys.argv[2])
    if sys.argv[1] == "report":
        results = json.load(open(paths.results))
    elif sys.argv[1] == "wine":
        results = {}
        describe_machine(results)
        measure_wine(paths, results, sys.argv[3] if len(sys.argv) > 3 else None)
        print(report.wine_table(results))
        return
    elif sys.argv[1] == "size":
        results = {}
        describe_machine(results)
        measure_at_size(paths, results)
        print(report.table(("what", "measured", "bound", "met"), report.size_claims(results["at_size"])))
        print()
        print(report.size_tables(results))
        return
    elif sys.argv[1] == "lzma":
        results = {}
        describe_machine(results)
        stub_sizes(paths, results)
        measure_lzma(paths, results)
        report.replace_lzma_sections(results, DOC)
        print(report.lzma_section(results))
        return
    elif sys.argv[1] == "reencode":
        results = {}
        describe_machine(results)
        measure_reencode(paths, results)
        print(report.reencode_table(results))
        return
    else:
        results = {}
        describe_machine(results)
        stub_sizes(paths, results)
        measure_build(paths, results)
        measure_reencode(paths, results)
        measure_lzma(paths, results)
        measure_extract(paths, results)
        measure_wine(paths, results)
        measure_decode(paths, results)
        measure_at_size(paths, results)
        results["machine"]["load_after"] = open("/proc/loadavg").read().split()[:3]
        with open(paths.results, "w") as out:
            json.dump(results, out, indent=1)
    report.write(results, DOC, PLOT, paths.at("plot"))
    log("wrote %s and %s" % (DOC, PLOT))


if __name__ == "__main__":
    main()
