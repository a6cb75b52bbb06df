// Destination paths and folders (see output_paths.h).
//
// Trust: entry names come from the archive. IsSafeEntryName runs on every
// name before anything is made for it; the joins below check lengths
// against the entry's path limit (EntryPathLimit) before copying.
//
// A UTF-8 entry (Sfx.EntryUtf8) goes through the same code: its name stays
// UTF-8 bytes, the destination folder is joined to it in UTF-8, lengths are
// counted in UTF-16 units as Windows counts them, and only the platform
// calls at the end (PathExists, MakeFolder, the output file) take the path,
// as wide characters in the long form (LongWidePath).
//
// Buffers: the joins, the folded spelling and the folders' work text use
// Sfx.PathWork, one at a time; the wide forms Sfx.WideWork and WidePath.
#include "output/output_paths.h"

#include "output/best_fit_table.h"

#include "base/recovery.h"
#include "base/sfx_state.h"
#include "base/utf8_text.h"
#include "container/message_table.h"
#include "util/path_text.h"

static bool IsSuperscriptDigit(BYTE b) { return b == 0xB9 || b == 0xB2 || b == 0xB3; }

// The length in bytes of the digit Windows accepts after COM and LPT in a
// device name at p, or 0: 1 to 9, and the superscripts 1, 2 and 3 (U+00B9,
// U+00B2, U+00B3: one byte in code page 1252, C2 B9 ... in UTF-8), which it
// opens as COM1 ... as well.
static UINT DeviceDigitLength(LPCSTR p) {
  BYTE b = static_cast<BYTE>(p[0]);
  if (b >= '1' && b <= '9') return 1;
  if (!Sfx.EntryUtf8) return IsSuperscriptDigit(b) ? 1 : 0;
  return b == 0xC2 && IsSuperscriptDigit(static_cast<BYTE>(p[1])) ? 2 : 0;
}

static CHAR UpperAscii(CHAR c) { return (c >= 'a' && c <= 'z') ? static_cast<CHAR>(c - 32) : c; }

// Whether [start, start + length) spells `name` in any case.
static bool SpellsName(LPCSTR start, UINT length, const char* name) {
  UINT i = 0;
  for (; i < length && name[i]; i++)
    if (UpperAscii(start[i]) != name[i]) return false;
  return i == length && !name[i];
}

// Whether the component [start, end) is a device name, alone, with an
// extension or with blanks before one: "con", "Nul.txt", "COM1.log",
// "CON .txt", "conin$". Windows opens the device for each of these,
// whatever folder the name stands in.
static bool IsDeviceName(LPCSTR start, LPCSTR end) {
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  static const char* const kNumbered[] = {"COM", "LPT"};
  LPCSTR stem = start;
  while (stem < end && *stem != '.') stem++;
  while (stem > start && stem[-1] == ' ') stem--;  // Windows drops the blanks, too
  UINT length = static_cast<UINT>(stem - start);
  for (const char* name : kDevices)
    if (SpellsName(start, length, name)) return true;
  if (length > 3 && length == 3 + DeviceDigitLength(start + 3))
    for (const char* name : kNumbered)
      if (SpellsName(start, 3, name)) return true;
  return false;
}

static bool IsParentComponent(LPCSTR start, LPCSTR end) {
  return end - start == 2 && start[0] == '.' && start[1] == '.';
}

// Windows strips a component's trailing dots and blanks when it opens a
// path, so "a. ", "..." and ".. " name something other than what they
// spell ("...", for one, becomes ".."): no such component is made. A lone
// "." (the folder itself, as in "./a.txt", which some writers store) stays.
static bool EndsInDotOrBlank(LPCSTR start, LPCSTR end) {
  bool currentFolder = end - start == 1 && *start == '.';
  return end > start && !currentFolder && (end[-1] == '.' || end[-1] == ' ');
}

