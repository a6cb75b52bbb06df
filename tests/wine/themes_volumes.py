"""Themes of large payloads in the real stub: a self-extractor cut anywhere in
its archive, and a volume set with one volume missing or wrong.

Both rest on the layout in which the archive follows the image, where the
loader does not map it (the builder's output from the layout change on): a
file cut there still starts, and the stub itself must find the cut."""
import os
import shutil

from wine_cases import *  # noqa: F401,F403 (the vocabulary of every theme)


def big_source(w):
    """A folder of some 3 MB that does not compress, so that the archive is
    most of the self-extractor."""
    folder = os.path.join(w.folder, "bigsrc")
    if not os.path.isdir(folder):
        os.makedirs(folder)
        for n in range(3):
            with open(os.path.join(folder, "part%d.bin" % n), "wb") as f:
                f.write(random_bytes(1024 * 1024, seed=40 + n))
    return folder


def theme_cut_archive():
    """A 3 MB self-extractor cut at half, nine tenths and 99 hundredths of its
    length: each cut lies in the archive, which the start-up's end-record
    check finds before anything is shown, attended or not."""
    def big(w):
        return w.build("big", source=big_source(w))
    def cut(percent):
        return lambda w: w.changed(big(w), "cut%d" % percent, cut_at(lambda d: len(d) * percent // 100))
    cases = []
    for percent in (50, 90, 99):
        cases.append(Case("cut at %d%%" % percent, cut(percent), [Box(ZIP_DAMAGED, icon="error")], EXIT_ERROR_BOX))
    cases.append(Case("cut at 90%, unattended", cut(90), [Box(ZIP_DAMAGED, icon="error")], EXIT_ERROR_BOX,
                      args=["/auto"], unattended=True))
    return cases


MISSING_VOLUME = "Cannot find %s, a part of this self-extractor. Keep all of its parts in one folder and try again."
WRONG_VOLUME = ("%s is not the part of this self-extractor that belongs here. Download it again and keep all of "
                "its parts in one folder.")


def volume_set(w, name):
    """A copy of a --volume-size 1M set built from the 3 MB folder, as
    NAME.exe, NAME.z02, ..., NAME.zip in its own folder; the paths in volume
    order."""
    built = os.path.join(w.folder, "set")
    if not os.path.isdir(built):
        os.makedirs(built)
        build_sfx(os.path.join(built, "set.exe"), ["--volume-size", "1M", "-C", big_source(w), "."])
    folder = os.path.join(w.folder, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    volumes = sorted(os.listdir(built), key=lambda f: (f.endswith(".zip"), not f.endswith(".exe"), f))
    paths = []
    for volume in volumes:
        paths.append(os.path.join(folder, name + os.path.splitext(volume)[1]))
        shutil.copy(os.path.join(built, volume), paths[-1])
    return paths


def theme_volume_set():
    """A volume set extracts unattended with no question; a missing volume and
    one of the wrong size are named (as Windows paths) and end the program
    with exit code 2, before the dialog."""
    def whole(w):
        return volume_set(w, "whole")[0]
    def extracted(w):
        compare_trees(big_source(w), os.path.join(w.folder, "out"))
    def spoiled(name, spoil):
        def make(w):
            paths = volume_set(w, name)
            spoil(paths)
            return paths[0]
        return make
    def named(text, name, extension):
        return lambda w: [Box(text % windows_path(os.path.join(w.folder, name, name + extension)), icon="error")]
    def grow(path):
        with open(path, "ab") as f:
            f.write(b"x")
    return [
        Case("whole set, unattended", whole, None, EXIT_NORMAL, actions=["--read"],
             args=lambda w: ["/auto", windows_path(os.path.join(w.folder, "out"))], after=extracted),
        Case("a middle volume missing", spoiled("nomid", lambda p: os.remove(p[1])),
             named(MISSING_VOLUME, "nomid", ".z02"), EXIT_ERROR_BOX, actions=["--click", "OK"]),
        Case("the last volume missing, unattended", spoiled("nolast", lambda p: os.remove(p[-1])),
             named(MISSING_VOLUME, "nolast", ".zip"), EXIT_ERROR_BOX,
             actions=["--when", "Cannot find", "--click", "OK"], args=["/auto"], unattended=True),
        Case("a middle volume a byte longer", spoiled("longer", lambda p: grow(p[1])),
             named(WRONG_VOLUME, "longer", ".z02"), EXIT_ERROR_BOX, actions=["--click", "OK"]),
    ]
