// The log of a run (the /log switch): appended to, in UTF-8 with CRLF line
// ends, so that whoever deployed the self-extractor without a screen can
// read what it did: the command line, the folder, one line per file
// written or kept, the text of every box (shown or not) and the exit code.
#pragma once

#include "platform/platform.h"

// Takes `file` (an open handle, for appending) as the log and writes the
// command line to it.
void StartRunLog(HFILE file);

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
