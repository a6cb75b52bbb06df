// POSIX implementation of the Win32 subset the stub uses (platform/host_win32.h) and
// of the simulated parts controlled through host_control.h.
//
// Paths arrive in Windows form; a single-byte backslash becomes '/' before
// the path is handed to POSIX (a trail byte 0x5C of a double-byte character
// stays as it is, as it does on Windows). The stub's current folder is the
// platform's own state, never the process's working folder; what the engine
// makes under the destination is made without following links (see "what
// the engine makes under the destination" below).
#include "base/sfx_state.h"
#include "base/utf8_text.h"
#include "container/sfx_config.h"
#include "container/sfx_image.h"
#include "platform/host/host_control.h"
#include "platform/host/host_extraction_ui.h"
#include "platform/host/host_memory_files.h"
#include "platform/host/sfx_record_locator.h"
#include "platform/platform.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <algorithm>
#include <map>
#include <set>
#include <strings.h>
#include <sys/stat.h>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr DWORD kDefaultVersion = 0x1DB10106;  // 6.1, as Wine reports by default
constexpr int kWsprintfLimit = 1024;           // wsprintfA writes at most 1,024 bytes

struct HostSettings {
  std::string modulePath;
  std::string commandLine;
  DWORD version = kDefaultVersion;
  UINT codePage = 1252;
  std::map<char, std::string> volumeLabels;
  std::vector<int> answers;
  size_t nextAnswer = 0;
  std::function<int(const HostMessageBox&)> handler;
  std::vector<HostMessageBox> boxes;
  int dialogRuns = 0;
  int licensePages = 0;
  DWORD dialogStyle = 0;
  std::function<void()> dialogHandler;
  std::map<char, UINT> driveTypes;
  std::map<char, std::string> driveFolders;
  bool dryRun = false;
  bool recording = true;
  std::vector<std::string> foldersMade;
  size_t largestAllocation = 0;
  std::function<bool(const HostProgramStart&, DWORD*)> programHandler;
  std::vector<HostProgramStart> programStarts;
  std::map<intptr_t, DWORD> exitCodes;  // of the programs started, by process handle
  // The stub's current folder (SetCurrentDirectoryA), a POSIX path; empty
  // while the stub has set none, when it is the process's own. The host
  // keeps it as its own state and never changes the process's working
  // folder, which belongs to the caller (the host tool takes the paths the
  // user typed relative to it).
  std::string currentFolder;
  std::string systemFolder, windowsFolder;
};

HostSettings TheSettings;

// The folder under the destination that held the last file or folder looked
// up or made, kept open: the entries of one folder follow each other, and
// opening the chain of folders anew for each of them costs two system calls
// per level per entry (it doubled the system time of extracting 5,000 small
// files). A handle stays the folder it was opened as, whatever is renamed or
// linked in its place later, so using it again is as safe as opening the
// chain anew; a folder removed since (no link to it left) is opened anew.
struct HeldFolder {
  std::string path;  // the destination and the components leading to the folder
  int fd = -1;
};

HeldFolder LastFolder;

void ReleaseHeldFolder() {
  if (LastFolder.fd >= 0) close(LastFolder.fd);
  LastFolder = HeldFolder();
}

inline HostSettings& Settings() { return TheSettings; }

bool IsLeadByte(BYTE b) {
  return Settings().codePage == 932 && ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC));
}

bool IsValidUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    BYTE c = static_cast<BYTE>(text[i]);
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (!length || i + length > text.size()) return false;
    for (size_t k = 1; k < length; k++)
      if ((static_cast<BYTE>(text[i + k]) >> 6) != 2) return false;
    i += length;
  }
  return true;
}

// A path component read in the ANSI code page, whatever its bytes, as
// UTF-8 for the Linux side.
std::string CodePageToUtf8(const std::string& component) {
  const char* codePage = Settings().codePage == 932 ? "CP932" : "CP1252";
  iconv_t converter = iconv_open("UTF-8", codePage);
  if (converter == reinterpret_cast<iconv_t>(-1)) return component;
  std::string in = component, out(component.size() * 4 + 4, '\0');
  char* from = in.data();
  char* to = out.data();
  size_t fromLeft = in.size(), toLeft = out.size();
  size_t result = iconv(converter, &from, &fromLeft, &to, &toLeft);
  iconv_close(converter);
  if (result == static_cast<size_t>(-1)) return component;
  out.resize(out.size() - toLeft);
  return out;
}

// A path component in the ANSI code page, as UTF-8 for the Linux side; a
// component that already is valid UTF-8 (a name made on Linux, or a folder
// the user gave) stays as it is.
std::string ComponentToUtf8(const std::string& component) {
  return IsValidUtf8(component) ? component : CodePageToUtf8(component);
}

// Where the entry's own part begins in a path the stub made for an entry
// whose name is in the code page (no UTF-8 flag): after the destination
// folder, compared with '/' and '\\' alike (the stub turns every '/' into
// '\\'). That part is read in the code page whatever its bytes, as Windows
// reads it, so that an unflagged name which happens to be valid UTF-8 comes
// out here as it would there. 0 when the path is no such entry's path (or
// the destination is the current folder: then no part of a path can be
// told to be the entry's, and every component is read as above).
size_t AnsiEntryPartStart(LPCSTR path) {
  if (!Sfx.ExtractionActive || Sfx.EntryUtf8) return 0;
  size_t length = strlen(Sfx.TargetFolder);
  for (size_t i = 0; i < length; i++) {
    char a = path[i], b = Sfx.TargetFolder[i];
    bool bothSeparators = (a == '/' || a == '\\') && (b == '/' || b == '\\');
    if (a != b && !bothSeparators) return 0;
  }
  return length;
}

// A relative POSIX path taken from the stub's current folder, as Windows
// takes it from the process's current folder.
std::string FromCurrentFolder(const std::string& posix) {
  const std::string& current = Settings().currentFolder;
  if (posix.empty() || posix[0] == '/' || current.empty()) return posix;
  return current + (current.back() == '/' ? "" : "/") + posix;
}

// A Windows path as a POSIX one: a mapped drive leads into its folder,
// single-byte backslashes become '/', and each component is made UTF-8
// (those of an unflagged entry's own part from the code page, as above); a
// relative path is taken from the stub's current folder.
std::string PosixPath(LPCSTR path) {
  LPCSTR entryPart = path + AnsiEntryPartStart(path);
  std::string out, component;
  if (path[0] && path[1] == ':') {
    auto mapped = Settings().driveFolders.find(static_cast<char>(toupper(path[0])));
    if (mapped != Settings().driveFolders.end()) {
      out = mapped->second;
      path += 2;
    }
  }
  LPCSTR componentStart = path;
  auto converted = [&] {
    bool entryOwn = entryPart > path && componentStart >= entryPart;
    return entryOwn ? CodePageToUtf8(component) : ComponentToUtf8(component);
  };
  for (LPCSTR p = path; *p; p = CharNextA(p)) {
    LPCSTR next = CharNextA(p);
    if (next == p + 1 && (*p == '\\' || *p == '/')) {
      out += converted() + '/';
      component.clear();
      componentStart = next;
    } else {
      component.append(p, next);
    }
  }
  return FromCurrentFolder(out + converted());
}