// Whether the component [start, end) is made of dots and blanks alone, a
// lone "." excepted: stripped, it becomes "..", the folder itself or
// nothing. In a folded spelling only such a component leads elsewhere; any
// other that ends in a dot or a blank ("Price \100.txt", from the yen sign)
// still names a place inside the destination.
static bool IsDotsAndBlanks(LPCSTR start, LPCSTR end) {
  if (end - start == 1 && *start == '.') return false;
  for (LPCSTR p = start; p < end; p++)
    if (*p != '.' && *p != ' ') return false;
  return end > start;
}

// No Windows double-byte code page has a trail byte below 0x40: a lead byte
// followed by one is no character, and converters differ in whether they
// swallow that byte. It may be a colon, a dot, a blank or a separator that
// the checks here would otherwise never see.
constexpr BYTE kLowestTrailByte = 0x40;

// The characters Windows never allows in a name besides the separators and
// ':' : the control characters (below 0x20) and * ? " < > |. A name as
// written that holds one could not be made anyway; it is refused before
// anything is written rather than halfway through the run.
static bool IsForbiddenInNames(BYTE b) {
  return b < 0x20 || b == '*' || b == '?' || b == '"' || b == '<' || b == '>' || b == '|';
}

// The rules on where a spelling of a name leads: no absolute path, no
// colon, no ".." component, no device, no component ending in a dot or a
// blank (as written, where the file made would not bear the name) or, in
// the folded spelling, made of dots and blanks.
static bool LeadsInside(LPCSTR name, bool folded) {
  LPCSTR p = name;
  if (IsPathSeparator(static_cast<BYTE>(*p))) p++;  // the one leading separator is dropped
  if (IsPathSeparator(static_cast<BYTE>(*p))) return false;  // still absolute: a network or root path
  LPCSTR component = p;
  for (;; p = NextChar(p)) {
    bool multiByte = IsMultiByteChar(p);
    if (multiByte && static_cast<BYTE>(p[1]) < kLowestTrailByte) return false;  // a byte hidden behind a lead byte
    if (!multiByte && *p == ':') return false;  // drive prefix or alternate data stream
    if (*p && (multiByte || !IsPathSeparator(static_cast<BYTE>(*p)))) continue;
    bool stripped = folded ? IsDotsAndBlanks(component, p) : EndsInDotOrBlank(component, p);
    if (IsParentComponent(component, p) || IsDeviceName(component, p) || stripped) return false;
    if (!*p) return true;
    component = p + 1;
  }
}

static bool HoldsForbiddenCharacter(LPCSTR name) {
  for (LPCSTR p = name; *p; p = NextChar(p))
    if (!IsMultiByteChar(p) && IsForbiddenInNames(static_cast<BYTE>(*p))) return true;
  return false;
}

// The ASCII character that a best-fit conversion to one of the supported
// code pages gives codePoint (a letter in upper case), or 0.
static CHAR BestFitFold(UINT codePoint) {
  UINT count = kBestFitGroupEnds[kBestFitGroupCount - 1];
  UINT i = 0;
  while (i < count && kBestFitChars[i] != codePoint) i++;
  if (i == count) return 0;  // no code page folds it into anything the rules look at
  UINT group = 0;
  while (i >= kBestFitGroupEnds[group]) group++;
  return kBestFitFolded[group];
}

static bool IsContinuationByte(BYTE b) { return (b & 0xC0) == 0x80; }

// The character of the two- or three-byte UTF-8 sequence at p, with its
// length in *length; 0 for any other byte, which is then copied alone. A
// NUL is no continuation byte, so nothing is read past the name's end.
static UINT BmpCharAt(const BYTE* p, UINT* length) {
  *length = 1;
  if (p[0] >= 0xC0 && p[0] < 0xE0 && IsContinuationByte(p[1])) {
    *length = 2;
    return (p[0] & 0x1F) << 6 | (p[1] & 0x3F);
  }
  if (p[0] >= 0xE0 && p[0] < 0xF0 && IsContinuationByte(p[1]) && IsContinuationByte(p[2])) {
    *length = 3;
    return (p[0] & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F);
  }
  return 0;
}

