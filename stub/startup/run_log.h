// The log of a run (the /log switch): appended to, in UTF-8 with CRLF line
// ends, so that whoever deployed the self-extractor without a screen can
// read what it did: the command line, the folder, one line per file
// written or kept, the text of every box (shown or not) and the exit code.
#pragma once

#include "platform/platform.h"

// Opens the file named by LogName..LogNameEnd (ANSI), taken relative to
// the current folder at the time (call it before the program enters its own
// folder), for appending, and writes the command line to it. A name that
// cannot be opened means no log; nothing else changes.
void OpenRunLog();

// Labels of the log's lines.
extern const char kLogFolder[];
extern const char kLogWritten[];
extern const char kLogSkipped[];
extern const char kLogMessage[];

// Writes `label` and `text` as one line; text is UTF-8 when `utf8`, else
// ANSI. Line breaks inside the text become blanks. Does nothing without a
// log.
void LogLine(LPCSTR label, LPCSTR text, bool utf8);

// Writes the exit code and closes the log.
void CloseRunLog(UINT exitCode);
