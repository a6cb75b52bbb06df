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

// The text as UTF-8 in LogText (through LogWide, also when it is UTF-8
// already: the conversion cuts nothing and checks it); false when it cannot
// be converted.
static bool LogTextOf(LPCSTR text, bool utf8) {
  return MultiByteToWideChar(utf8 ? CP_UTF8 : CP_ACP, 0, text, -1, Sfx.LogWide, kWidePathBufferSize) > 0 &&
         WideCharToMultiByte(CP_UTF8, 0, Sfx.LogWide, -1, Sfx.LogText, kEntryTextSize, nullptr, nullptr) > 0;
}

static void WriteLog(LPCSTR text) { _lwrite(Sfx.LogFile, text, lstrlenA(text)); }

void LogLine(LPCSTR label, LPCSTR text, bool utf8) {
  if (!Sfx.LogFile) return;
  if (!LogTextOf(text, utf8)) return;
  for (LPSTR p = Sfx.LogText; *p; p++)
    if (*p == '\r' || *p == '\n') *p = ' ';  // one line per message
  WriteLog(label);
  WriteLog(Sfx.LogText);
  WriteLog("\r\n");
}

void CloseRunLog(UINT exitCode) {
  if (!Sfx.LogFile) return;
  CHAR code[12];
  wsprintfA(code, "%u", exitCode);
  LogLine(kLogExitCode, code, false);
  _lclose(Sfx.LogFile);
  Sfx.LogFile = 0;
}
