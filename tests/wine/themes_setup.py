"""Themes of setup mode: the program a self-extractor runs once its files
are out (run_probe, a fixture of our own that reports its current folder and
command line and ends with the exit code it is given), the exit code passed
on, the temporary folder made for the run and removed after it, and
environment variables in the destination folder.

Every case has a temporary base folder of its own, given to the run as TMP
and TEMP, so that what the run leaves there can be listed exactly."""
import contextlib
import os
import shutil
import zipfile

from wine_cases import *  # noqa: F401,F403 (the vocabulary of every theme)

RUN_PROBE = os.path.join(os.path.dirname(ROBOT), "run_probe.exe")
UNDEFINED = ("The environment variable DRAVIK_NOPE named in the destination folder is not set - unzip "
             "operation cancelled.")
QUESTION = "Install the probe?"


def cannot_start(program):
    return Box("Could not start the program %s." % program, icon="error")


def probe_source(w):
    """The source tree with run_probe.exe beside the usual files."""
    source = os.path.join(w.folder, "probe-src")
    if not os.path.exists(source):
        shutil.copytree(w.source, source)
        shutil.copy(RUN_PROBE, source)
    return source


def temp_base(w, name):
    return os.path.join(w.folder, name + "-tmp")


def report_file(w, name):
    return os.path.join(w.folder, name + ".report")


def linux_path(windows):
    """A Z: path as Linux sees it."""
    expect(windows[:2].upper() == "Z:", "%r is not on drive Z:" % windows)
    return windows[2:].replace("\\", "/")


def probe(name, code, *arguments):
    """The run command: run_probe by its bare name (found only in the
    extraction folder), this case's report, the exit code, the arguments."""
    def command(w):
        return " ".join(["run_probe.exe", windows_path(report_file(w, name)), str(code)] + list(arguments))
    return command


def report(w, name):
    """folder and line as run_probe wrote them."""
    path = report_file(w, name)
    expect(os.path.exists(path), "run_probe did not run (no %s)" % os.path.basename(path))
    fields = dict(line.split("=", 1) for line in open(path, encoding="latin-1").read().splitlines())
    return fields["folder"], fields["line"]


@contextlib.contextmanager
def fresh(w, name, neighbour=False):
    """An empty temporary base (with the user's own folder in it, if asked)
    and no report from an earlier run."""
    base = temp_base(w, name)
    shutil.rmtree(base, ignore_errors=True)
    os.makedirs(base)
    if neighbour:
        os.makedirs(os.path.join(base, "neighbour"))
        with open(os.path.join(base, "neighbour", "kept.txt"), "w") as f:
            f.write("the user's own\n")
    if os.path.exists(report_file(w, name)):
        os.remove(report_file(w, name))
    yield


class NoFolderField:
    """The main dialog of a temporary setup: Unzip and Close, and neither a
    folder field nor Browse."""

    def check(self, window):
        MainDialog().check(window)
        expect(window.control(FOLDER_ID) is None, "a folder field in %r" % window)
        expect("Browse..." not in window.buttons(), "Browse in %r" % window)


def setup(name, options, windows, exit_code, steps=(), tail=(), after=None, neighbour=False, env_base=True):
    """A case on NAME.exe built from the probe's tree with the options (each
    a text or a function of the workshop); the run has the case's temporary
    base as TMP and TEMP."""
    def exe(w):
        built = [option(w) if callable(option) else option for option in options]
        return w.build(name, *built, source=probe_source(w))
    def actions(w):
        base = windows_path(temp_base(w, name))
        environment = ["--setenv", "TMP", base, "--setenv", "TEMP", base] if env_base else []
        return environment + [step(w) if callable(step) else step for step in steps]
    def args(w):
        return [part(w) if callable(part) else part for part in tail]
    return Case(name, exe, windows, exit_code, actions=actions, args=args, after=after,
                within=lambda w: fresh(w, name, neighbour))


# ---- what a case checks afterwards -------------------------------------------------------