// Format notes (UTF-8): the wide API takes "..∕x" (U+2215, DIVISION SLASH) or
// "．．" (full-width full stops) as names of their own, but the best-fit
// conversion to an ANSI or OEM code page turns such characters into '/',
// '\\', ':', '.', ' ' or the letters of "CON": any program that later
// handles the name through the ANSI API (a setup's cleanup among them)
// would see "../x" or a device. A UTF-8 name is therefore also checked in
// this folded spelling, with every character that folds in any of the code
// pages folded (best_fit_table.h), against the rules on where it leads.
// Folds into * ? " < > | ("«Report»" gives "<Report>") only make the name
// unusable to such a program, never lead elsewhere: a name holding them
// passes, so that names in Russian or French quotes extract. Characters
// above U+FFFF are never folded (the conversion gives the default character
// for them). Each fold replaces two or three bytes by one, so the folded
// name fits where the name did.
static void FoldBestFit(LPCSTR name, LPSTR folded) {
  const BYTE* p = reinterpret_cast<const BYTE*>(name);
  while (*p) {
    UINT length;
    UINT codePoint = BmpCharAt(p, &length);
    CHAR fold = codePoint ? BestFitFold(codePoint) : 0;
    if (fold) {
      *folded++ = fold;
      p += length;
    } else {
      *folded++ = static_cast<CHAR>(*p++);
    }
  }
  *folded = '\0';
}

bool IsSafeEntryName(LPCSTR name) {
  if (!*name) return false;  // names no file: its output path would be the destination folder itself
  if (HoldsForbiddenCharacter(name) || !LeadsInside(name, false)) return false;
  if (!Sfx.EntryUtf8) return true;
  FoldBestFit(name, Sfx.PathWork);
  return LeadsInside(Sfx.PathWork, true);
}

static void ReplaceSlashes(LPSTR path) {
  for (LPSTR p = path; *p; p = NextChar(p))
    if (*p == '/' && !IsMultiByteChar(p)) *p = '\\';
}

[[noreturn]] static void CannotCreateOutput() {
  wsprintfA(Sfx.MessageBuffer, MsgText(MsgCannotCreateOutput), ShownPath(Sfx.EntryName));
  FatalError(Sfx.MessageBuffer);
}

// Copies TargetFolder into work (kEntryTextSize bytes) in the encoding of
// the entry's path texts: as it is for an ANSI entry, in UTF-8 for a UTF-8
// one. False when it cannot be converted.
static bool CopyTargetFolder(LPSTR work) {
  if (!Sfx.EntryUtf8) {
    lstrcpyA(work, Sfx.TargetFolder);
    return true;
  }
  return AnsiToUtf8(Sfx.TargetFolder, work, kEntryTextSize - 1);  // room for a separator
}

// The longest output path of the current entry: the long form's for a
// UTF-8 name, made through the wide API; MAX_PATH for an ANSI one, made
// through the ANSI API, which takes no more.
static UINT EntryPathLimit() { return Sfx.EntryUtf8 ? kLongPathText : MAX_PATH; }

int BuildEntryPath() {
  if (Sfx.TargetFolder[0]) {
    LPSTR joined = Sfx.PathWork;
    if (!CopyTargetFolder(joined)) CannotCreateOutput();  // the folder has no UTF-8 form
    EnsureTrailingSeparator(joined);
    LPCSTR namePart = Sfx.EntryName;
    if (IsPathSeparator(static_cast<BYTE>(*namePart))) namePart++;  // one leading separator only
    if (EntryTextLength(namePart) + EntryTextLength(joined) + 1 > EntryPathLimit())
      CannotCreateOutput();  // the joined path is too long
    lstrcatA(joined, namePart);
    lstrcpyA(Sfx.EntryName, joined);
  }
  ReplaceSlashes(Sfx.EntryName);
  return 1;
}

