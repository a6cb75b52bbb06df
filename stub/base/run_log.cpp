// The log of a run (see run_log.h).
#include "base/run_log.h"

#include "base/sfx_state.h"

const char kLogFolder[] = "Folder: ";
const char kLogWritten[] = "Written: ";
const char kLogSkipped[] = "Skipped: ";
const char kLogMessage[] = "Message: ";
static const char kLogCommandLine[] = "Command line: ";
static const char kLogExitCode[] = "Exit code: ";

void StartRunLog(HFILE file) {
  Sfx.LogFile = file;
  LogLine(kLogCommandLine, GetCommandLineA(), false);
}

// `label` and the text as UTF-8 in LogText (the text through LogWide, also
// when it is UTF-8 already: the conversion cuts nothing and checks it);
// false when it cannot be converted.
static bool LogTextOf(LPCSTR label, LPCSTR text, bool utf8) {
  UINT at = lstrlenA(lstrcpyA(Sfx.LogText, label));
  return MultiByteToWideChar(utf8 ? CP_UTF8 : CP_ACP, 0, text, -1, Sfx.LogWide, kWidePathBufferSize) > 0 &&
         WideCharToMultiByte(CP_UTF8, 0, Sfx.LogWide, -1, Sfx.LogText + at, kEntryTextSize - at, nullptr, nullptr) > 0;
}

void LogLine(LPCSTR label, LPCSTR text, bool utf8) {
  if (!Sfx.LogFile || !LogTextOf(label, text, utf8)) return;
  LPSTR p = Sfx.LogText;
  for (; *p; p++)
    if (*p == '\r' || *p == '\n') *p = ' ';  // one line per message
  lstrcpyA(p, "\r\n");
  _lwrite(Sfx.LogFile, Sfx.LogText, static_cast<UINT>(p + 2 - Sfx.LogText));
}

void CloseRunLog(UINT exitCode) {
  if (!Sfx.LogFile) return;
  CHAR code[12];
  wsprintfA(code, "%u", exitCode);
  LogLine(kLogExitCode, code, false);
  _lclose(Sfx.LogFile);
  Sfx.LogFile = 0;
}
