// The destination folder as written: environment variables in it
// ("%ProgramFiles%\Foo", "%LOCALAPPDATA%\Foo" or "%TEMP%\x", as publishers
// write them for --folder and users for "/auto FOLDER") expanded when the
// program runs, and a relative folder taken from the self-extractor's own.
#pragma once

#include "platform/platform.h"

// Replaces each %NAME% in folder (a kFolderBufferSize buffer) by the
// variable's value (of MAX_PATH bytes at most), and each "%%" by one percent
// sign; a '%' that no second '%' closes stays as it is. An unset (or empty)
// variable, or a result longer than a path in the long form, ends the
// program through FatalError, naming it, before anything is written.
void ExpandFolderVariables(LPSTR folder);

// Makes a relative folder (".", "sub", "..\\out": no drive, no leading
// separator) absolute, taken from the folder that holds the self-extractor
// (ModulePath), whatever the current folder is; "." and ".." components are
// resolved where the result fits in MAX_PATH (the ANSI call's limit; a longer
// one is kept as joined, and the wide API resolves it when the files are
// made). Leaves any other folder as it is. A result longer than a path in
// the long form ends the program through FatalError, naming the folder as
// given.
void AnchorRelativeFolder(LPSTR folder);
