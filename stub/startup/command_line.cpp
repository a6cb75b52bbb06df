// Command-line tail, "-info", the unattended-mode words and the switches
// (command_line.h).
//
// The unattended-mode words keep their old reading: only the first '-' or
// '/' of the tail introduces one, and the keywords (from the message table)
// are matched by prefix, so "/autoc:\out" sets unattended mode with the
// folder "C:\OUT", and "/automatic" the folder "MATIC". Only then is the
// word upper-cased in place; a switch line keeps its case, its folder and
// log name included.
//
// The switches are read byte by byte: every byte they look for (blank,
// quote, '-', '/', '=') is below 0x40, which no trail byte of a double-byte
// character is.
#include "startup/command_line.h"

#include "base/recovery.h"
#include "base/run_log.h"
#include "base/sfx_state.h"
#include "container/message_table.h"
#include "output/output_paths.h"
#include "util/path_text.h"

static const char kInfoOption[] = "-info";
constexpr UINT kInfoOptionLength = 5;

LPSTR CommandTail(LPSTR commandLine) {
  CHAR terminator = (commandLine[0] == '"') ? '"' : ' ';
  if (!commandLine[0]) return commandLine;
  LPSTR p = commandLine + 1;
  while (*p && *p != terminator) p++;
  return *p ? p + 1 : p;
}

static bool EndsWord(CHAR c) { return c == ' ' || c == '\0'; }

bool TailAsksForInfo(LPCSTR tail) {
  for (LPCSTR p = tail; *p; p++)
    if ((p == tail || p[-1] == ' ') && !BytesDiffer(p, kInfoOption, kInfoOptionLength) &&
        EndsWord(p[kInfoOptionLength]))
      return true;
  return false;
}

// ---- the switches ----------------------------------------------------------

namespace {

// The flags first: they take no value.
enum SwitchKind : BYTE { kSilent, kPassive, kHelp, kFolder, kLog, kExtract };

struct SwitchWord {
  char name[8];  // lower case, without the introducer
  SwitchKind kind;
};

constexpr SwitchWord kSwitchWords[] = {
    {"s", kSilent},        {"silent", kSilent}, {"quiet", kSilent}, {"q", kSilent},
    {"passive", kPassive}, {"qb", kPassive},    {"d", kFolder},     {"log", kLog},
    {"extract", kExtract}, {"?", kHelp},
};

LPCSTR SkipBlanks(LPCSTR p) {
  while (*p == ' ') p++;
  return p;
}

// Whether p is a lone "--": the word that hands the rest to the program.
bool IsArgumentsMark(LPCSTR p) { return p[0] == '-' && p[1] == '-' && EndsWord(p[2]); }

// Notes what follows the lone "--" at `mark` as the program's arguments.
void NoteArguments(LPCSTR mark) { Sfx.ProgramArguments = SkipBlanks(mark + 2); }

// The end of a folder that runs to the end of the line or to a lone " -- "
// (whose arguments are noted).
LPCSTR FolderEnd(LPCSTR p) {
  for (; *p; p++)
    if (p[0] == ' ' && IsArgumentsMark(p + 1)) {
      NoteArguments(p + 1);
      break;
    }
  return p;
}

}  // namespace

// How many characters of `word` (ASCII letters, digits and marks) `text`
// begins with, compared without regard to case.
static UINT MatchedLength(LPCSTR text, LPCSTR word) {
  UINT i = 0;
  while (word[i] && (text[i] | 0x20) == (word[i] | 0x20)) i++;
  return i;
}

namespace {

// The switch named by the text from `name` to `nameEnd` (any case), or null.
const SwitchWord* FindSwitch(LPCSTR name, LPCSTR nameEnd) {
  for (const SwitchWord& word : kSwitchWords) {
    UINT length = MatchedLength(name, word.name);
    if (!word.name[length] && name + length == nameEnd) return &word;
  }
  return nullptr;
}

// A log name: the quoted text, or the text to the next blank; where the
// next word starts, or null when there is no name.
LPCSTR TakeLogName(LPCSTR p) {
  bool quoted = *p == '"';
  if (quoted) p++;
  LPCSTR end = quoted ? FindChar(p, '"') : FindChar(p, ' ');
  if (end == p) return nullptr;
  Sfx.LogName = p;
  Sfx.LogNameEnd = end;
  return *end == '"' ? end + 1 : end;
}

// Applies one switch whose name ends at `p` (at '=', a blank or the end);
// where the next word starts, or null when the switch is not well formed.
LPCSTR TakeSwitch(SwitchKind kind, LPCSTR p) {
  bool valued = *p == '=';
  if (valued && kind <= kHelp) return nullptr;
  if (valued) p++;
  if (kind == kSilent) Sfx.Quiet = kShowNothing;
  if (kind == kPassive && Sfx.Quiet != kShowNothing) Sfx.Quiet = kShowProgress;
  if (kind == kHelp) Sfx.ShowSwitches = 1;
  if (kind == kLog) return TakeLogName(valued ? p : SkipBlanks(p));
  if (kind == kExtract) Sfx.ExtractOnly = 1;
  if (kind < kFolder || (kind == kExtract && !valued)) return p;
  if (!valued || EndsWord(*p)) return nullptr;  // no folder after the '='
  Sfx.SwitchFolder = p;
  Sfx.SwitchFolderEnd = FolderEnd(p);
  return "";  // the folder took the rest of the line
}

}  // namespace

