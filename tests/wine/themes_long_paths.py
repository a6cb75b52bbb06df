"""Long paths under Wine: the real stub makes its files in the long form of
paths ("\\\\?\\Z:\\..."), so an entry whose path passes 300 characters comes
out, built from a folder with UTF-8 names over 200 bytes, and a destination
folder longer than MAX_PATH works whether given on the command line or typed
in the dialog (plain ASCII names too). A box naming such a path shows it
shortened in the middle, which the robot reads back. Every check is made on
the Linux side, through the Z: drive that Wine maps to the root."""
import os
import shutil

from wine_cases import *  # noqa: F401,F403 (the vocabulary of every theme)
from themes_password import same_tree

OVERWRITE = "File %s already exists.  Overwrite file?"
MAX_PATH = 260

# A file three folders down whose folder names are 200, 200 and 240 bytes of
# UTF-8 (100, 100 and 80 characters: each a name Linux takes whole).
DEEP_FILE = os.path.join("ñ" * 100, "ж" * 100, "長" * 80, "file-é.txt")


def shown_in_boxes(path):
    """A path as the stub's boxes show it: as it is below 200 bytes of UTF-8,
    else its start (whole characters in 60 bytes), "..." and its end (whole
    characters in 136 bytes)."""
    def size(text): return len(text.encode("utf-8"))
    if size(path) < 200:
        return path
    head = 0
    while head < len(path) and size(path[:head + 1]) <= 60:
        head += 1
    tail = head
    while size(path[tail:]) > 136:
        tail += 1
    return path[:head] + "..." + path[tail:]


def deep_tree(w):
    """The source folder with DEEP_FILE and a plain file beside it."""
    source = os.path.join(w.folder, "deep-src")
    if not os.path.isdir(source):
        os.makedirs(os.path.dirname(os.path.join(source, DEEP_FILE)))
        with open(os.path.join(source, DEEP_FILE), "w", encoding="utf-8") as f:
            f.write("deep\r\n" * 100)
        with open(os.path.join(source, "plain.txt"), "w") as f:
            f.write("plain\r\n")
    return source


def long_folder(w, name):
    """A destination whose Windows path passes MAX_PATH: two folders of 120
    characters under the work folder."""
    folder = os.path.join(w.folder, name, "d" * 120, "e" * 120, "out")
    expect(len(windows_path(folder)) > MAX_PATH + 10, "%s is not long enough" % folder)
    return folder


def theme_long_paths():
    """Paths past MAX_PATH through the real stub."""
    def deep_target(w): return os.path.join(w.folder, "out-deep")

    def deep_extracted(w):
        shown = windows_path(deep_target(w)) + "\\" + DEEP_FILE.replace("/", "\\")
        expect(len(shown) > 300, "the entry's path is only %d characters" % len(shown))
        same_tree(deep_tree(w), deep_target(w))

    def from_deep_tree(w): return w.build("deep", source=deep_tree(w))
    def plain_tree(w): return w.build("plain")

    def command_line_target(w): return long_folder(w, "cmd")
    def typed_target(w): return long_folder(w, "typed")

    # The overwrite question about a file under a long destination: the path
    # is shortened in the middle; No keeps the old file, the other one is made.
    def asked_target(w): return long_folder(w, "asked")
    def two_files(w):
        source = os.path.join(w.folder, "two-src")
        if not os.path.isdir(source):
            os.makedirs(source)
            for name in ("Отчёт.txt", "zz-new.txt"):
                with open(os.path.join(source, name), "w", encoding="utf-8") as f:
                    f.write(name)
        return w.build("two", source=source)
    def existing(w):
        folder = asked_target(w)
        shutil.rmtree(os.path.join(w.folder, "asked"), ignore_errors=True)
        os.makedirs(folder)
        with open(os.path.join(folder, "Отчёт.txt"), "w", encoding="utf-8") as f:
            f.write("old")
        return folder
    def asked(w):
        shown = shown_in_boxes(windows_path(os.path.join(asked_target(w), "Отчёт.txt")))
        expect("..." in shown and shown.endswith("\\out\\Отчёт.txt"), "not shortened: %s" % shown)
        return [MainDialog(), Box(OVERWRITE % shown, buttons=["Yes", "No", "Cancel"], owner="yes"), counted(1),
                Back(TITLE + " - two.exe")]
    def asked_kept(w):
        folder = asked_target(w)
        expect(open(os.path.join(folder, "Отчёт.txt"), encoding="utf-8").read() == "old", "the old file was replaced")
        expect(open(os.path.join(folder, "zz-new.txt"), encoding="utf-8").read() == "zz-new.txt", "zz-new.txt missing")

    return [
        Case("an entry whose path passes 300 characters, built from a folder", from_deep_tree, None, EXIT_NORMAL,
             actions=["--utf8", "--read"], args=lambda w: ["/auto", windows_path(deep_target(w))],
             after=deep_extracted),
        Case("a destination past MAX_PATH on the command line, ASCII names", plain_tree, None, EXIT_NORMAL,
             actions=["--read"], args=lambda w: ["/auto", windows_path(command_line_target(w))],
             after=lambda w: same_tree(w.source, command_line_target(w))),
        Case("a destination past MAX_PATH typed in the dialog", from_deep_tree,
             [MainDialog(), counted(2), Back(TITLE + " - deep.exe")], EXIT_NORMAL,
             actions=lambda w: ["--utf8", "--type", str(FOLDER_ID), windows_path(typed_target(w)), "--click", "Unzip",
                                "--click", "OK", "--back", "--click", "Close"],
             after=lambda w: same_tree(deep_tree(w), typed_target(w))),
        Case("the overwrite question shows a long path shortened in the middle", two_files, asked, EXIT_NORMAL,
             actions=lambda w: ["--utf8", "--type", str(FOLDER_ID), windows_path(existing(w)), "--click", "Unzip",
                                "--click", "No", "--click", "OK", "--back", "--click", "Close"],
             after=asked_kept),
    ]