// UTF-8 text as UTF-16. Strict: an ill-formed sequence (RFC 3629, as
// IsStrictUtf8 judges it) sets *ok to false and becomes U+FFFD.
std::u16string Utf8ToUtf16(const std::string& text, bool* ok) {
  std::u16string out;
  *ok = true;
  for (size_t i = 0; i < text.size();) {
    size_t length = 1;
    if (static_cast<BYTE>(text[i]) >= 0x80)
      while (i + length < text.size() && length < 4 && (static_cast<BYTE>(text[i + length]) & 0xC0) == 0x80)
        length++;
    std::string one = text.substr(i, length);
    i += length;
    if (one[0] == '\0') {
      out += u'\0';
      continue;
    }
    if (!IsStrictUtf8(one.c_str())) {
      *ok = false;
      out += u'\uFFFD';
      continue;
    }
    const BYTE* b = reinterpret_cast<const BYTE*>(one.data());
    uint32_t c = length == 1 ? b[0]
                 : length == 2 ? (b[0] & 0x1F) << 6 | (b[1] & 0x3F)
                 : length == 3 ? (b[0] & 0x0F) << 12 | (b[1] & 0x3F) << 6 | (b[2] & 0x3F)
                               : (b[0] & 0x07) << 18 | (b[1] & 0x3F) << 12 | (b[2] & 0x3F) << 6 | (b[3] & 0x3F);
    if (c > 0xFFFF) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// UTF-16 text as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    else if (c >= 0xD800 && c <= 0xDFFF)
      c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string WideToUtf8(LPCWSTR wide) { return Utf16ToUtf8(wide ? std::u16string(wide) : std::u16string()); }

int FirstButton(UINT type) {
  switch (type & 0xF) {
    case MB_ABORTRETRYIGNORE: return IDABORT;
    case MB_YESNO:
    case MB_YESNOCANCEL: return IDYES;
    case MB_RETRYCANCEL: return IDRETRY;
    default: return IDOK;
  }
}

}  // namespace

// ---- control ---------------------------------------------------------------

void HostReset() {
  Settings() = HostSettings();
  ReleaseHeldFolder();
  MemoryFilesReset();
  ExtractionUiReset();
}
size_t HostLargestAllocation() { return Settings().largestAllocation; }
void HostSetModulePath(const std::string& path) { Settings().modulePath = path; }
void HostSetCommandLine(const std::string& line) { Settings().commandLine = line; }
void HostSetVersion(DWORD version) { Settings().version = version; }
void HostSetCodePage(UINT codePage) { Settings().codePage = codePage; }
void HostSetVolumeLabel(char drive, const std::string& label) {
  Settings().volumeLabels[static_cast<char>(toupper(drive))] = label;
}
void HostMapDrive(char drive, const std::string& folder, const std::string& label) {
  char letter = static_cast<char>(toupper(drive));
  Settings().driveFolders[letter] = folder;
  Settings().volumeLabels[letter] = label;
  Settings().driveTypes[letter] = DRIVE_REMOVABLE;
}
void HostRemoveVolume(char drive) { Settings().volumeLabels.erase(static_cast<char>(toupper(drive))); }
void HostQueueAnswers(const std::vector<int>& answers) {
  Settings().answers = answers;
  Settings().nextAnswer = 0;
}
void HostSetMessageBoxHandler(std::function<int(const HostMessageBox&)> handler) {
  Settings().handler = std::move(handler);
}
const std::vector<HostMessageBox>& HostMessageBoxes() { return Settings().boxes; }
int HostMainDialogRuns() { return Settings().dialogRuns; }
int HostLicensePages() { return Settings().licensePages; }
DWORD HostMainDialogStyle() { return Settings().dialogStyle; }
void HostSetMainDialogHandler(std::function<void()> handler) { Settings().dialogHandler = std::move(handler); }

void HostSetDriveType(char drive, UINT type) { Settings().driveTypes[static_cast<char>(toupper(drive))] = type; }
void HostSetDryRun(bool dryRun) { Settings().dryRun = dryRun; }
void HostSetRecording(bool recording) { Settings().recording = recording; }
bool HostRecording() { return Settings().recording; }
const std::vector<std::string>& HostFoldersMade() { return Settings().foldersMade; }
void HostSetProgramHandler(std::function<bool(const HostProgramStart&, DWORD*)> handler) {
  Settings().programHandler = std::move(handler);
}
const std::vector<HostProgramStart>& HostProgramStarts() { return Settings().programStarts; }
void HostSetSystemFolders(const std::string& system, const std::string& windows) {
  Settings().systemFolder = system;
  Settings().windowsFolder = windows;
}

std::string HostDescribeBox(const HostMessageBox& box) {
  static const char* const buttons[] = {"ok", "okcancel", "abortretryignore", "yesnocancel", "yesno",
                                        "retrycancel"};
  static const char* const icons[] = {"none", "error", "question", "warning", "information"};
  UINT buttonSet = box.type & 0xF, icon = (box.type >> 4) & 0xF;
  std::string out = std::string("[") + (buttonSet < 6 ? buttons[buttonSet] : "?") + " icon=" +
                    (icon < 5 ? icons[icon] : "?") + (box.owned ? " owned" : " unowned") +
                    "] " + box.title + ": " + box.text;
  return out;
}

// ---- the stub's own platform operations ---------------------------------------

std::string ExistingPathIgnoringCase(const std::string& path);

// The record where the loaded stub finds it (sfx_record_locator.h). Only
// the headers and the stub's own sections are read, never the payload, so
// that a large self-extractor is not read whole.
const SfxConfigRecord* PlatformSfxRecord() {
  if (MemoryFilesActive()) return MemorySfxRecord();
  static SfxConfigRecord record;
  constexpr size_t kHeadSize = 0x10000;     // the headers and section table lie well inside
  constexpr uint64_t kStubPartLimit = 1u << 30;  // no stub is this large
  FILE* file = fopen(ExistingPathIgnoringCase(PosixPath(Settings().modulePath.c_str())).c_str(), "rb");
  if (!file) return nullptr;
  std::vector<uint8_t> image(kHeadSize);
  image.resize(fread(image.data(), 1, image.size(), file));
  uint64_t needed = StubPartSize(image.data(), image.size());
  if (needed > image.size() && needed <= kStubPartLimit) {
    size_t have = image.size();
    image.resize(needed);
    image.resize(have + fread(image.data() + have, 1, needed - have, file));
  }
  fclose(file);
  long at = LocateSfxRecord(image.data(), image.size());
  if (at < 0) return nullptr;
  memcpy(&record, image.data() + at, sizeof record);
  return &record;
}

INT_PTR PlatformRunMainDialog(HINSTANCE, LPCDLGTEMPLATEA dialogTemplate) {
  Settings().dialogRuns++;
  Settings().dialogStyle = dialogTemplate->style;
  if (Settings().dialogHandler) Settings().dialogHandler();
  return 0;
}

bool PlatformLicenseAccepted(HINSTANCE) {
  Settings().licensePages++;
  return true;
}

void PlatformRegisterMeterClass(HINSTANCE) {}

// A set, non-empty value that fits in a path.
static bool ReadTempVariable(LPCSTR name, LPSTR folder) {
  DWORD length = GetEnvironmentVariableA(name, folder, kPathBufferSize);
  return length > 0 && length < kPathBufferSize;
}

bool PlatformUserTempFolder(LPSTR folder) { return ReadTempVariable("TMP", folder) || ReadTempVariable("TEMP", folder); }

// ---- files -------------------------------------------------------------------

// An existing file's path, its name matched without regard to case as
// Windows file systems match it (the stub asks for "SETUP.EXE" by
// replacing the extension of "setup.exe"); the path unchanged when there is
// no such file.
std::string ExistingPathIgnoringCase(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) == 0) return path;
  size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  DIR* listing = opendir(folder.c_str());
  if (!listing) return path;
  std::string found = path;
  while (dirent* entry = readdir(listing)) {
    if (strcasecmp(entry->d_name, name.c_str()) == 0) {
      found = folder + "/" + entry->d_name;
      break;
    }
  }
  closedir(listing);
  return found;
}