void ReadSwitches(LPCSTR tail) {
  LPCSTR first = SkipBlanks(tail);
  for (LPCSTR p = first; *p; p = SkipBlanks(p)) {
    if (IsArgumentsMark(p)) {
      NoteArguments(p);
      return;
    }
    LPCSTR nameEnd = p + 1;
    while (!EndsWord(*nameEnd) && *nameEnd != '=') nameEnd++;
    const SwitchWord* word = (*p == '/' || *p == '-') ? FindSwitch(p + 1, nameEnd) : nullptr;
    LPCSTR next = word ? TakeSwitch(word->kind, nameEnd) : nullptr;
    if (!next) {
      // A line that does not start with a switch is not a switch line; in
      // one that does, a word not understood is refused, never passed over,
      // and so is a switch not well formed.
      if (word || p != first) Sfx.BadSwitch = p;
      return;
    }
    p = next;
  }
}

// The log is opened once with FILE_APPEND_DATA, so that each line lands at
// its end even while another run appends to the same file, and through the
// wide API in the long form, so that a name of any length is taken. Its
// name is made a full path at once: the program enters its own folder next,
// and a temporary setup's folder is made after it, so the log is never
// inside a folder the program removes.
void OpenRunLog() {
  if (!Sfx.LogName) return;
  int units = static_cast<int>(Sfx.LogNameEnd - Sfx.LogName);
  int made = MultiByteToWideChar(CP_ACP, 0, Sfx.LogName, units, Sfx.WideWork, kLongPathText);
  if (made <= 0) return;
  Sfx.WideWork[made] = 0;
  LPCWSTR path = LongFormOfWideWork();
  HANDLE file = path ? CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)
                     : INVALID_HANDLE_VALUE;
  if (file == INVALID_HANDLE_VALUE) return;  // no log: the run goes on as it would without
  StartRunLog(static_cast<HFILE>(reinterpret_cast<INT_PTR>(file)));
}

// ---- applying the command line ---------------------------------------------

// Ends the program: a folder that a path cannot hold is refused rather than
// cut, which would extract somewhere nobody named.
[[noreturn]] static void FolderWordTooLong() {
  wsprintfA(Sfx.MessageBuffer, MsgText(MsgCommandFolderTooLong), kLongPathText);
  FatalError(Sfx.MessageBuffer);  // the folder after the option word is longer than a path
}

// Ends the program naming the word, cut at its end in the tail (wsprintfA
// cuts a long one at the buffer's end).
[[noreturn]] static void SwitchNotUnderstood(LPSTR word) {
  *FindChar(word, ' ') = '\0';
  wsprintfA(Sfx.MessageBuffer, MsgText(MsgUnknownSwitch), word);
  FatalError(Sfx.MessageBuffer);  // a mistyped switch would otherwise go unnoticed
}

void TakeFolder(LPCSTR start, LPCSTR end) {
  bool quoted = (*start == '"');
  if (quoted) {
    start++;
    LPCSTR close = FindChar(start, '"');
    if (close < end) end = close;
  }
  while (end > start && end[-1] == ' ') end--;  // Windows drops a folder name's trailing blanks; so do we, visibly
  UINT length = static_cast<UINT>(end - start);
  if (length > kLongPathText) FolderWordTooLong();
  CopyBytes(Sfx.TargetFolder, start, length);
  Sfx.TargetFolder[length] = '\0';
}

// Whether `word` (the first option word) begins with `keyword`, in any
// case: the line is not changed unless the word is one.
static bool StartsWithKeyword(LPCSTR word, LPCSTR keyword) { return !keyword[MatchedLength(word, keyword)]; }

// "AUTO [folder]" or "NOAUTO" as the first option word; false when the
// first option word is neither.
static bool ApplyUnattendedWord(LPSTR tail) {
  LPSTR p = tail;
  while (*p && *p != '-' && *p != '/') p = CharNextA(p);
  if (!*p) return false;  // no option
  p++;
  LPCSTR noAuto = MsgText(MsgKeywordNoAuto);
  LPCSTR autoWord = MsgText(MsgKeywordAuto);
  bool clears = StartsWithKeyword(p, noAuto);
  if (!clears && !StartsWithKeyword(p, autoWord)) return false;
  CharUpperBuffA(p, static_cast<DWORD>(FindChar(p, ' ') - p));
  Sfx.Unattended = clears ? 0 : 1;
  if (clears) return true;
  p = const_cast<LPSTR>(SkipBlanks(p + lstrlenA(autoWord)));
  if (*p) TakeFolder(p, p + lstrlenA(p));  // else TargetFolder keeps its default
  return true;
}

void ParseCommandLine(LPSTR tail) {
  if (ApplyUnattendedWord(tail)) return;
  if (Sfx.BadSwitch) SwitchNotUnderstood(const_cast<LPSTR>(Sfx.BadSwitch));  // a place in the tail
  if (Sfx.SwitchFolder) TakeFolder(Sfx.SwitchFolder, Sfx.SwitchFolderEnd);
  if (Sfx.Quiet || Sfx.ExtractOnly) Sfx.Unattended = 1;
  if (Sfx.ExtractOnly) Sfx.RunCommand[0] = '\0';  // the files only
}