def ran_in_temp_and_gone(name, line_ends=None):
    """run_probe ran in a new folder directly under the temporary base, that
    folder is gone, and nothing else was left in the base."""
    def check(w):
        folder, line = report(w, name)
        base = windows_path(temp_base(w, name))
        expect(folder.lower().startswith(base.lower() + "\\dravik-"), "ran in %r, not in a new folder under %r" % (
            folder, base))
        expect(not os.path.exists(linux_path(folder)), "the temporary folder %s is still there" % folder)
        expect(os.listdir(temp_base(w, name)) == [], "left in the base: %r" % os.listdir(temp_base(w, name)))
        expect(line.startswith("run_probe.exe "), "command line %r" % line)
        if line_ends:
            expect(line.endswith(line_ends(folder)), "command line %r, wanted it to end with %r" % (
                line, line_ends(folder)))
    return check


def only_beside_files_left(name):
    """The hostile probe's files beside the temporary folder, and the user's
    own folder, are all that is left in the base."""
    def check(w):
        folder, _ = report(w, name)
        expect(not os.path.exists(linux_path(folder)), "the temporary folder %s is still there" % folder)
        left = sorted(os.listdir(temp_base(w, name)))
        expect(left == ["beside-1.txt", "beside-2.txt", "neighbour"], "left in the base: %r" % left)
        expect(os.path.exists(os.path.join(temp_base(w, name), "neighbour", "kept.txt")), "the user's file went")
    return check


def outside_folder(w):
    """A folder outside the temporary base holding files of its own; its
    Linux path (run_probe links to it with /bin/ln)."""
    outside = os.path.join(w.folder, "link-outside")
    os.makedirs(os.path.join(outside, "sub"), exist_ok=True)
    for name in ("precious.txt", os.path.join("sub", "precious2.txt")):
        with open(os.path.join(outside, name), "w") as f:
            f.write("not the setup's\n")
    return outside


def link_never_entered(name):
    """The folder a link inside the temporary folder led to keeps every file;
    of the temporary folder nothing is left but, at most, the link itself
    (Wine 8 removes no link, with either RemoveDirectoryA or DeleteFileA;
    Windows removes a junction or a directory link with RemoveDirectoryA)."""
    def check(w):
        outside = os.path.join(w.folder, "link-outside")
        for kept in ("precious.txt", os.path.join("sub", "precious2.txt")):
            expect(os.path.exists(os.path.join(outside, kept)), "the removal followed the link: %s is gone" % kept)
        folder, _ = report(w, name)
        left = os.listdir(linux_path(folder)) if os.path.exists(linux_path(folder)) else []
        expect(left in ([], ["outside-link"]), "left in the temporary folder: %r" % left)
    return check


def nothing_left(name, ran=False):
    def check(w):
        expect(os.path.exists(report_file(w, name)) == ran, "run_probe %s" % ("did not run" if ran else "ran"))
        expect(os.listdir(temp_base(w, name)) == [], "left in the base: %r" % os.listdir(temp_base(w, name)))
    return check


def ran_in(name, *folder):
    """run_probe ran in the workshop's FOLDER, where the files stay."""
    def check(w):
        target = os.path.join(w.folder, *folder)
        ran_folder, _ = report(w, name)
        expect(ran_folder.lower() == windows_path(target).lower(), "ran in %r, wanted %r" % (
            ran_folder, windows_path(target)))
        compare_trees(probe_source(w), target)
    return check


def ran_in_base(name, *below):
    """run_probe ran in a folder under the temporary base (named through
    %TEMP%), where the files stay."""
    def check(w):
        target = os.path.join(temp_base(w, name), *below)
        ran_folder, _ = report(w, name)
        expect(ran_folder.lower() == windows_path(target).lower(), "ran in %r, wanted %r" % (
            ran_folder, windows_path(target)))
        compare_trees(probe_source(w), target)
    return check


# ---- the themes -------------------------------------------------------------------------

