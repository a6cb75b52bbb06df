// Error signalling and recovery (see recovery.h).
#include "base/recovery.h"

#include "base/run_log.h"
#include "base/sfx_state.h"
#include "base/utf8_text.h"

const char kSfxTitle[] = "Dravik Self-Extractor";

[[noreturn]] static void Resume(int code, UINT exitCode) {
  Sfx.ExitCode = exitCode;
  longjmp(*Sfx.ActiveRecovery, code);
}

// The answer a silent or passive run gives without asking, by the buttons
// the box would have had: the overwrite question (Yes, No, Cancel) takes
// the publisher's choice, overwrite unless the builder's --keep-existing;
// the abort question (Yes, No), which only the user's own Close raises,
// Yes; a disk that nobody is there to change (OK, Cancel; Abort, Retry,
// Ignore) ends the run as a failure; a message (OK) is only logged.
static int QuietAnswer(UINT type) {
  UINT buttons = type & 0xF;
  if (buttons == MB_YESNOCANCEL) return Sfx.KeepExisting ? IDNO : IDYES;
  if (buttons == MB_YESNO) return IDYES;
  if (buttons == MB_OKCANCEL || buttons == MB_ABORTRETRYIGNORE) Resume(kResumeAbandoned, kExitFailure);
  return IDOK;
}

// While the entry's name is UTF-8, so are the messages that name it (the
// table's texts are ASCII): they are shown through the wide API. A text
// that is not UTF-8 after all (one naming an ANSI path) is shown as ANSI.
// Every text is logged; a silent or passive run shows none.
int ShowMessage(LPCSTR text, UINT type) {
  LogLine(kLogMessage, text, Sfx.EntryUtf8 != 0);
  if (Sfx.Quiet) return QuietAnswer(type);
  constexpr int kTitleUnits = 32;  // "Dravik Self-Extractor", ASCII
  WCHAR wideText[kMessageBufferSize], wideTitle[kTitleUnits];
  if (Sfx.EntryUtf8 && Utf8ToWide(text, wideText, kMessageBufferSize) &&
      Utf8ToWide(kSfxTitle, wideTitle, kTitleUnits))
    return MessageBoxW(Sfx.MainWindow, wideText, wideTitle, type);
  return MessageBoxA(Sfx.MainWindow, text, kSfxTitle, type);
}

void FatalError(LPCSTR text) {
  ShowMessage(text, MB_OK | MB_ICONERROR);
  Resume(kResumeAbandoned, kExitFailure);
}

void SilentAbort() { Resume(kResumeAbandoned, kExitCancelled); }

void CancelRun() { Resume(kResumeCancelled, kExitCancelled); }

bool ConfirmOkCancel(LPCSTR text) { return ShowMessage(text, MB_OKCANCEL) == IDOK; }