[[noreturn]] static void CannotCreateFolder(LPCSTR folder) {
  wsprintfA(Sfx.MessageBuffer, MsgText(MsgCannotCreateFolder), ShownPath(folder));
  FatalError(Sfx.MessageBuffer);
}

// The work text of CreateEntryFolders: the folder entry's name joined to
// TargetFolder, or the file's output path.
static void FoldersToCreate(LPSTR work) {
  LPSTR last = LastChar(Sfx.EntryName);
  if (!last || !IsPathSeparator(static_cast<BYTE>(*last))) {
    lstrcpyA(work, Sfx.EntryName);
    return;
  }
  if (!CopyTargetFolder(work)) CannotCreateFolder(Sfx.EntryName);  // the folder has no UTF-8 form
  LPSTR targetLast = LastChar(work);
  if (targetLast && !IsPathSeparator(static_cast<BYTE>(*targetLast))) lstrcatA(work, "\\");
  if (EntryTextLength(Sfx.EntryName) + EntryTextLength(work) + 1 > EntryPathLimit())
    CannotCreateFolder(Sfx.EntryName);  // the joined path is too long
  lstrcatA(work, Sfx.EntryName);
}

// Where the folders to create begin: after a network path's server and
// share, and after a leading separator.
static LPSTR FirstFolderStart(LPSTR work) {
  LPSTR p = work;
  if (IsPathSeparator(static_cast<BYTE>(p[0])) && IsPathSeparator(static_cast<BYTE>(p[1]))) {
    p += 2;
    while (*p && !IsPathSeparator(static_cast<BYTE>(*p))) p = NextChar(p);  // the server
    if (*p) {
      p++;
      while (*p && !IsPathSeparator(static_cast<BYTE>(*p))) p = NextChar(p);  // the share
    }
  }
  if (*p && IsPathSeparator(static_cast<BYTE>(*p)) && !IsMultiByteChar(p)) p++;
  return p;
}

static bool IsBareDrive(LPCSTR text) { return IsAsciiLetter(static_cast<BYTE>(text[0])) && text[1] == ':' && !text[2]; }

// Length of the longest folder path at the start of `work` that the
// previous entry's folders already cover, so that a run of entries in one
// folder looks each folder up once, not once per entry.
static UINT KnownFolderLength(LPCSTR work, LPCSTR end) {
  if (Sfx.KnownFoldersUtf8 != Sfx.EntryUtf8) return 0;  // the same bytes would name other folders
  UINT known = 0;
  UINT knownLength = lstrlenA(Sfx.KnownFolders);
  for (LPCSTR p = work; p < end; p = NextChar(p)) {
    if (IsMultiByteChar(p) || !IsPathSeparator(static_cast<BYTE>(*p))) continue;
    UINT length = static_cast<UINT>(p - work);
    if (length > knownLength || BytesDiffer(work, Sfx.KnownFolders, length)) break;
    CHAR next = Sfx.KnownFolders[length];
    if (next && next != '\\') break;
    known = length;
  }
  return known;
}

// Remembers the folders of `work` (all but its last component) as existing.
static void RememberFolders(LPCSTR work, LPCSTR end) {
  UINT length = static_cast<UINT>(end - work);
  if (length > 0) length--;  // without the separator before the last component
  CopyBytes(Sfx.KnownFolders, work, length);
  Sfx.KnownFolders[length] = '\0';
  Sfx.KnownFoldersUtf8 = Sfx.EntryUtf8;
}

int CreateEntryFolders() {
  LPSTR work = Sfx.PathWork;
  FoldersToCreate(work);
  LPSTR end = FileNamePart(work);
  LPSTR known = work + KnownFolderLength(work, end);
  // A drive under the previous entry's folders exists; asking again costs a
  // round trip to the mount manager for every file on some systems.
  if (known == work && IsAsciiLetter(static_cast<BYTE>(work[0])) && work[1] == ':' && !IsValidDrive(work)) {
    work[1] = '\0';
    wsprintfA(Sfx.MessageBuffer, MsgText(MsgInvalidDrive), work);
    FatalError(Sfx.MessageBuffer);  // no such drive
  }
  for (LPSTR p = FirstFolderStart(work); p < end; p = NextChar(p)) {
    if (IsMultiByteChar(p) || !IsPathSeparator(static_cast<BYTE>(*p)) || p <= known) continue;
    *p = '\0';
    if (PathExists(work) && !IsBareDrive(work) && MakeFolder(work)) CannotCreateFolder(work);
    *p = '\\';
  }
  RememberFolders(work, end);
  return 1;
}