HFILE _lopen(LPCSTR path, int mode) {
  if (MemoryFilesActive()) return MemoryOpen(path);
  int flags = (mode & 3) == OF_WRITE ? O_WRONLY : (mode & 3) == OF_READWRITE ? O_RDWR : O_RDONLY;
  int fd = open(ExistingPathIgnoringCase(PosixPath(path)).c_str(), flags);
  if (fd < 0) return HFILE_ERROR;
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {  // Windows cannot open a folder this way
    close(fd);
    return HFILE_ERROR;
  }
  return fd;
}

// ---- what the engine makes under the destination ----------------------------------
//
// A file or folder the engine makes inside the destination folder is made
// without following a symbolic link that already stands there: each folder of
// the entry's own part is opened relative to the one before it with
// O_NOFOLLOW, and the last component is created relative to its folder's
// handle, so a link planted in the destination (to a folder elsewhere, or to
// a file) is never entered nor written through, and a link swapped in
// between two calls is not followed either. A folder link in the way makes
// the entry's file or folder fail to be made (the stub's "Can't create
// output file" or "Could not create" message); a link in the file's own
// place (or a FIFO, a socket, a file with other hard links) is replaced by
// the file when the file is to be overwritten. The destination folder
// itself and the folders above it are the user's choice and are followed
// as given. On the
// existence checks, a path that runs through a link below the destination
// does not exist, and a link there is reported as itself.

