"""Themes of the deployment switches: /S and /passive, which ask nothing
(a silent run shows no window at all: the robot sees none of the
program's during the run), /D= and /extract= folders, /log, /? and the
arguments after a lone " -- " that a setup's program gets; beside them, the
unattended-mode word as it always was.

Folders and the log are on C: (the prefix's drive_c), as deployment tools
name them; each case removes what an earlier run left there."""
import contextlib
import os
import shutil

from wine_cases import *  # noqa: F401,F403 (the vocabulary of every theme)
from themes_setup import child_found_the_file, fresh, probe, probe_source, ran_in_temp_and_gone, report, temp_base

SWITCHES_HELP = (
    "/S, /silent, /quiet, /q\tno window, no question\n/passive, /qb\tthe progress meter only\n"
    "/D=FOLDER\tthe destination: the rest of the line\n/extract[=FOLDER]\tthe files only: no program, nothing "
    "removed\n/log=FILE\tappend a log of the run to FILE\n-- ARGUMENTS\tpassed on to the setup's program\n"
    "/auto [FOLDER], /noauto\tunattended or not, when first\n\nExit codes: 0 done, 1 cancelled, 2 failed; a "
    "setup ends with its program's.")
OLD_TEXT = b"the user's older copy\n"


def drive_c(*parts):
    return os.path.join(wine_env()["WINEPREFIX"], "drive_c", *parts)


@contextlib.contextmanager
def cleared(*paths):
    """Each path under C: (a folder or a file) gone before the run and after it."""
    def clear():
        for path in paths:
            full = drive_c(*path.split("\\"))
            shutil.rmtree(full, ignore_errors=True) if os.path.isdir(full) else (
                os.path.exists(full) and os.remove(full))
    clear()
    try:
        yield
    finally:
        clear()