bool IsValidDrive(LPCSTR path) {
  CHAR root[4] = {path[0], ':', '\\', '\0'};
  return GetDriveTypeA(root) > DRIVE_NO_ROOT_DIR;
}

// Format notes (Win32 paths): a path in the long form, "\\?\" before a
// full path ("\\?\UNC\" in place of a network path's leading "\\"), goes
// to the file system as it is, up to 32,767 UTF-16 units, where any other
// path stops at MAX_PATH unless both the registry and the program's
// manifest allow more. "As it is" means unresolved: nothing is taken from
// the current folder, no "." or ".." component is resolved and '/' is no
// separator. So GetFullPathNameW makes the path full and plain first (the
// entry name checks have already refused what it would change in a name:
// ".." and components ending in a dot or a blank). It writes at
// kFullPathAt, and the prefix goes in front: "\\?\UNC" covers the first
// of a network path's two separators.
static const WCHAR kLongPrefix[] = {'\\', '\\', '?', '\\', 'U', 'N', 'C'};
constexpr UINT kDrivePrefixUnits = 4;  // "\\?\"
constexpr UINT kNetworkPrefixUnits = 7;
constexpr UINT kFullPathAt = kNetworkPrefixUnits - 1;

LPCWSTR LongFormOfWideWork() {
  LPWSTR full = Sfx.WidePath + kFullPathAt;
  constexpr DWORD room = kWidePathBufferSize - kFullPathAt;
  DWORD length = GetFullPathNameW(Sfx.WideWork, room, full, nullptr);
  if (!length || length >= room) return nullptr;  // no full path, or longer than any
  bool network = full[0] == '\\' && full[1] == '\\';
  if (network && (full[2] == '?' || full[2] == '.')) return full;  // already "\\?\..." or "\\.\..."
  LPWSTR start = network ? Sfx.WidePath : full - kDrivePrefixUnits;
  CopyBytes(start, kLongPrefix, (network ? kNetworkPrefixUnits : kDrivePrefixUnits) * sizeof(WCHAR));
  return start;
}

LPCWSTR LongWidePath(LPCSTR path) {
  if (!Utf8ToWide(path, Sfx.WideWork, kWidePathBufferSize)) return nullptr;
  return LongFormOfWideWork();
}

// LongWidePath, or an empty text when there is none, which no file or
// folder has as its name.
static LPCWSTR EntryTextToWide(LPCSTR path) {
  static const WCHAR kNoPath[] = {0};
  LPCWSTR wide = LongWidePath(path);
  return wide ? wide : kNoPath;
}

int PathExists(LPCSTR path, DWORD* isFolder) {
  if (Sfx.EntryUtf8) {
    DWORD attributes = GetFileAttributesW(EntryTextToWide(path));
    if (attributes == INVALID_FILE_ATTRIBUTES) return 1;
    if (isFolder && (attributes & FILE_ATTRIBUTE_DIRECTORY)) *isFolder = FILE_ATTRIBUTE_DIRECTORY;
    return 0;
  }
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(path, &found);
  if (search == INVALID_HANDLE_VALUE) return 1;
  if (isFolder && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) *isFolder = FILE_ATTRIBUTE_DIRECTORY;
  FindClose(search);
  return 0;
}

int MakeFolder(LPCSTR path) {
  if (!Sfx.EntryUtf8) return CreateDirectoryA(path, nullptr) ? 0 : 1;
  return CreateDirectoryW(EntryTextToWide(path), nullptr) ? 0 : 1;
}