namespace {

// A POSIX path inside the destination, split where the entry's part begins.
struct UnderDestination {
  std::string folder;                   // the destination folder
  std::vector<std::string> components;  // the rest, "." and empty components dropped
};

// Whether `posix` lies inside the POSIX folder `folder`.
bool SplitUnder(const std::string& posix, const std::string& folder, UnderDestination* at) {
  at->folder = folder;
  while (at->folder.size() > 1 && at->folder.back() == '/') at->folder.pop_back();
  std::string prefix = at->folder == "/" ? at->folder : at->folder + "/";
  if (posix.compare(0, prefix.size(), prefix) != 0) return false;
  at->components.clear();
  size_t start = prefix.size();
  while (start <= posix.size()) {
    size_t end = std::min(posix.find('/', start), posix.size());
    std::string component = posix.substr(start, end - start);
    if (!component.empty() && component != ".") at->components.push_back(component);
    start = end + 1;
  }
  return !at->components.empty();
}

// The destination made full and plain, as GetFullPathNameW makes the paths
// of the long form that start with it.
std::string FullDestination() {
  std::string full(strlen(Sfx.TargetFolder) + Settings().currentFolder.size() + 8, '\0');
  full.resize(GetFullPathNameA(Sfx.TargetFolder, static_cast<DWORD>(full.size()), full.data(), nullptr));
  return PosixPath(full.c_str());
}

// Whether `posix` lies inside the destination of the extraction under way:
// the destination as written (the ANSI calls' paths begin so) or as made
// full (the paths of the long form, which the wide calls get, begin so).
bool SplitUnderDestination(const std::string& posix, UnderDestination* at) {
  if (!Sfx.ExtractionActive || !Sfx.TargetFolder[0]) return false;
  return SplitUnder(posix, PosixPath(Sfx.TargetFolder), at) || SplitUnder(posix, FullDestination(), at);
}

// The folder holding the last component, opened folder by folder from the
// destination without following a link; -1 (errno set) when a folder on
// the way is missing, is no folder or is a link. The handle is held in
// LastFolder: callers do not close it. The engine refuses ".." before it
// makes anything; it is refused here too, so that no path can climb out
// whatever its caller checked.
int OpenParentFolder(const UnderDestination& at) {
  std::string path = at.folder;
  for (size_t i = 0; i + 1 < at.components.size(); i++) path += "/" + at.components[i];
  struct stat held;
  if (LastFolder.fd >= 0 && LastFolder.path == path && fstat(LastFolder.fd, &held) == 0 && held.st_nlink > 0)
    return LastFolder.fd;
  ReleaseHeldFolder();
  int folder = open(at.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (size_t i = 0; folder >= 0 && i + 1 < at.components.size(); i++) {
    const char* name = at.components[i].c_str();
    bool climbs = strcmp(name, "..") == 0;
    int next = climbs ? -1 : openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int error = climbs ? EACCES : errno;
    close(folder);
    folder = next;
    errno = error;
  }
  if (folder >= 0) LastFolder = HeldFolder{path, folder};
  return folder;
}

// Whether an open file may be truncated and written in place: a regular
// file with no other name.
bool IsLoneRegularFile(int file) {
  struct stat info;
  return fstat(file, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1;
}

// Creates the file; unless it must be new, one already there is truncated
// when it is a regular file with no other name, and anything else in its
// place is removed and the file made anew, so nothing is written through
// it: a symbolic link, a FIFO (which would swallow the data, or hang the run
// once its buffer is full), a socket, or a file with other hard links (whose
// other names would change too). A folder in the file's place stays, and the
// file cannot be made. The existing file is opened without blocking, so a
// FIFO swapped in meanwhile is opened and found out rather than waited on.
int CreateFileUnder(const UnderDestination& at, bool mustBeNew) {
  int folder = OpenParentFolder(at);
  if (folder < 0) return -1;
  const char* name = at.components.back().c_str();
  if (strcmp(name, "..") == 0) {
    errno = EACCES;
    return -1;
  }
  const int createNew = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int file = openat(folder, name, createNew, 0644);
  if (file >= 0 || mustBeNew || errno != EEXIST) return file;
  file = openat(folder, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (file >= 0 && IsLoneRegularFile(file) && fcntl(file, F_SETFL, 0) == 0 && ftruncate(file, 0) == 0) return file;
  bool replace = file >= 0 || errno == ELOOP || errno == ENXIO;  // opened but no lone file; a link; a socket
  if (file >= 0) close(file);
  if (!replace || unlinkat(folder, name, 0) != 0) return -1;
  return openat(folder, name, createNew, 0644);
}

bool MakeFolderUnder(const UnderDestination& at) {
  int folder = OpenParentFolder(at);
  if (folder < 0) return false;
  return mkdirat(folder, at.components.back().c_str(), 0755) == 0;
}

// lstat and stat of the last component, reached without following a link
// on the way; false when it cannot be reached or does not exist.
bool StatUnder(const UnderDestination& at, struct stat* link, struct stat* target) {
  int folder = OpenParentFolder(at);
  if (folder < 0) return false;
  const char* name = at.components.back().c_str();
  bool found = fstatat(folder, name, link, AT_SYMLINK_NOFOLLOW) == 0;
  if (found && S_ISLNK(link->st_mode) && fstatat(folder, name, target, 0) != 0) target->st_mode = 0;
  return found;
}

// Creates or truncates a file; with mustBeNew, fails when the name is taken.
HFILE CreateHostFile(LPCSTR path, bool mustBeNew) {
  if (MemoryFilesActive()) return MemoryCreate(path);
  if (Settings().dryRun) {
    int sink = open("/dev/null", O_RDWR | O_CLOEXEC);
    return sink < 0 ? HFILE_ERROR : sink;
  }
  std::string posix = PosixPath(path);
  UnderDestination at;
  int fd = SplitUnderDestination(posix, &at)
               ? CreateFileUnder(at, mustBeNew)
               : open(posix.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | (mustBeNew ? O_EXCL : O_TRUNC), 0644);
  return fd < 0 ? HFILE_ERROR : fd;
}

}  // namespace

HFILE _lcreat(LPCSTR path, int) { return CreateHostFile(path, false); }

UINT _lread(HFILE file, LPVOID buffer, UINT count) {
  if (IsMemoryHandle(file)) return MemoryRead(file, buffer, count);
  UINT total = 0;
  while (total < count) {
    ssize_t got = read(file, static_cast<BYTE*>(buffer) + total, count - total);
    if (got < 0) return total ? total : static_cast<UINT>(HFILE_ERROR);
    if (got == 0) break;
    total += static_cast<UINT>(got);
  }
  return total;
}

UINT _lwrite(HFILE file, LPCSTR buffer, UINT count) {
  if (IsMemoryHandle(file)) return MemoryWrite(file, count);
  UINT total = 0;
  while (total < count) {
    ssize_t put = write(file, buffer + total, count - total);
    if (put <= 0) return static_cast<UINT>(HFILE_ERROR);
    total += static_cast<UINT>(put);
  }
  return total;
}

LONG _llseek(HFILE file, LONG offset, int origin) {
  if (IsMemoryHandle(file)) return MemorySeek(file, offset, origin);
  int whence = origin == FILE_CURRENT ? SEEK_CUR : origin == FILE_END ? SEEK_END : SEEK_SET;
  off_t at = lseek(file, offset, whence);
  return at < 0 || at > 0x7FFFFFFF ? HFILE_ERROR : static_cast<LONG>(at);
}

namespace {
DWORD LastError = NO_ERROR;
}  // namespace

DWORD GetLastError() { return LastError; }

DWORD SetFilePointer(HANDLE handle, LONG low, LONG* high, DWORD method) {
  HFILE file = static_cast<HFILE>(reinterpret_cast<intptr_t>(handle));
  int64_t distance = high ? static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(*high)) << 32 |
                                                 static_cast<uint32_t>(low))
                          : low;
  int64_t at;
  if (IsMemoryHandle(file)) {
    if (!MemorySeek64(file, distance, static_cast<int>(method), &at)) {
      LastError = ERROR_NEGATIVE_SEEK;
      return INVALID_SET_FILE_POINTER;
    }
  } else {
    int whence = method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : SEEK_SET;
    at = lseek(file, static_cast<off_t>(distance), whence);
    if (at < 0) {
      LastError = errno == EBADF ? ERROR_INVALID_HANDLE : ERROR_NEGATIVE_SEEK;
      return INVALID_SET_FILE_POINTER;
    }
  }
  if (high) *high = static_cast<LONG>(static_cast<uint64_t>(at) >> 32);
  if (static_cast<uint32_t>(at) == INVALID_SET_FILE_POINTER) LastError = NO_ERROR;
  return static_cast<DWORD>(at);
}

HFILE _lclose(HFILE file) {
  if (IsMemoryHandle(file)) return MemoryClose(file);
  return close(file) == 0 ? 0 : HFILE_ERROR;
}

namespace {

// The attributes Windows would report for a POSIX path: a symbolic link is a
// reparse point, a folder (or a link to one) carries the directory bit.
bool FindAttributes(const std::string& posix, WIN32_FIND_DATAA* data) {
  struct stat link, target;
  UnderDestination at;
  if (SplitUnderDestination(posix, &at)) {
    if (!StatUnder(at, &link, &target)) return false;
  } else {
    if (lstat(posix.c_str(), &link) != 0) return false;
    if (S_ISLNK(link.st_mode) && stat(posix.c_str(), &target) != 0) target.st_mode = 0;
  }
  bool isLink = S_ISLNK(link.st_mode);
  bool isFolder = S_ISDIR(isLink ? target.st_mode : link.st_mode);
  memset(data, 0, sizeof *data);
  data->dwFileAttributes = isFolder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
  if (isLink) data->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  if (!isLink && !(link.st_mode & S_IWUSR)) data->dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
  data->nFileSizeLow = static_cast<DWORD>(link.st_size);
  return true;
}

// A folder's listing in progress ("FOLDER\*"); other searches are answered
// at once and need no state.
struct FolderSearch {
  DIR* listing;
  std::string folder;
};
const HANDLE kSingleSearch = reinterpret_cast<HANDLE>(static_cast<intptr_t>(1));

bool NextListed(FolderSearch* search, LPWIN32_FIND_DATAA data) {
  while (dirent* entry = readdir(search->listing)) {
    if (!FindAttributes(search->folder + "/" + entry->d_name, data)) continue;  // gone meanwhile
    snprintf(data->cFileName, sizeof data->cFileName, "%s", entry->d_name);
    return true;
  }
  return false;
}

}  // namespace

namespace {

// FindFirstFileA for a path already made POSIX.
HANDLE FindFirstPosix(const std::string& posix, LPWIN32_FIND_DATAA data) {
  if (posix.size() >= 2 && posix.compare(posix.size() - 2, 2, "/*") == 0) {
    DIR* listing = opendir(posix.substr(0, posix.size() - 2).c_str());
    if (!listing) return INVALID_HANDLE_VALUE;
    auto* search = new FolderSearch{listing, posix.substr(0, posix.size() - 2)};
    if (NextListed(search, data)) return reinterpret_cast<HANDLE>(search);
    FindClose(reinterpret_cast<HANDLE>(search));
    return INVALID_HANDLE_VALUE;
  }
  if (!FindAttributes(posix, data)) return INVALID_HANDLE_VALUE;
  size_t slash = posix.find_last_of('/');
  std::string name = slash == std::string::npos ? posix : posix.substr(slash + 1);
  snprintf(data->cFileName, sizeof data->cFileName, "%s", name.c_str());
  return kSingleSearch;
}

// A UTF-16 path as UTF-8, with the long form's prefix dropped: "\\?\C:\x"
// is "C:\x", "\\?\UNC\server\share" is "\\server\share".
std::string Utf8PathOfWide(LPCWSTR path) {
  std::string text = WideToUtf8(path);
  if (text.compare(0, 8, "\\\\?\\UNC\\") == 0) return "\\" + text.substr(7);
  if (text.compare(0, 4, "\\\\?\\") == 0) return text.substr(4);
  return text;
}

// A UTF-16 path as POSIX: UTF-8, '\\' as '/'.
std::string PosixPathOfWide(LPCWSTR path) {
  std::string posix = Utf8PathOfWide(path);
  for (char& c : posix)
    if (c == '\\') c = '/';
  return FromCurrentFolder(posix);
}

// What FindFirstFileW and FindNextFileW report of one found entry.
void WidenFound(const WIN32_FIND_DATAA& found, LPWIN32_FIND_DATAW data) {
  memset(data, 0, sizeof *data);
  data->dwFileAttributes = found.dwFileAttributes;
  data->nFileSizeLow = found.nFileSizeLow;
  bool ok;
  std::u16string name = Utf8ToUtf16(found.cFileName, &ok);
  name.resize(std::min(name.size(), static_cast<size_t>(MAX_PATH - 1)));
  std::copy(name.begin(), name.end(), data->cFileName);
}

}  // namespace

HANDLE FindFirstFileA(LPCSTR path, LPWIN32_FIND_DATAA data) {
  if (MemoryFilesActive()) return MemoryFindFirst(path, data);
  return FindFirstPosix(PosixPath(path), data);
}

HANDLE FindFirstFileW(LPCWSTR path, LPWIN32_FIND_DATAW data) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstPosix(PosixPathOfWide(path), &found);
  if (search != INVALID_HANDLE_VALUE) WidenFound(found, data);
  return search;
}