def theme_setup():
    """A temporary setup: no window, run_probe found in the extraction
    folder and run there, its exit code passed on, and the folder removed
    afterwards, also when the program cannot be started or misbehaves; with a
    start-up question or /noauto the dialog shows, without a folder field."""
    temp = ["--temp", "--run"]
    quoted_folder = lambda folder: '"%s"' % folder
    return [
        # name, build options, windows, exit code, robot steps, command tail, check afterwards
        setup("exit0", temp + [probe("exit0", 0)], [], 0, after=ran_in_temp_and_gone("exit0")),
        setup("exit7", temp + [probe("exit7", 7)], [], 7, after=ran_in_temp_and_gone("exit7")),
        setup("exit3010", temp + [probe("exit3010", 3010)], [], 3010, after=ran_in_temp_and_gone("exit3010")),
        setup("placeholder", temp + [probe("placeholder", 0, '"{folder}"')], [], 0,
              after=ran_in_temp_and_gone("placeholder", line_ends=quoted_folder)),
        setup("hostile", temp + [probe("hostile", 5, "--hostile")], [], 5, neighbour=True,
              after=only_beside_files_left("hostile")),
        setup("link", temp + [lambda w: probe("link", 0, "--unix-link", outside_folder(w))(w)], [], 0,
              after=link_never_entered("link")),
        setup("missing", temp + ["no_such_program.exe /x"], [cannot_start("no_such_program.exe")], EXIT_ERROR_BOX,
              steps=["--click", "OK"], after=nothing_left("missing")),
        setup("notaprogram", temp + ["readme.txt /x"], [cannot_start("readme.txt")], EXIT_ERROR_BOX,
              steps=["--click", "OK"], after=nothing_left("notaprogram")),
        setup("auto", temp + [probe("auto", 7)], [], 7, tail=["/auto"], after=ran_in_temp_and_gone("auto")),
        # A folder on the command line is not where a temporary setup goes:
        # the folder it removes is always the one it made.
        setup("autofolder", temp + [probe("autofolder", 0)], [], 0,
              tail=["/auto", lambda w: windows_path(os.path.join(w.folder, "never"))],
              after=lambda w: (ran_in_temp_and_gone("autofolder")(w),
                               expect(not os.path.exists(os.path.join(w.folder, "never")), "/auto FOLDER was used"))),
        setup("question", temp + [probe("question", 7), "--prompt", QUESTION], [Box(QUESTION, icon="question"), NoFolderField()], 7,
              steps=["--click", "OK", "--click", "Unzip"], after=ran_in_temp_and_gone("question")),
        setup("noauto", temp + [probe("noauto", 0)], [NoFolderField()], 0, steps=["--click", "Unzip"], tail=["/noauto"],
              after=ran_in_temp_and_gone("noauto")),
        setup("closed", temp + [probe("closed", 7), "--prompt", QUESTION], [Box(QUESTION, icon="question"), NoFolderField()], 0,
              steps=["--click", "OK", "--click", "Close"], after=nothing_left("closed")),
    ]


def theme_setup_folded_names():
    """A temporary setup wrapping an archive whose names the wide API takes
    as names of their own but whose best-fit conversion to a code page gives
    "../" (U+2215, DIVISION SLASH): the run ends at that entry with the
    unsafe-name box and exit code 2, the program is not run, and the user's
    files beside the temporary folder stay as they were (a cleanup through
    the ANSI API would have taken "..\\victim.txt" for one of them)."""
    unsafe = "Zip file contains an unsafe file name: %s - unzip operation cancelled."
    victim = "the user's own victim.txt\n"

    def case(name, hostile):
        def exe(w):
            archive = os.path.join(w.folder, name + ".zip")
            with zipfile.ZipFile(archive, "w") as z:  # zipfile flags the names that are not ASCII
                z.write(RUN_PROBE, "run_probe.exe")
                z.writestr(hostile, "hostile\r\n")
            return w.wrap(name, archive, "--temp", "--run", probe(name, 0)(w))

        @contextlib.contextmanager
        def with_victim(w):
            with fresh(w, name, neighbour=True):
                with open(os.path.join(temp_base(w, name), "victim.txt"), "w") as f:
                    f.write(victim)
                yield

        def untouched(w):
            base = temp_base(w, name)
            expect(not os.path.exists(report_file(w, name)), "run_probe ran")
            expect(open(os.path.join(base, "victim.txt")).read() == victim, "victim.txt changed")
            expect(os.path.exists(os.path.join(base, "neighbour", "kept.txt")), "the user's file went")
            made = [f for f in os.listdir(base) if f not in ("victim.txt", "neighbour")]
            for folder in made:  # at most the temporary folder, holding nothing but what came before the name
                inside = sorted(os.listdir(os.path.join(base, folder)))
                expect(inside in ([], ["run_probe.exe"]), "the temporary folder holds %r" % inside)

        def actions(w):
            base = windows_path(temp_base(w, name))
            return ["--utf8", "--setenv", "TMP", base, "--setenv", "TEMP", base,
                    "--when", "unsafe file name", "--click", "OK"]

        return Case("refused: " + hostile, exe, [Box(unsafe % hostile, icon="error")], EXIT_ERROR_BOX,
                    actions=actions, after=untouched, within=with_victim, unattended=True)

    return [case("folded", "..∕victim.txt"), case("folded-deep", "..∕..∕..∕..∕victim_deep/x.txt")]