@contextlib.contextmanager
def older_copies(folder, *more):
    """FOLDER (under C:) holding an older copy of every file of the source tree;
    the further paths cleared."""
    with cleared(folder, *more):
        for relative in ("readme.txt", "empty.dat", os.path.join("docs", "deep", "data.bin")):
            path = drive_c(*folder.split("\\"), relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(OLD_TEXT)
        yield


def extracted(folder):
    return lambda w: compare_trees(w.source, drive_c(*folder.split("\\")))


def kept_older_copies(folder):
    def check(w):
        for relative in ("readme.txt", os.path.join("docs", "deep", "data.bin")):
            with open(drive_c(*folder.split("\\"), relative), "rb") as f:
                expect(f.read() == OLD_TEXT, "%s was overwritten" % relative)
    return check


def damaged_entry(w):
    """A stored file whose data has one byte changed: its CRC fails."""
    source = os.path.join(w.folder, "damaged-src")
    if not os.path.exists(source):
        os.makedirs(source)
        with open(os.path.join(source, "first.txt"), "w") as f:
            f.write("written before the damage\n")
        with open(os.path.join(source, "second.bin"), "wb") as f:
            f.write(b"DAMAGE-HERE" + bytes(range(256)) * 16)
    built = w.build("damaged-good", "--level", "0", source=source)
    data = open(built, "rb").read()
    return w.changed(built, "damaged", flip_byte(lambda _: data.index(b"DAMAGE-HERE") + 5))


def big_source(w):
    """Files that take a while to write, so that the meter is seen."""
    source = os.path.join(w.folder, "big-src")
    if not os.path.exists(source):
        os.makedirs(source)
        for n in range(4):
            with open(os.path.join(source, "part%d.bin" % n), "wb") as f:
                f.write(random_bytes(1 << 20, seed=n) * 24)
    return source


# A folder for the log whose path is longer than MAX_PATH.
LONG_LOG_FOLDER = "dp\\" + "\\".join(["long-log-folder-%02d-%s" % (n, "x" * 30) for n in range(6)])


@contextlib.contextmanager
def long_log_folder():
    with cleared(LONG_LOG_FOLDER.split("\\")[0] + "\\" + LONG_LOG_FOLDER.split("\\")[1], "dp\\long"):
        os.makedirs(drive_c(*LONG_LOG_FOLDER.split("\\")))
        yield


def log_lines(path):
    """The log's lines; each must end with CRLF."""
    with open(drive_c(*path.split("\\")), "rb") as f:
        text = f.read().decode("utf-8")
    expect(text.endswith("\r\n"), "the log does not end with a line end: %r" % text[-40:])
    lines = text[:-2].split("\r\n")
    expect(not any("\n" in line or "\r" in line for line in lines), "a bare line end in the log: %r" % text)
    return lines


def logged(path, folder, code, *more):
    """The log names the command line, the folder, each file written and the exit code."""
    def check(w):
        lines = log_lines(path)
        expect(lines[0].startswith("Command line: ") and "/log=" in lines[0], "first line %r" % lines[0])
        expect("Folder: " + folder in lines, "no folder line in %r" % lines)
        for relative in ("readme.txt", "empty.dat", "docs\\deep\\data.bin"):
            expect("Written: %s\\%s" % (folder, relative) in lines, "%s not logged in %r" % (relative, lines))
        for line in more:
            expect(line in lines, "%r not in %r" % (line, lines))
        expect(lines[-1] == "Exit code: %d" % code, "last line %r" % lines[-1])
    return check


def plain(name, tail, windows, code, after=None, within=None, options=(), actions=None, exe=None, timeout=10,
          file="plain"):
    """A case on FILE.exe built from the source tree with the options, started with `tail` exactly as given."""
    return Case(name, exe or (lambda w: w.build(file, *options)), windows, code,
                actions=list(default_actions(windows) if actions is None else actions) + ["--tail", tail], after=after, within=within, timeout=timeout)


def theme_switches():
    """/S shows no window and extracts, overwriting what is there (or keeping
    it, built with --keep-existing); an error ends it with 2 and no box; the
    log names every file and the end code; /passive shows the meter and no
    box; /? lists the switches; /auto FOLDER is read as always."""
    both = lambda *checks: lambda w: [check(w) for check in checks]
    return [
        plain("silent", "/S /D=C:\\dp\\s", [], EXIT_NORMAL, after=extracted("dp\\s"),
              within=lambda w: cleared("dp\\s")),
        plain("overwriting", "/s /D=C:\\dp\\over", [], EXIT_NORMAL, after=extracted("dp\\over"),
              within=lambda w: older_copies("dp\\over")),
        plain("keeping", "/quiet /log=C:\\kept.txt /D=C:\\dp\\kept", [], EXIT_NORMAL,
              options=["--keep-existing"], file="keeping", within=lambda w: older_copies("dp\\kept", "kept.txt"),
              after=both(kept_older_copies("dp\\kept"),
                         lambda w: expect("Skipped: C:\\dp\\kept\\readme.txt" in log_lines("kept.txt"),
                                          "the kept file is not logged as skipped"))),
        plain("damaged", "/S /log=C:\\damaged.txt /D=C:\\dp\\damaged", [], EXIT_ERROR_BOX, exe=damaged_entry,
              within=lambda w: cleared("dp\\damaged", "damaged.txt"),
              after=lambda w: (expect(any(line.startswith("Message: ZIP damaged: file C:\\dp\\damaged\\second.bin")
                                          for line in log_lines("damaged.txt")), "no CRC message in the log"),
                               expect(log_lines("damaged.txt")[-1] == "Exit code: 2", "no exit code 2 logged"))),
        plain("logged", "/S /log=C:\\l.txt /D=C:\\dp\\log", [], EXIT_NORMAL,
              within=lambda w: cleared("dp\\log", "l.txt"), after=logged("l.txt", "C:\\dp\\log", 0)),
        plain("long-log", "/S /log=C:\\%s\\r\u00e9sum\u00e9.log /D=C:\\dp\\long" % LONG_LOG_FOLDER, [], EXIT_NORMAL,
              within=lambda w: long_log_folder(), after=logged(LONG_LOG_FOLDER + "\\r\u00e9sum\u00e9.log",
                                                               "C:\\dp\\long", 0)),
        plain("passive", "/passive /D=C:\\dp\\passive", [MainDialog(meter=True)], EXIT_NORMAL, actions=["--read"],
              exe=lambda w: w.build("passive", "--level", "0", source=big_source(w)), timeout=60,
              within=lambda w: cleared("dp\\passive"),
              after=lambda w: compare_trees(big_source(w), drive_c("dp", "passive"))),
        plain("help", "/?", [Box(SWITCHES_HELP)], EXIT_NORMAL),
        plain("auto-word", "/auto C:\\dp\\my-information", [], EXIT_NORMAL, after=extracted("dp\\my-information"),
              within=lambda w: cleared("dp\\my-information")),
    ]


def theme_switches_setup():
    """A setup's program under the switches: /extract= writes its files and
    starts nothing; the arguments after " -- " reach it as typed and its exit
    code is passed on; a --temp setup run silently waits for the child its
    program leaves behind before the folder goes."""
    def probe_setup(name, tail, code, after, options=(), within=None):
        def exe(w):
            return w.build(name, "--run", probe(name, code)(w), *options, source=probe_source(w))
        return Case(name, exe, [], code if "/extract" not in tail else EXIT_NORMAL, actions=["--tail", tail],
                    after=after, within=within or (lambda w: fresh(w, name)))

    def extracted_only(w):
        expect(not os.path.exists(os.path.join(w.folder, "extract.report")), "run_probe ran")
        compare_trees(probe_source(w), drive_c("e"))

    def arguments(w):
        folder, line = report(w, "arguments")
        expect(folder.lower() == "c:\\x", "ran in %r" % folder)
        expect(line.endswith(' 7 a "b c" /q'), "command line %r" % line)

    child = lambda w: probe("silenttemp", 4, "--child-reads", "late.txt",
                            windows_path(os.path.join(w.folder, "silenttemp-child.report")))(w)

    @contextlib.contextmanager
    def extract_folder(w):
        with fresh(w, "extract"), cleared("e"):
            yield

    @contextlib.contextmanager
    def x_folder(w):
        with fresh(w, "arguments"), cleared("x"):
            yield

    def late_source(w):
        source = os.path.join(w.folder, "late-src")
        if not os.path.exists(source):
            shutil.copytree(probe_source(w), source)
            with open(os.path.join(source, "late.txt"), "w") as f:
                f.write("read late\n")
        return source

    def temp_run_logged(w):
        """The log, named relative to the folder the setup was started in, outlives the temporary folder."""
        with open(os.path.join(w.folder, "silenttemp.log"), "rb") as f:
            lines = f.read().decode("utf-8").split("\r\n")
        folder = [line for line in lines if line.startswith("Folder: ")]
        expect(len(folder) == 1 and "\\dravik-" in folder[0], "folder lines %r" % folder)
        expect(folder[0].replace("Folder: ", "Written: ") + "\\late.txt" in lines, "late.txt not logged: %r" % lines)
        expect(lines[-2:] == ["Exit code: 4", ""], "the log ends %r" % lines[-2:])

    return [
        probe_setup("extract", "/extract=C:\\e", 7, extracted_only, within=extract_folder),
        probe_setup("arguments", '/S /D=C:\\x -- a "b c" /q', 7, arguments, within=x_folder),
        Case("silenttemp", lambda w: w.build("silenttemp", "--temp", "--run", child(w), source=late_source(w)), [], 4,
             actions=lambda w: ["--setenv", "TMP", windows_path(temp_base(w, "silenttemp")),
                                "--setenv", "TEMP", windows_path(temp_base(w, "silenttemp")),
                                "--tail", "/S /log=silenttemp.log"],
             after=lambda w: (ran_in_temp_and_gone("silenttemp")(w), child_found_the_file("silenttemp")(w),
                              temp_run_logged(w)),
             within=lambda w: fresh(w, "silenttemp"), timeout=30),
    ]