BOOL FindNextFileW(HANDLE search, LPWIN32_FIND_DATAW data) {
  WIN32_FIND_DATAA found;
  if (!FindNextFileA(search, &found)) return FALSE;
  WidenFound(found, data);
  return TRUE;
}

BOOL FindNextFileA(HANDLE search, LPWIN32_FIND_DATAA data) {
  if (search == kSingleSearch || search == INVALID_HANDLE_VALUE) return FALSE;
  return NextListed(static_cast<FolderSearch*>(search), data);
}

BOOL FindClose(HANDLE search) {
  if (search == kSingleSearch || search == INVALID_HANDLE_VALUE) return TRUE;
  auto* listing = static_cast<FolderSearch*>(search);
  closedir(listing->listing);
  delete listing;
  return TRUE;
}

namespace {

BOOL DeletePosix(const std::string& posix) {
  struct stat info;
  if (lstat(posix.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return FALSE;
  return unlink(posix.c_str()) == 0;
}

BOOL RemoveFolderPosix(const std::string& posix) {
  struct stat info;
  if (lstat(posix.c_str(), &info) != 0) return FALSE;
  if (S_ISLNK(info.st_mode)) {  // a link to a folder: the link goes, as a junction does
    struct stat target;
    return stat(posix.c_str(), &target) == 0 && S_ISDIR(target.st_mode) && unlink(posix.c_str()) == 0;
  }
  return rmdir(posix.c_str()) == 0;
}

BOOL SetAttributesPosix(const std::string& posix, DWORD attributes) {
  struct stat info;
  if (lstat(posix.c_str(), &info) != 0) return FALSE;
  mode_t mode = info.st_mode & 07777;
  mode = (attributes & FILE_ATTRIBUTE_READONLY) ? mode & ~(S_IWUSR | S_IWGRP | S_IWOTH) : mode | S_IWUSR;
  return chmod(posix.c_str(), mode) == 0;
}

}  // namespace

BOOL DeleteFileA(LPCSTR path) { return DeletePosix(PosixPath(path)); }
BOOL RemoveDirectoryA(LPCSTR path) { return RemoveFolderPosix(PosixPath(path)); }
BOOL SetFileAttributesA(LPCSTR path, DWORD attributes) { return SetAttributesPosix(PosixPath(path), attributes); }
BOOL DeleteFileW(LPCWSTR path) { return DeletePosix(PosixPathOfWide(path)); }
BOOL RemoveDirectoryW(LPCWSTR path) { return RemoveFolderPosix(PosixPathOfWide(path)); }
BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes) { return SetAttributesPosix(PosixPathOfWide(path), attributes); }

// Windows takes a relative path from the current folder: so does this, from
// the stub's own (see HostSettings::currentFolder). A leading separator,
// '/' or '\\' (the stub writes '\\' for every separator of an entry's path),
// is the POSIX root.
DWORD GetFullPathNameA(LPCSTR path, DWORD size, LPSTR buffer, LPSTR* filePart) {
  std::vector<std::string> kept;
  bool relative = path[0] && path[0] != '/' && path[0] != '\\' && path[1] != ':';
  std::string text = relative ? FromCurrentFolder(path) : std::string(path);
  std::string component, full = text[0] == '/' || text[0] == '\\' ? "/" : "";
  text += '\\';
  for (char c : text) {
    if (c != '/' && c != '\\') {
      component += c;
      continue;
    }
    if (component == ".." && !kept.empty() && !(kept.size() == 1 && kept[0].size() == 2 && kept[0][1] == ':'))
      kept.pop_back();
    else if (!component.empty() && component != "." && component != "..")
      kept.push_back(component);
    component.clear();
  }
  for (size_t i = 0; i < kept.size(); i++) full += (i ? "\\" : "") + kept[i];
  if (kept.size() == 1 && kept[0].size() == 2 && kept[0][1] == ':') full += '\\';  // a drive's root
  if (full.size() + 1 > size) return static_cast<DWORD>(full.size() + 1);
  memcpy(buffer, full.c_str(), full.size() + 1);
  if (filePart) *filePart = nullptr;
  return static_cast<DWORD>(full.size());
}

DWORD GetFullPathNameW(LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR* filePart) {
  std::string utf8 = Utf8PathOfWide(path);
  std::string full(utf8.size() + Settings().currentFolder.size() + 8, '\0');
  DWORD length = GetFullPathNameA(utf8.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  full.resize(length);
  bool ok;
  std::u16string wide = Utf8ToUtf16(full, &ok);
  if (filePart) *filePart = nullptr;
  if (wide.size() + 1 > size) return static_cast<DWORD>(wide.size() + 1);
  std::copy(wide.begin(), wide.end(), buffer);
  buffer[wide.size()] = 0;
  return static_cast<DWORD>(wide.size());
}

BOOL CreateDirectoryA(LPCSTR path, void*) {
  if (Settings().recording) Settings().foldersMade.push_back(path);
  if (MemoryFilesActive()) return MemoryMakeFolder(path);
  if (Settings().dryRun) return TRUE;
  std::string posix = PosixPath(path);
  UnderDestination at;
  if (SplitUnderDestination(posix, &at)) return MakeFolderUnder(at);
  return mkdir(posix.c_str(), 0755) == 0;
}

HANDLE CreateFileA(LPCSTR path, DWORD, DWORD, void*, DWORD creation, DWORD, HANDLE) {
  if (creation == OPEN_ALWAYS) {  // a log, appended to: a real file, outside any destination
    int fd = open(PosixPath(path).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd));
  }
  if (creation == CREATE_NEW) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(path, &found);
    if (search != INVALID_HANDLE_VALUE) {
      FindClose(search);
      return INVALID_HANDLE_VALUE;  // the name is taken
    }
  }
  HFILE file = CreateHostFile(path, creation == CREATE_NEW);
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(file));  // HFILE_ERROR is INVALID_HANDLE_VALUE
}

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, void* security, DWORD creation, DWORD attributes,
                   HANDLE templateFile) {
  MemorySetWideCall(true);
  HANDLE file = CreateFileA(Utf8PathOfWide(path).c_str(), access, share, security, creation, attributes, templateFile);
  MemorySetWideCall(false);
  return file;
}

