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
constexpr UINT kKeywordRoom = 16;     // the start of the first option word, compared upper-cased
constexpr UINT kShownSwitchRoom = 64;  // a bad switch as its message names it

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

// The end of a folder that runs to the end of the line or to a lone " -- "
// (whose arguments are noted).
LPCSTR FolderEnd(LPCSTR p) {
  for (; *p; p++)
    if (p[0] == ' ' && IsArgumentsMark(p + 1)) {
      Sfx.ProgramArguments = SkipBlanks(p + 3);
      break;
    }
  return p;
}

// The switch named by the text from `name` to `nameEnd` (any case), or null.
const SwitchWord* FindSwitch(LPCSTR name, LPCSTR nameEnd) {
  for (const SwitchWord& word : kSwitchWords) {
    UINT i = 0;
    while (name + i < nameEnd && word.name[i] && (name[i] | 0x20) == word.name[i]) i++;
    if (name + i == nameEnd && !word.name[i]) return &word;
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
  switch (kind) {
    case kSilent: Sfx.Quiet = kShowNothing; break;
    case kPassive: if (Sfx.Quiet != kShowNothing) Sfx.Quiet = kShowProgress; break;
    case kHelp: Sfx.ShowSwitches = 1; break;
    case kLog: return TakeLogName(valued ? p : SkipBlanks(p));
    case kExtract: Sfx.ExtractOnly = 1; if (!valued) break; [[fallthrough]];
    case kFolder:
      if (!valued || EndsWord(*p)) return nullptr;  // no folder after the '='
      Sfx.SwitchFolder = p;
      Sfx.SwitchFolderEnd = FolderEnd(p);
      return "";  // the folder took the rest of the line
  }
  return p;
}

}  // namespace

void ReadSwitches(LPCSTR tail) {
  for (LPCSTR p = SkipBlanks(tail); *p; p = SkipBlanks(p)) {
    if (IsArgumentsMark(p)) {
      Sfx.ProgramArguments = SkipBlanks(p + 2);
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
      if (word || p != SkipBlanks(tail)) Sfx.BadSwitch = p;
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

[[noreturn]] static void SwitchNotUnderstood(LPCSTR word) {
  CHAR shown[kShownSwitchRoom];
  UINT length = 0;
  while (length < kShownSwitchRoom - 1 && !EndsWord(word[length])) length++;
  CopyBytes(shown, word, length);
  shown[length] = '\0';
  wsprintfA(Sfx.MessageBuffer, MsgText(MsgUnknownSwitch), shown);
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

// Whether `word` (the first option word) begins with `keyword`, compared
// upper-cased on a copy: the line is not changed unless the word is one.
static bool StartsWithKeyword(LPCSTR word, LPCSTR keyword) {
  CHAR start[kKeywordRoom];
  UINT length = lstrlenA(keyword);
  if (length >= kKeywordRoom) return false;
  UINT i = 0;
  while (i < length && !EndsWord(word[i])) start[i] = word[i], i++;
  CharUpperBuffA(start, i);
  return i == length && !BytesDiffer(start, keyword, length);
}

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
  if (Sfx.BadSwitch) SwitchNotUnderstood(Sfx.BadSwitch);
  if (Sfx.SwitchFolder) TakeFolder(Sfx.SwitchFolder, Sfx.SwitchFolderEnd);
  if (Sfx.Quiet || Sfx.ExtractOnly) Sfx.Unattended = 1;
  if (Sfx.ExtractOnly) Sfx.RunCommand[0] = '\0';  // the files only
}