def theme_setup_folder():
    """A setup into a chosen folder: run_probe runs there and the files
    stay, with no window when unattended; %NAME% in --folder and in
    "/auto FOLDER" is expanded ("%%" a percent sign), and an unset variable
    is an error box before anything is written."""
    def out(*parts):
        return lambda w: windows_path(os.path.join(w.folder, *parts))
    run = ["--run"]
    return [
        setup("autoout", run + [probe("autoout", 7)], [], 7, tail=["/auto", out("autoout-out")],
              after=ran_in("autoout", "autoout-out")),
        setup("autodefault", run + [probe("autodefault", 0), "--auto"], [], 0, after=ran_in_base("autodefault")),
        setup("dialog", run + [probe("dialog", 7)], [MainDialog()], 7,
              steps=["--type", str(FOLDER_ID), out("dialog out"), "--click", "Unzip"],
              after=ran_in("dialog", "dialog out")),
        setup("tempvar", run + [probe("tempvar", 0), "--auto", "--folder", "%TEMP%\\x"], [], 0,
              after=ran_in_base("tempvar", "x")),
        setup("percent", run + [probe("percent", 0), "--auto", "--folder", "%TMP%\\100%% sure"], [], 0,
              after=ran_in_base("percent", "100% sure")),
        setup("autovar", run + [probe("autovar", 0)], [], 0, tail=["/auto", "%TEMP%\\y"],
              after=ran_in_base("autovar", "y")),
        setup("undefined", run + [probe("undefined", 0), "--auto", "--folder", "%DRAVIK_NOPE%\\x"],
              [Box(UNDEFINED, icon="error")], EXIT_ERROR_BOX, steps=["--click", "OK"],
              after=lambda w: (nothing_left("undefined")(w),
                               expect(not os.path.exists(os.path.join(w.folder, "%DRAVIK_NOPE%")),
                                      "the folder was made literally"))),
        setup("autoundefined", run + [probe("autoundefined", 0)], [Box(UNDEFINED, icon="error")], EXIT_ERROR_BOX,
              steps=["--click", "OK"], tail=["/auto", "%DRAVIK_NOPE%\\x"], after=nothing_left("autoundefined")),
        # Nothing is removed after a setup into a folder, so a process its
        # program leaves running (the installed application) is not waited for.
        setup("leftrunning", run + [lambda w: probe("leftrunning", 4, "--child-reads", "run_probe.exe",
                                                    windows_path(report_file(w, "leftrunning-child")))(w)],
              [], 4, tail=["/auto", out("leftrunning-out")],
              after=lambda w: expect(not os.path.exists(report_file(w, "leftrunning-child")),
                                     "the setup waited for its program's child")),
    ]


# ---- removal that stays inside the folder, whatever the names and processes ------------

PLANTED_DLL = os.path.join(os.path.dirname(ROBOT), "planted.dll")
SCRIPT_NAMES = ("日本語.txt", "emoji-😀.txt")


def drive_c():
    """The Linux folder of the prefix's C: drive."""
    return os.path.join(wine_env()["WINEPREFIX"], "drive_c")


def c_base(name):
    """The case's temporary base, three levels below C:\\, so that four ".."
    from the folder made in it lead to the root of the drive: (Linux path,
    Windows path)."""
    return (os.path.join(drive_c(), "dravik-setup", "cases", name), "C:\\dravik-setup\\cases\\" + name)