BOOL CreateDirectoryW(LPCWSTR path, void* security) {
  MemorySetWideCall(true);
  BOOL made = CreateDirectoryA(Utf8PathOfWide(path).c_str(), security);
  MemorySetWideCall(false);
  return made;
}

DWORD GetFileAttributesW(LPCWSTR path) {
  WIN32_FIND_DATAA data;
  return FindAttributes(PosixPath(Utf8PathOfWide(path).c_str()), &data) ? data.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
}

UINT GetDriveTypeA(LPCSTR root) {
  auto found = Settings().driveTypes.find(static_cast<char>(toupper(root[0])));
  return found == Settings().driveTypes.end() ? DRIVE_NO_ROOT_DIR : found->second;
}

// ---- file times ------------------------------------------------------------------

namespace {
constexpr int64_t kFileTimeUnitsPerSecond = 10000000;
constexpr int64_t kSecondsFrom1601To1970 = 11644473600LL;

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// Days from 1 January 1970 to the given date (proleptic Gregorian).
int64_t DaysSince1970(int year, int month, int day) {
  int64_t y = year - (month <= 2);
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yearOfEra = y - era * 400;
  int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

void SecondsToFileTime(int64_t unixSeconds, FILETIME* out) {
  uint64_t units = static_cast<uint64_t>((unixSeconds + kSecondsFrom1601To1970) * kFileTimeUnitsPerSecond);
  out->dwLowDateTime = static_cast<DWORD>(units);
  out->dwHighDateTime = static_cast<DWORD>(units >> 32);
}

int64_t FileTimeToSeconds(const FILETIME* in) {
  uint64_t units = (static_cast<uint64_t>(in->dwHighDateTime) << 32) | in->dwLowDateTime;
  return static_cast<int64_t>(units / kFileTimeUnitsPerSecond) - kSecondsFrom1601To1970;
}
}  // namespace

// DOS date: day in bits 0-4, month 5-8, years since 1980 9-15; DOS time:
// seconds / 2 in bits 0-4, minutes 5-10, hours 11-15. Fails for fields out
// of range and for days the month does not have.
BOOL DosDateTimeToFileTime(WORD date, WORD time, FILETIME* fileTime) {
  int day = date & 0x1F, month = (date >> 5) & 0xF, year = 1980 + (date >> 9);
  int seconds = (time & 0x1F) * 2, minutes = (time >> 5) & 0x3F, hours = time >> 11;
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hours > 23 || minutes > 59 ||
      seconds > 59)
    return FALSE;
  SecondsToFileTime(DaysSince1970(year, month, day) * 86400 + hours * 3600 + minutes * 60 + seconds, fileTime);
  return TRUE;
}

// As on Windows, the current offset from UTC applies, whatever the date.
BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc) {
  time_t now = time(nullptr);
  struct tm parts;
  localtime_r(&now, &parts);
  SecondsToFileTime(FileTimeToSeconds(local) - parts.tm_gmtoff, utc);
  return TRUE;
}

BOOL SetFileTime(HANDLE file, const FILETIME*, const FILETIME* accessed, const FILETIME* written) {
  // the output is not a real file
  if (Settings().dryRun || IsMemoryHandle(static_cast<HFILE>(reinterpret_cast<intptr_t>(file)))) return TRUE;
  struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
  if (accessed) times[0] = {static_cast<time_t>(FileTimeToSeconds(accessed)), 0};
  if (written) times[1] = {static_cast<time_t>(FileTimeToSeconds(written)), 0};
  return futimens(static_cast<int>(reinterpret_cast<intptr_t>(file)), times) == 0;
}

