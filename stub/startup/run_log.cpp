// The log of a run (see run_log.h).
//
// The file is opened once with FILE_APPEND_DATA, so that each line lands at
// its end even while another run appends to the same file, and through the
// wide API in the long form, so that a name of any length is taken. It is
// made a full path at once: the program enters its own folder next, and a
// temporary setup's folder is made after it, so the log is never inside a
// folder the program removes.
#include "startup/run_log.h"

#include "base/sfx_state.h"
#include "output/output_paths.h"
#include "util/path_text.h"

const char kLogFolder[] = "Folder: ";
const char kLogWritten[] = "Written: ";
const char kLogSkipped[] = "Skipped: ";
const char kLogMessage[] = "Message: ";
static const char kLogCommandLine[] = "Command line: ";
static const char kLogExitCode[] = "Exit code: ";

void OpenRunLog() {
  if (!Sfx.LogName) return;
  int units = static_cast<int>(Sfx.LogNameEnd - Sfx.LogName);
  int made = units ? MultiByteToWideChar(CP_ACP, 0, Sfx.LogName, units, Sfx.WideWork, kLongPathText) : 0;
  if (made <= 0) return;
  Sfx.WideWork[made] = 0;
  LPCWSTR path = LongFormOfWideWork();
  HANDLE file = path ? CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)
                     : INVALID_HANDLE_VALUE;
  if (file == INVALID_HANDLE_VALUE) return;  // no log: the run goes on as it would without
  Sfx.LogFile = static_cast<HFILE>(reinterpret_cast<INT_PTR>(file));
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