def names_source(w):
    """The probe's tree with names in other scripts than the ANSI code page's
    and a file for the late reader."""
    source = os.path.join(w.folder, "names-src")
    if not os.path.exists(source):
        shutil.copytree(probe_source(w), source)
        for name in SCRIPT_NAMES + ("late.txt",):
            with open(os.path.join(source, name), "w") as f:
                f.write("extracted\n")
    return source


def victims(name):
    """What a removal that left its folder would hit: %TEMP%\\victim.txt and
    the tree C:\\victim_deep (the folder ..∕..∕..∕..∕victim_deep names, once
    U+2215 has become '/')."""
    base, _ = c_base(name)
    return [os.path.join(base, "victim.txt"), os.path.join(drive_c(), "victim_deep", "x.txt"),
            os.path.join(drive_c(), "victim_deep", "keep.txt")]


@contextlib.contextmanager
def planted_victims(w, name):
    base, _ = c_base(name)
    shutil.rmtree(base, ignore_errors=True)
    shutil.rmtree(os.path.join(drive_c(), "victim_deep"), ignore_errors=True)
    os.makedirs(os.path.join(drive_c(), "victim_deep"))
    os.makedirs(base)
    for path in victims(name):
        with open(path, "w") as f:
            f.write("the user's own\n")
    for path in (report_file(w, name), report_file(w, name + "-child")):
        if os.path.exists(path):
            os.remove(path)
    try:
        yield
    finally:
        shutil.rmtree(os.path.join(drive_c(), "victim_deep"), ignore_errors=True)


def cleanup_case(name, command, exit_code, after=None, robot_options=()):
    """A temporary setup of the names tree whose base is C:\\dravik-setup\\cases\\NAME,
    with its victims planted beside and above it; afterwards they are all
    there and nothing else is left in the base."""
    def exe(w):
        return w.build(name, "--temp", "--run", command(w), source=names_source(w))

    def actions(w):
        _, windows_base = c_base(name)
        return list(robot_options) + ["--setenv", "TMP", windows_base, "--setenv", "TEMP", windows_base]

    def check(w):
        for path in victims(name):
            expect(os.path.exists(path), "the removal went outside its folder: %s is gone" % path)
        left = os.listdir(c_base(name)[0])
        expect(left == ["victim.txt"], "left in the base: %r" % left)
        if after:
            after(w)
    return Case(name, exe, [], exit_code, actions=actions, after=check, within=lambda w: planted_victims(w, name))


def child_found_the_file(name):
    def check(w):
        expect(os.path.exists(report_file(w, name + "-child")),
               "the program's child did not find late.txt 3 s after the program ended")
    return check


def probe_in_folder(name, code, *arguments):
    return lambda w: probe(name, code, *arguments)(w)


def theme_setup_cleanup():
    """A temporary setup's folder goes, and nothing outside it, whatever
    names are in it (..∕victim.txt, whose U+2215 a conversion to the ANSI
    code page turns into '/'; names in other scripts) and whatever the
    program started: a child that reads a file of the folder 3 s after the
    program ended still finds it, and cmd's console host leaves no folder
    behind."""
    child = lambda w: probe("childreads", 4, "--child-reads", "late.txt",
                            windows_path(report_file(w, "childreads-child")))(w)
    via_cmd = lambda w: "cmd /c " + probe("viacmd", 3, "--make-names")(w)
    return [
        # name, run command, exit code, further check
        cleanup_case("madenames", probe_in_folder("madenames", 5, "--make-names"), 5),
        cleanup_case("extracted", probe_in_folder("extracted", 0), 0),
        cleanup_case("childreads", child, 4, after=child_found_the_file("childreads")),
        cleanup_case("cmdexit", lambda w: "cmd /c exit 3", 3),
        # A program may start one outside the job when it asks to, as an
        # installer that starts the installed application does.
        cleanup_case("breakaway", probe_in_folder("breakaway", 5, "--breakaway"), 5),
        cleanup_case("viacmd", via_cmd, 3),
        # Started inside a job, as deployment tools start installers: the
        # program's job nests in it (as on Windows 8 and later), and its
        # child is still waited for.
        cleanup_case("injob", probe_in_folder("injob", 6, "--make-names"), 6, robot_options=["--in-job"]),
        cleanup_case("injobchild", lambda w: probe("injobchild", 4, "--child-reads", "late.txt",
                                                   windows_path(report_file(w, "injobchild-child")))(w), 4,
                     robot_options=["--in-job"], after=child_found_the_file("injobchild")),
    ]