// Remembered, not performed: the process's working folder stays the
// caller's (see HostSettings::currentFolder). Fails, as Windows does, for
// what is no folder.
BOOL SetCurrentDirectoryA(LPCSTR path) {
  if (MemoryFilesActive()) return MemorySetCurrentFolder(path);
  std::string folder = PosixPath(path);
  struct stat info;
  if (folder.empty() || stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return FALSE;
  if (folder[0] != '/') {  // relative to the process's own folder
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return FALSE;
    folder = std::string(cwd) + "/" + folder;
  }
  Settings().currentFolder = folder;
  return TRUE;
}

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
  char cwd[4096];
  if (!Settings().currentFolder.empty())
    snprintf(cwd, sizeof cwd, "%s", Settings().currentFolder.c_str());
  else if (!getcwd(cwd, sizeof cwd))
    return 0;
  DWORD length = static_cast<DWORD>(strlen(cwd));
  if (length + 1 > size) return length + 1;
  memcpy(buffer, cwd, length + 1);
  return length;
}

BOOL GetVolumeInformationA(LPCSTR root, LPSTR label, DWORD labelSize, LPDWORD serial, LPDWORD,
                           LPDWORD, LPSTR, DWORD) {
  auto found = Settings().volumeLabels.find(static_cast<char>(toupper(root[0])));
  if (found == Settings().volumeLabels.end()) return FALSE;
  if (label && labelSize) snprintf(label, labelSize, "%s", found->second.c_str());
  if (serial) *serial = 0;
  return TRUE;
}

// ---- memory ------------------------------------------------------------------

// The blocks handed out and not yet freed (HostReleaseBlocks); kept apart
// from the settings so that HostReset does not forget them, and never
// destroyed, so that what a run left behind stays held (and is no leak to
// the leak checker) until the process ends, as on Windows.
static std::set<void*>& HeldBlocks = *new std::set<void*>;

HGLOBAL GlobalAlloc(UINT flags, size_t bytes) {
  Settings().largestAllocation = std::max(Settings().largestAllocation, bytes);
  void* block = (flags & GMEM_ZEROINIT) ? calloc(1, bytes ? bytes : 1) : malloc(bytes ? bytes : 1);
  if (block) HeldBlocks.insert(block);
  return block;
}
LPVOID GlobalLock(HGLOBAL block) { return block; }
BOOL GlobalUnlock(HGLOBAL) { return FALSE; }
HGLOBAL GlobalFree(HGLOBAL block) {
  HeldBlocks.erase(block);
  free(block);
  return nullptr;
}
size_t HostBlocksHeld() { return HeldBlocks.size(); }
void HostReleaseBlocks() {
  for (void* block : HeldBlocks) free(block);
  HeldBlocks.clear();
}
HGLOBAL GlobalHandle(LPCVOID address) { return const_cast<LPVOID>(address); }
HLOCAL LocalAlloc(UINT flags, size_t bytes) { return GlobalAlloc(flags, bytes); }
HLOCAL LocalFree(HLOCAL block) { return GlobalFree(block); }

// ---- process and modules -------------------------------------------------------

LPSTR GetCommandLineA() { return Settings().commandLine.data(); }

HMODULE GetModuleHandleA(LPCSTR) { return reinterpret_cast<HMODULE>(static_cast<intptr_t>(0x400000)); }

DWORD GetModuleFileNameA(HMODULE, LPSTR buffer, DWORD size) {
  const std::string& path = Settings().modulePath;
  if (size == 0) return 0;
  DWORD length = static_cast<DWORD>(path.size());
  if (length >= size) {  // cut, and (as on Windows XP and Wine) not terminated
    memcpy(buffer, path.data(), size);
    return size;
  }
  memcpy(buffer, path.c_str(), length + 1);
  return length;
}

UINT SetErrorMode(UINT) { return 0; }
DWORD GetVersion() { return Settings().version; }
HMODULE LoadLibraryA(LPCSTR) { return nullptr; }
FARPROC GetProcAddress(HMODULE, LPCSTR) { return nullptr; }
BOOL FreeLibrary(HMODULE) { return TRUE; }
void ExitProcess(UINT code) { exit(static_cast<int>(code)); }
void InitCommonControls() {}

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
  const char* value = getenv(name);
  if (!value) return 0;
  DWORD length = static_cast<DWORD>(strlen(value));
  if (length + 1 > size) return length + 1;  // the size needed, terminator included
  memcpy(buffer, value, length + 1);
  return length;
}

DWORD GetTickCount() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<DWORD>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

BOOL CreateProcessA(LPCSTR application, LPSTR commandLine, void*, void*, BOOL, DWORD, void*, LPCSTR currentFolder,
                    STARTUPINFOA*, PROCESS_INFORMATION* started) {
  HostSettings& s = Settings();
  HostProgramStart start{application ? application : "", commandLine, currentFolder ? currentFolder : ""};
  s.programStarts.push_back(start);
  DWORD exitCode = 0;
  if (!s.programHandler || !s.programHandler(start, &exitCode)) return FALSE;
  intptr_t handle = static_cast<intptr_t>(s.programStarts.size()) * 2;  // even: never kSingleSearch
  s.exitCodes[handle] = exitCode;
  started->hProcess = reinterpret_cast<HANDLE>(handle);
  started->hThread = reinterpret_cast<HANDLE>(handle + 1);
  started->dwProcessId = started->dwThreadId = 0;
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD) {
  return Settings().exitCodes.count(reinterpret_cast<intptr_t>(object)) ? WAIT_OBJECT_0 : WAIT_FAILED;
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  auto found = Settings().exitCodes.find(reinterpret_cast<intptr_t>(process));
  if (found == Settings().exitCodes.end()) return FALSE;
  *exitCode = found->second;
  return TRUE;
}

BOOL CloseHandle(HANDLE) { return TRUE; }
DWORD ResumeThread(HANDLE) { return 1; }
void Sleep(DWORD milliseconds) { usleep(milliseconds * 1000); }

namespace {
UINT CopyFolderName(const std::string& folder, LPSTR buffer, UINT size) {
  if (folder.empty()) return 0;
  if (folder.size() + 1 > size) return static_cast<UINT>(folder.size() + 1);
  memcpy(buffer, folder.c_str(), folder.size() + 1);
  return static_cast<UINT>(folder.size());
}
}  // namespace

UINT GetSystemDirectoryA(LPSTR buffer, UINT size) { return CopyFolderName(Settings().systemFolder, buffer, size); }
UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) { return CopyFolderName(Settings().windowsFolder, buffer, size); }

