// The self-extractor's command line.
//
// Two grammars meet here. The unattended-mode words come first when they
// are the first option of the line: "AUTO [folder]" or "NOAUTO" after the
// first '-' or '/', matched by the word's start, the rest of the line the
// folder. Otherwise a line whose first word is a switch is read as
// switches, each a whole word with '/' or '-', in any case and order:
//   /S /silent /quiet /q   silent: no window at all, no question asked
//   /passive /qb           the dialog's meter only, no question asked
//   /D=FOLDER              the destination: the rest of the line (to " -- ")
//   /extract[=FOLDER]      the files only: a setup's program is not started
//   /log=FILE, /log FILE   append a log of the run (a quoted name may hold blanks)
//   /?                     a box listing the switches and the exit codes
//   -- ARGUMENTS           appended to a setup's program's command line
// A line whose first word is neither is ignored.
#pragma once

#include "platform/platform.h"

// The tail of a full command line: what follows the program name. A quoted
// program name ends at its closing quote (the tail starts with the blank after
// it), an unquoted one at the first blank; without either the tail is empty.
LPSTR CommandTail(LPSTR commandLine);

// True when "-info" (exact case) is a word of the tail: after its start or a
// blank, before a blank or its end. Inside a folder name ("go-infozip") it
// is not.
bool TailAsksForInfo(LPCSTR tail);

// Reads the switches of the tail into Sfx (Quiet, ExtractOnly, ShowSwitches,
// the folder, log name and program arguments as places in the tail, and
// BadSwitch). Needs nothing but the tail, so that it runs before the
// program's own file is opened: a silent run shows no box from then on.
void ReadSwitches(LPCSTR tail);

// Opens the file the /log switch names (LogName..LogNameEnd, ANSI) for
// appending and starts the log with it (base/run_log.h). The name is taken
// relative to the current folder at the time: call this before the program
// enters its own folder. A name that cannot be opened means no log; nothing
// else changes.
void OpenRunLog();

// Applies the command line once the ConfigBlock's defaults are in place:
// "AUTO [folder]" or "NOAUTO" after the first '-' or '/' of the tail
// (upper-casing that word in place), else the switches ReadSwitches found
// (a switch that asks no questions, or /extract, means unattended). A word
// of a switch line not understood ends the program through FatalError
// naming it; so does a folder longer than a path in the long form
// (kLongPathText), naming the limit.
void ParseCommandLine(LPSTR tail);

// Copies the folder text from `start` to `end` (the quoted part when it
// begins with a double quote, trailing blanks dropped) into TargetFolder;
// FatalError when it is longer than kLongPathText.
void TakeFolder(LPCSTR start, LPCSTR end);