# ---- only the program named, only the system's DLLs --------------------------------------

@contextlib.contextmanager
def planted_beside(w, source, name):
    """SOURCE copied beside the self-extractors as NAME for the case, with no
    marker of an earlier load."""
    path = os.path.join(w.folder, name)
    shutil.copy(source, path)
    markers = lambda: [f for f in os.listdir(w.folder) if f.lower().endswith(".loaded")]
    for marker in markers():
        os.remove(os.path.join(w.folder, marker))
    try:
        yield
    finally:
        os.remove(path)


def no_dll_loaded_from_beside(w):
    markers = [f for f in os.listdir(w.folder) if f.lower().endswith(".loaded")]
    expect(not markers, "a DLL planted beside the self-extractor was loaded: %r" % markers)


def temp_base_of(name):
    """The case's temporary base in this theme's work folder."""
    return os.path.join(WINE_HOME, "work", "setup_planted", name + "-tmp")


@contextlib.contextmanager
def fresh_base(name):
    shutil.rmtree(temp_base_of(name), ignore_errors=True)
    os.makedirs(temp_base_of(name))
    yield


@contextlib.contextmanager
def both(first, second):
    with first, second:
        yield


def theme_setup_planted():
    """A program or DLL planted beside the self-extractor, under a system
    name, never runs: "cmd /c exit 3" runs the system's cmd (an impostor
    cmd.exe would end with 99), and Shell32.dll comes from the system folder
    even when Wine is told to prefer a DLL file it finds (shell32=n,b, the
    rule Windows follows), which an unrestricted search finds beside us; so
    does a setup that extracts beside itself ("--folder .")."""
    def impostor(name, options):
        return Case(name, lambda w: w.build(name, *options, source=probe_source(w)), [], 3,
                    actions=["--setenv", "TMP", windows_path(temp_base_of(name)), "--setenv", "TEMP",
                             windows_path(temp_base_of(name))],
                    within=lambda w: both(fresh_base(name), planted_beside(w, RUN_PROBE, "cmd.exe")))

    def dll(name, options):
        return Case(name, lambda w: w.build(name, *options, source=probe_source(w)), [], 3,
                    env={"WINEDLLOVERRIDES": "mscoree,mshtml=;shell32=n,b"}, after=no_dll_loaded_from_beside,
                    within=lambda w: planted_beside(w, PLANTED_DLL, "Shell32.dll"))
    return [
        impostor("impostortemp", ["--temp", "--run", "cmd /c exit 3"]),
        impostor("impostorauto", ["--auto", "--folder", "impostorauto-out", "--run", "cmd /c exit 3"]),
        # Extracting into its own folder ("."), where the impostor lies.
        impostor("impostorbeside", ["--auto", "--overwrite", "--folder", ".", "--run", "cmd /c exit 3"]),
        dll("plantedshell", ["--temp", "--run", "cmd /c exit 3"]),
    ]


def outside_cleared(case, folder):
    """The case, with FOLDER beside the theme's work folder (which a run
    does not clear) removed before it runs."""
    inner = case.within

    @contextlib.contextmanager
    def within(w):
        shutil.rmtree(os.path.join(w.folder, "..", folder), ignore_errors=True)
        with inner(w):
            yield
    case.within = within
    return case


ROOT_DRIVE = "r:"  # a drive whose root holds a self-extractor


def at_drive_root(case, name):
    """The case with its self-extractor copied to the root of drive R:, which
    maps a folder of the theme's own (Wine names a file by the drive nearest
    to it), so that ".." there leads nowhere higher."""
    built = case.exe
    inner = case.within

    def exe(w):
        folder = os.path.join(w.folder, name + "-drive")
        os.makedirs(folder, exist_ok=True)
        copy = os.path.join(folder, name + ".exe")
        shutil.copy(built(w), copy)
        return copy

    @contextlib.contextmanager
    def within(w):
        link = os.path.join(wine_env()["WINEPREFIX"], "dosdevices", ROOT_DRIVE)
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(os.path.join(w.folder, name + "-drive"), link)
        try:
            with inner(w):
                yield
        finally:
            os.remove(link)
    case.exe, case.within = exe, within
    return case