// ---- strings -------------------------------------------------------------------

LPSTR CharNextA(LPCSTR p) {
  if (!*p) return const_cast<LPSTR>(p);
  if (IsLeadByte(static_cast<BYTE>(*p)) && p[1]) return const_cast<LPSTR>(p + 2);
  return const_cast<LPSTR>(p + 1);
}

DWORD CharUpperBuffA(LPSTR text, DWORD length) {
  for (DWORD i = 0; i < length; i++) {
    BYTE c = static_cast<BYTE>(text[i]);
    if (IsLeadByte(c) && i + 1 < length) {
      i++;  // a double-byte character has no case here
      continue;
    }
    bool latin1Lower = Settings().codePage == 1252 && c >= 0xE0 && c <= 0xFE && c != 0xF7;
    if ((c >= 'a' && c <= 'z') || latin1Lower) text[i] = static_cast<CHAR>(c - 0x20);
  }
  return length;
}

// OEM code page 437 to the ANSI code page (1252, or 932 where the host is
// switched to it), byte for byte as far as the ANSI code page has the glyph;
// anything else becomes '?', as Windows' best-fit conversion does.
BOOL OemToCharBuffA(LPCSTR src, LPSTR dst, DWORD length) {
  const char* ansi = Settings().codePage == 932 ? "CP932" : "CP1252";
  iconv_t converter = iconv_open(ansi, "CP437");
  for (DWORD i = 0; i < length; i++) {
    BYTE c = static_cast<BYTE>(src[i]);
    if (c < 0x80 || converter == reinterpret_cast<iconv_t>(-1)) {
      dst[i] = static_cast<CHAR>(c);
      continue;
    }
    char in[1] = {static_cast<char>(c)}, out[4];
    char* from = in;
    char* to = out;
    size_t fromLeft = 1, toLeft = sizeof out;
    bool single = iconv(converter, &from, &fromLeft, &to, &toLeft) != static_cast<size_t>(-1) &&
                  toLeft == sizeof out - 1;
    dst[i] = single ? out[0] : '?';
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
  }
  if (converter != reinterpret_cast<iconv_t>(-1)) iconv_close(converter);
  return TRUE;
}

LPSTR lstrcpyA(LPSTR dst, LPCSTR src) { return strcpy(dst, src); }
LPSTR lstrcatA(LPSTR dst, LPCSTR src) { return strcat(dst, src); }
int lstrlenA(LPCSTR text) { return text ? static_cast<int>(strlen(text)) : 0; }
int lstrcmpiA(LPCSTR a, LPCSTR b) { return strcasecmp(a, b); }
int lstrlenW(LPCWSTR text) { return text ? static_cast<int>(std::u16string(text).size()) : 0; }

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR wide, int units) {
  std::string in = length < 0 ? std::string(text) + '\0' : std::string(text, static_cast<size_t>(length));
  if (codePage == CP_ACP) in = ComponentToUtf8(in);
  bool ok;
  std::u16string out = Utf8ToUtf16(in, &ok);
  if (codePage != CP_ACP && !ok && (flags & MB_ERR_INVALID_CHARS)) return 0;
  if (units == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(units)) return 0;
  std::copy(out.begin(), out.end(), wide);
  return static_cast<int>(out.size());
}

int WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR wide, int units, LPSTR text, int bytes, LPCSTR, BOOL*) {
  if (codePage != CP_UTF8) return 0;
  std::u16string in = units < 0 ? std::u16string(wide) + u'\0' : std::u16string(wide, static_cast<size_t>(units));
  std::string out = Utf16ToUtf8(in);
  if (bytes == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(bytes)) return 0;
  memcpy(text, out.data(), out.size());
  return static_cast<int>(out.size());
}

// wsprintfA's conversions: %[-][0][width][l](d|i|u|x|X|s|c) and %%; "l" changes
// nothing, as long is 32 bits on Windows. Output stops at 1,024 bytes.
int wvsprintfA(LPSTR out, LPCSTR format, va_list args) {
  std::string result;
  for (LPCSTR f = format; *f; f++) {
    if (*f != '%') {
      result += *f;
      continue;
    }
    f++;
    bool left = false, zero = false;
    if (*f == '-') left = true, f++;
    if (*f == '0') zero = true, f++;
    int width = 0;
    while (*f >= '0' && *f <= '9') width = width * 10 + (*f++ - '0');
    if (*f == 'l') f++;
    std::string field;
    char digits[16];
    switch (*f) {
      case 'd':
      case 'i': snprintf(digits, sizeof digits, "%d", va_arg(args, int)); field = digits; break;
      case 'u': snprintf(digits, sizeof digits, "%u", va_arg(args, unsigned)); field = digits; break;
      case 'x': snprintf(digits, sizeof digits, "%x", va_arg(args, unsigned)); field = digits; break;
      case 'X': snprintf(digits, sizeof digits, "%X", va_arg(args, unsigned)); field = digits; break;
      case 'c': field = static_cast<char>(va_arg(args, int)); break;
      case 's': {
        const char* s = va_arg(args, const char*);
        field = s ? s : "(null)";
        break;
      }
      case '\0': f--; continue;
      default: field = *f;
    }
    if (static_cast<int>(field.size()) < width) {
      std::string pad(width - field.size(), zero && !left ? '0' : ' ');
      field = left ? field + pad : pad + field;
    }
    result += field;
  }
  if (result.size() > kWsprintfLimit - 1) result.resize(kWsprintfLimit - 1);
  memcpy(out, result.c_str(), result.size() + 1);
  return static_cast<int>(result.size());
}

int wsprintfA(LPSTR out, LPCSTR format, ...) {
  va_list args;
  va_start(args, format);
  int length = wvsprintfA(out, format, args);
  va_end(args);
  return length;
}

// ---- user interface --------------------------------------------------------------

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR title, UINT type) {
  HostSettings& s = Settings();
  HostMessageBox box{owner != nullptr, title ? title : "", text ? text : "", type, 0};
  if (s.handler)
    box.answer = s.handler(box);
  else if (s.nextAnswer < s.answers.size())
    box.answer = s.answers[s.nextAnswer++];
  else
    box.answer = FirstButton(type);
  if (s.recording) s.boxes.push_back(box);
  return box.answer;
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR title, UINT type) {
  return MessageBoxA(owner, WideToUtf8(text).c_str(), WideToUtf8(title).c_str(), type);
}

HCURSOR LoadCursorA(HINSTANCE, LPCSTR name) { return reinterpret_cast<HCURSOR>(const_cast<LPSTR>(name)); }
HCURSOR SetCursor(HCURSOR cursor) { return cursor; }
BOOL EndDialog(HWND, INT_PTR) { return TRUE; }

