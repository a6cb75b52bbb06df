// The fresh folder of a temporary setup (see temp_folder.h).
//
// Removal goes through the wide API only. The folder's own wide path is made
// from the ANSI path it was created with, as the ANSI call itself converted
// it; every name inside it is taken as the search found it, in UTF-16. No
// name found is ever converted to the ANSI code page, whose best-fit mapping
// turns characters such as U+2215 DIVISION SLASH into '/' (and others into
// '\\', ':' or '.'): "..∕victim.txt" (U+2215) would then name a file beside the
// folder. Names in any script are so removed, too.
//
// The walk is depth first with one wide path buffer (Sfx.WidePath, the
// folder's path in the long form, so that the long paths of UTF-8 entries
// are named too) that grows and shrinks as it goes; each level holds one
// search record (about 600 bytes) on the stack, so the walk goes at most
// kDeepestLevel folders down: anything deeper, or longer than a path in the
// long form, is left.
#include "output/temp_folder.h"

#include "base/recovery.h"
#include "base/sfx_state.h"
#include "container/message_table.h"
#include "output/output_paths.h"
#include "util/path_text.h"

static const char kTempNameFormat[] = "%sdravik-%08lx";
constexpr UINT kTempNameAttempts = 64;
constexpr UINT kTempNameLength = 16;  // a separator, "dravik-" and eight hex digits
constexpr UINT kDeepestLevel = 400;   // about 250 KB of stack

[[noreturn]] static void CannotMakeTempFolder(LPCSTR path) {
  wsprintfA(Sfx.MessageBuffer, MsgText(MsgCannotCreateFolder), path);
  FatalError(Sfx.MessageBuffer);  // no temporary folder, or no new folder can be made in it
}

void MakeFreshTempFolder() {
  CHAR base[kPathBufferSize];
  if (!PlatformUserTempFolder(base)) CannotMakeTempFolder("%TEMP%");
  if (lstrlenA(base) + kTempNameLength > MAX_PATH) CannotMakeTempFolder(base);
  EnsureTrailingSeparator(base);  // a drive's root ("C:\\") has its separator already
  // CreateDirectoryA fails for a name that exists, so the folder made is
  // always a new one: nothing already there is ever taken over (and later
  // removed).
  DWORD number = GetTickCount() ^ (GetCurrentProcessId() << 16);
  for (UINT attempt = 0; attempt < kTempNameAttempts; attempt++, number += 0x9E3779B1u) {
    wsprintfA(Sfx.TempFolder, kTempNameFormat, base, number);
    if (MakeFolder(Sfx.TempFolder) == 0) {
      lstrcpyA(Sfx.TargetFolder, Sfx.TempFolder);
      return;
    }
  }
  Sfx.TempFolder[0] = '\0';
  CannotMakeTempFolder(base);
}

static const WCHAR kEverything[] = {'*', 0};

static bool IsDotOrDotDot(LPCWSTR name) {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// Writes a separator and `name` at path[length] (path is in Sfx.WidePath);
// false, with path unchanged, when the result would not fit.
static bool AppendName(LPWSTR path, UINT length, LPCWSTR name) {
  UINT nameLength = lstrlenW(name);
  if (length + 1 + nameLength > kLongPathLimit) return false;
  path[length] = '\\';
  CopyBytes(path + length + 1, name, (nameLength + 1) * sizeof(WCHAR));
  return true;
}

static void RemoveEntry(LPWSTR path, DWORD attributes, UINT level);

// Removes everything inside the folder `path` (in Sfx.WidePath), `level`
// folders below the temporary one; path is as it was when this returns.
static void RemoveFolderContents(LPWSTR path, UINT level) {
  UINT length = lstrlenW(path);
  if (level > kDeepestLevel) return;  // too deep for the stack: left
  if (!AppendName(path, length, kEverything)) return;  // cannot be searched: left
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(path, &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (IsDotOrDotDot(found.cFileName)) continue;
      if (!AppendName(path, length, found.cFileName)) continue;  // too long to name: left
      RemoveEntry(path, found.dwFileAttributes, level + 1);
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  path[length] = 0;
}

// Removes one file, link or folder. A reparse point is removed as the link
// it is: a directory link with RemoveDirectoryW, which never touches its
// target, a file link with DeleteFileW.
static void RemoveEntry(LPWSTR path, DWORD attributes, UINT level) {
  bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (!link && (attributes & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesW(path, attributes & ~FILE_ATTRIBUTE_READONLY);  // or DeleteFileW refuses it
  if (folder && !link) RemoveFolderContents(path, level);
  if (folder)
    RemoveDirectoryW(path);
  else
    DeleteFileW(path);
}

void RemoveTempFolder() {
  if (!Sfx.TempFolder[0]) return;
  // The folder itself is looked at again: should it have been replaced by a
  // link since it was made, only the link goes.
  WIN32_FIND_DATAW found;
  LPWSTR path = MultiByteToWideChar(CP_ACP, 0, Sfx.TempFolder, -1, Sfx.WideWork, kPathBufferSize)
                    ? const_cast<LPWSTR>(LongFormOfWideWork())
                    : nullptr;
  HANDLE search = path ? FindFirstFileW(path, &found) : INVALID_HANDLE_VALUE;
  if (search != INVALID_HANDLE_VALUE) {
    FindClose(search);
    RemoveEntry(path, found.dwFileAttributes, 0);
  }
  Sfx.TempFolder[0] = '\0';
}
