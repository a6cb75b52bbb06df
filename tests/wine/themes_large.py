"""The large tier: self-extractors of gigabytes, too slow for every run.

Run by `scripts/test --large` (CMake option DRAVIK_LARGE_TESTS, ctest label
`large`), never by the normal tiers. Each theme builds its payload from
sparse files of zeros (no disk is spent on the sources), checks what the host
tool says of the result, with its peak memory, then lets the real stub
extract it under Wine, unattended, and compares the output byte for byte.
The figures (sizes, peak memory, times) are printed as the cases run, for
the closing notes of a change and for docs/benchmarks.md.

Disk: the 3.5 GiB theme needs about 7 GiB while it runs, the volume theme
about 12 GiB; each case removes what it extracted.
"""
import os
import shutil
import subprocess
import time

from wine_cases import *  # noqa: F401,F403 (the vocabulary of every theme)

GiB = 1 << 30
MiB = 1 << 20
MEMORY_LIMIT = 64 * MiB  # what `test` and `info` may peak at, whatever the archive's size
EXTRACTION_TIMEOUT = 1800  # seconds the robot waits for an unattended run of gigabytes

MISSING_VOLUME = ("Cannot find %s, a part of this self-extractor. Keep all of its parts in one folder and try "
                  "again.")


def sparse_tree(root, files):
    """A folder of sparse files of zeros: {relative path: size}."""
    if os.path.isdir(root):
        return root
    for relative, size in files.items():
        path = os.path.join(root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.truncate(size)
    return root


def peak_of(command, cwd=None):
    """A host command run alone under /usr/bin/time: (status, output, peak bytes, seconds)."""
    started = time.monotonic()
    result = subprocess.run(["/usr/bin/time", "-f", "peak-kib=%M"] + command, capture_output=True, text=True,
                            errors="replace", cwd=cwd)
    seconds = time.monotonic() - started
    peak = 0
    for line in result.stderr.splitlines():
        if line.startswith("peak-kib="):
            peak = int(line.split("=")[1]) * 1024
    return result.returncode, result.stdout + result.stderr, peak, seconds


def figure(text):
    print("  figure: " + text, flush=True)


def host_checks(files, sizes):
    """dravik-sfx test and info of a built self-extractor (its first file),
    each within the memory limit, and 7z's test of it."""
    exe = files[0]
    for command in ("test", "info"):
        status, output, peak, seconds = peak_of([DRAVIK_SFX, command, exe])
        figure("dravik-sfx %s: status %d, peak %.1f MiB, %.1f s" % (command, status, peak / MiB, seconds))
        expect(status == 0, "dravik-sfx %s failed:\n%s" % (command, output[-2000:]))
        expect(peak < MEMORY_LIMIT, "dravik-sfx %s peaked at %.1f MiB" % (command, peak / MiB))
    for path in files:
        figure("%s: %d bytes" % (os.path.basename(path), os.path.getsize(path)))
        expect(os.path.getsize(path) < 4 * GiB, "%s reaches 4 GiB" % path)
    expect(sorted(os.path.getsize(p) for p in files) == sorted(sizes(files)), "volume sizes differ")


def zero_filled(path, size):
    """The file holds exactly `size` zero bytes."""
    expect(os.path.getsize(path) == size, "%s has %d bytes, wanted %d" % (path, os.path.getsize(path), size))
    result = subprocess.run(["cmp", "-n", str(size), path, "/dev/zero"], capture_output=True, text=True)
    expect(result.returncode == 0, "%s is not all zeros: %s" % (path, result.stdout.strip()))


def extracted_zeros(folder, files):
    """After the run: every sparse source's file in folder, then folder removed."""
    def check(w):
        target = os.path.join(w.folder, folder)
        try:
            for relative, size in files.items():
                zero_filled(os.path.join(target, relative), size)
        finally:
            shutil.rmtree(target, ignore_errors=True)
    return check


def unattended_into(folder):
    return lambda w: ["/auto", windows_path(os.path.join(w.folder, folder))]


def timed_case(name, exe, windows, exit_code, **options):
    """A case whose run may take as long as gigabytes take under Wine."""
    return Case(name, exe, windows, exit_code, timeout=EXTRACTION_TIMEOUT, **options)


def theme_large_single():
    """One file of 3.5 GiB (stored zeros): the host tool tests and lists it
    within 64 MiB, 7z tests it, and the real stub extracts it byte-exact."""
    files = {"zeros/a.bin": 3 * GiB + GiB // 2 - 4096, "zeros/b.bin": 4096}

    def built(w):
        out = os.path.join(w.folder, "single.exe")
        if not os.path.exists(out):
            source = sparse_tree(os.path.join(w.folder, "single-src"), files)
            started = time.monotonic()
            build_sfx(out, ["--level", "0", "-C", source, "."])
            figure("build --level 0 of 3.5 GiB: %.1f s" % (time.monotonic() - started))
            host_checks([out], lambda found: [os.path.getsize(out)])
            status, output, _, seconds = peak_of(["7z", "t", out])
            figure("7z t: status %d, %.1f s" % (status, seconds))
            expect(status == 0 and "Everything is Ok" in output, "7z t failed:\n%s" % output[-2000:])
        return out

    return [
        timed_case("3.5 GiB extracts byte-exact, unattended", built, [], EXIT_NORMAL, actions=[],
                   args=unattended_into("single-out"), after=extracted_zeros("single-out", files)),
    ]


def theme_large_volumes():
    """A 6 GiB tree with a 5 GiB entry as a volume set, no file of which
    reaches 4 GiB: the host tool tests it within 64 MiB, the real stub
    extracts it byte-exact with no question, and says which file is missing
    when one is."""
    files = {"big/five.bin": 5 * GiB, "small/one.bin": GiB}
    volume_size = 3 * GiB // 2

    def built(w):
        out = os.path.join(w.folder, "setup.exe")
        if not os.path.exists(out):
            source = sparse_tree(os.path.join(w.folder, "volumes-src"), files)
            started = time.monotonic()
            build_sfx(out, ["--level", "0", "--volume-size", str(volume_size), "-C", source, "."])
            figure("build --level 0 --volume-size 1.5G of 6 GiB: %.1f s" % (time.monotonic() - started))
            parts = volume_files(out)
            expect(len(parts) >= 5, "%d files, wanted at least 5" % len(parts))
            host_checks(parts, lambda found: [volume_size] * (len(found) - 1) + [os.path.getsize(found[-1])])
            # 7-Zip reads the set as a split archive from its last file, and
            # finds the program as its first volume by itself.
            status, output, _, seconds = peak_of(["7z", "t", os.path.basename(parts[-1])], cwd=w.folder)
            figure("7z t setup.zip: status %d, %.1f s" % (status, seconds))
            expect(status == 0 and "Everything is Ok" in output, "7z t of the set failed:\n%s" % output[-2000:])
        return out

    def without_last_part(w):
        out = built(w)
        last = volume_files(out)[-1]
        os.rename(last, last + ".away")
        return out

    def put_back(w):
        last = os.path.join(w.folder, "setup.zip")
        os.rename(last + ".away", last)

    def missing_box(w):
        return [Box(MISSING_VOLUME % windows_path(os.path.join(w.folder, "setup.zip")), icon="error")]

    return [
        timed_case("6 GiB in volumes extracts byte-exact, unattended", built, [], EXIT_NORMAL, actions=[],
                   args=unattended_into("volumes-out"), after=extracted_zeros("volumes-out", files)),
        Case("a missing volume is named, before anything is written", without_last_part, missing_box,
             EXIT_ERROR_BOX, args=unattended_into("volumes-missing"), unattended=True,
             actions=["--when", "a part of this self-extractor", "--click", "OK"],
             after=lambda w: (put_back(w), expect(not os.path.exists(os.path.join(w.folder, "volumes-missing")),
                                                  "the run wrote before it found the volume missing"))),
    ]


def volume_files(exe):
    """The files of a volume set, in order: the program, stem.z02, ..., stem.zip."""
    stem = os.path.splitext(exe)[0]
    parts = [exe]
    n = 2
    while os.path.exists("%s.z%02d" % (stem, n)):
        parts.append("%s.z%02d" % (stem, n))
        n += 1
    if os.path.exists(stem + ".zip"):
        parts.append(stem + ".zip")
    return parts