def ran_at_root(name, folder):
    """run_probe ran in R:\\FOLDER, where the files are."""
    def check(w):
        ran_folder, _ = report(w, name)
        wanted = ROOT_DRIVE.upper() + "\\" + folder
        expect(ran_folder.lower() == wanted.lower(), "ran in %r, wanted %r" % (ran_folder, wanted))
        compare_trees(probe_source(w), os.path.join(w.folder, name + "-drive", folder))
    return check


# ---- destination words --------------------------------------------------------------------

def theme_setup_destination():
    """A relative destination ("..\\out", "sub"; from the builder, on the
    command line or typed in the dialog) is taken from the self-extractor's
    folder; trailing blanks after an /auto folder are dropped, and a
    trailing separator is not part of "{folder}"; a folder longer than
    MAX_PATH takes the files (in the long form of paths), but no program can
    run in it: the box says so, and exit code 2."""
    run = ["--run"]
    long_folder = "x" * 150 + "\\" + "y" * 150  # each part a name Linux takes, together past MAX_PATH
    return [
        outside_cleared(setup("relauto", run + [probe("relauto", 0)], [], 0, tail=["/auto", "..\\relauto-out"],
                              after=ran_in("relauto", "..", "relauto-out")), "relauto-out"),
        # At a drive's root, ".." is the root itself, as Windows resolves it.
        at_drive_root(setup("relroot", run + [probe("relroot", 0)], [], 0, tail=["/auto", "..\\relroot-out"],
                            after=ran_at_root("relroot", "relroot-out")), "relroot"),
        setup("relsub", run + [probe("relsub", 0), "--auto", "--folder", "relsub-out\\inner"], [], 0,
              after=ran_in("relsub", "relsub-out", "inner")),
        setup("reldot", run + [probe("reldot", 0), "--auto", "--folder", "..\\setup_destination\\.\\reldot-out"], [], 0,
              after=ran_in("reldot", "reldot-out")),
        outside_cleared(setup("reltyped", run + [probe("reltyped", 7)], [MainDialog()], 7,
                              steps=["--type", str(FOLDER_ID), "..\\reltyped-out", "--click", "Unzip"],
                              after=ran_in("reltyped", "..", "reltyped-out")), "reltyped-out"),
        setup("blanks", run + [probe("blanks", 0)], [], 0, steps=["--tail", '/auto "blanks-out  "'],
              after=lambda w: (ran_in("blanks", "blanks-out")(w),
                               expect(not [f for f in os.listdir(w.folder) if f.startswith("blanks-out ")],
                                      "a folder with the blanks was made"))),
        setup("blanksbare", run + [probe("blanksbare", 0)], [], 0, steps=["--tail", "/auto blanksbare-out   "],
              after=ran_in("blanksbare", "blanksbare-out")),
        # A folder typed with its trailing separator: a quoted "{folder}" still
        # ends its argument (the separator would make it \" to the program).
        setup("slashed", run + [probe("slashed", 0, '"{folder}"', "next")], [], 0,
              steps=["--tail", '/auto "slashed-out\\"'],
              after=lambda w: (ran_in("slashed", "slashed-out")(w),
                               expect(report(w, "slashed")[1].endswith(
                                   '"%s" next' % windows_path(os.path.join(w.folder, "slashed-out"))),
                                   "command line %r" % report(w, "slashed")[1]))),
        setup("toolong", run + [probe("toolong", 0)], [cannot_start("run_probe.exe")], EXIT_ERROR_BOX,
              steps=["--click", "OK"], tail=["/auto", long_folder],
              after=lambda w: (nothing_left("toolong")(w),
                               expect(os.path.isfile(os.path.join(w.folder, "x" * 150, "y" * 150, "run_probe.exe")),
                                      "the files were not extracted into the long folder"))),
    ]
