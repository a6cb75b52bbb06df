// A setup's program (see setup_program.h).
//
// Windows looks a program named without a path up in the starting
// program's own folder and the current folder before the system folders:
// a cmd.exe planted beside a downloaded setup.exe would run instead of the
// system's, with the setup's rights. So the program is looked up here and
// CreateProcessA always gets the file found as its application name: a
// relative name in the extraction folder, where the setup's files are; a
// bare name there, then in the system folder and the Windows folder.
// Neither our own folder, nor the current one, nor PATH is searched. The
// command line is handed over exactly as the publisher wrote it.
//
// A temporary setup's program runs in a job object of its own, so that
// every process it starts is counted: an installer that starts msiexec and
// ends at once must not have its folder removed under its child. A setup
// into a folder that stays removes nothing, and does not wait for a program
// the installer leaves running (the installed application, say). Windows
// before 2000 has no jobs (the calls are looked up, so that the stub still
// loads there), and Windows 7 refuses a second job to a process already in
// one; then only the program itself is waited for.
//
// The main dialog has ended before the program starts, so no window of ours
// waits unanswered while it runs.
#include "startup/setup_program.h"

#include "base/recovery.h"
#include "base/sfx_state.h"
#include "container/message_table.h"
#include "container/sfx_config.h"
#include "output/output_paths.h"
#include "util/path_text.h"

static const char kExeExtension[] = ".exe";
constexpr UINT kExeExtensionLength = 4;
static const char kKernelLibrary[] = "kernel32.dll";
constexpr DWORD kJobPollMs = 100;  // how often the job's process count is read once the program has ended

// The folder as "{folder}" gives it: without a trailing separator, since a
// program's own command-line parser takes the \" of a quoted "C:\Out\" for a
// quote inside the argument and runs on into the next one; a drive's root,
// whose separator is part of it, as "C:\.".
static void FolderForCommandLine(LPSTR folder) {
  lstrcpyA(folder, Sfx.TargetFolder);
  while (StripTrailingSeparator(folder)) {
  }
  LPSTR last = LastChar(folder);
  if (last && IsPathSeparator(static_cast<BYTE>(*last)) && !IsMultiByteChar(last)) lstrcatA(folder, ".");
}

// A program cannot run in a folder longer than MAX_PATH: Windows takes no
// longer current folder (CreateProcess fails), so such a setup's program
// counts as not startable, and the folder is never copied into the path
// buffers below.
static bool FolderFitsProgram() { return lstrlenA(Sfx.TargetFolder) <= MAX_PATH; }

// Appends a blank and the command line's arguments after " -- ", as typed,
// to `line` (length bytes, room for size); false when they do not fit.
static bool AppendProgramArguments(LPSTR line, UINT length, UINT size) {
  if (!Sfx.ProgramArguments || !*Sfx.ProgramArguments) return true;
  UINT count = lstrlenA(Sfx.ProgramArguments);
  if (length + 1 + count >= size) return false;
  line[length] = ' ';
  CopyBytes(line + length + 1, Sfx.ProgramArguments, count + 1);
  return true;
}

bool FormRunCommandLine(LPSTR line, UINT size) {
  if (!FolderFitsProgram()) return false;
  CHAR folder[kPathBufferSize + 1];
  FolderForCommandLine(folder);
  UINT folderLength = lstrlenA(folder);
  UINT length = 0;
  for (LPCSTR p = Sfx.RunCommand; *p;) {
    bool placeholder = !BytesDiffer(p, kFolderPlaceholder, kFolderPlaceholderLength);
    LPCSTR from = placeholder ? folder : p;
    UINT count = placeholder ? folderLength : static_cast<UINT>(CharNextA(p) - p);
    if (length + count >= size) return false;
    CopyBytes(line + length, from, count);
    length += count;
    p += placeholder ? kFolderPlaceholderLength : count;
  }
  line[length] = '\0';
  return AppendProgramArguments(line, length, size);
}

void ProgramNamed(LPCSTR line, LPSTR program) {
  while (*line == ' ') line++;
  LPCSTR start = line;
  LPCSTR end;
  if (*line == '"') {
    start = line + 1;
    end = FindChar(start, '"');
  } else {
    end = FindChar(line, ' ');
  }
  UINT length = static_cast<UINT>(end - start);
  if (length > MAX_PATH) length = MAX_PATH;
  CopyBytes(program, start, length);
  program[length] = '\0';
}

bool FindProgramIn(LPCSTR folder, LPCSTR program, LPSTR path) {
  UINT folderLength = lstrlenA(folder);
  if (folderLength + 1 + lstrlenA(program) + kExeExtensionLength > MAX_PATH) return false;
  lstrcpyA(path, folder);
  if (folderLength) EnsureTrailingSeparator(path);
  lstrcatA(path, program);
  if (!*FindChar(FileNamePart(path), '.')) lstrcatA(path, kExeExtension);  // as Windows adds it
  DWORD isFolder = 0;
  return PathExists(path, &isFolder) == 0 && !isFolder;
}

// Looks `program` up in the folder a query names (GetSystemDirectoryA,
// GetWindowsDirectoryA); false when the query fails or its folder does not
// fit a path.
static bool FindProgramInSystemFolder(UINT(WINAPI* query)(LPSTR, UINT), LPCSTR program, LPSTR path) {
  CHAR folder[kPathBufferSize];
  UINT length = query(folder, sizeof folder);
  return length && length < sizeof folder && FindProgramIn(folder, program, path);
}

// Whether the extraction folder is the folder the self-extractor was started
// from (a builder's "."), which may hold anything downloaded beside it.
static bool ExtractsBesideItself() {
  if (!FolderFitsProgram()) return false;
  CHAR own[kPathBufferSize];
  CHAR target[kPathBufferSize];
  lstrcpyA(own, Sfx.ModulePath);
  *FileNamePart(own) = '\0';
  lstrcpyA(target, Sfx.TargetFolder);
  StripTrailingSeparator(own);
  StripTrailingSeparator(target);
  return lstrcmpiA(own, target) == 0;
}

bool FindProgram(LPCSTR program, LPSTR path) {
  if (!IsRelativePath(program)) return FindProgramIn("", program, path);
  if (FileNamePart(program) != program) return FindProgramIn(Sfx.TargetFolder, program, path);  // a relative path
  // A bare name: the setup's own file, else a system program. Extracting
  // beside itself, the system's programs come first, so that a cmd.exe
  // downloaded into that folder is never taken for the system's.
  bool beside = ExtractsBesideItself();
  return (!beside && FindProgramIn(Sfx.TargetFolder, program, path)) ||
         FindProgramInSystemFolder(GetSystemDirectoryA, program, path) ||
         FindProgramInSystemFolder(GetWindowsDirectoryA, program, path) ||
         (beside && FindProgramIn(Sfx.TargetFolder, program, path));
}

[[noreturn]] static void CannotStart(LPCSTR program) {
  wsprintfA(Sfx.MessageBuffer, MsgText(MsgCannotStartProgram), program);
  FatalError(Sfx.MessageBuffer);  // missing, not a program, or its command line too long
}

// The job calls, from kernel32 when it has them.
typedef HANDLE(WINAPI* CreateJobCall)(LPSECURITY_ATTRIBUTES, LPCSTR);
typedef BOOL(WINAPI* AssignJobCall)(HANDLE, HANDLE);
typedef BOOL(WINAPI* QueryJobCall)(HANDLE, JOBOBJECTINFOCLASS, LPVOID, DWORD, LPDWORD);
typedef BOOL(WINAPI* SetJobCall)(HANDLE, JOBOBJECTINFOCLASS, LPVOID, DWORD);

AnyCall KernelCall(LPCSTR name) {
  return reinterpret_cast<AnyCall>(GetProcAddress(GetModuleHandleA(kKernelLibrary), name));
}

// Lets a process of the job start one outside it when it asks to
// (CREATE_BREAKAWAY_FROM_JOB, as some installers start the application they
// installed): without this, that CreateProcess fails. A process that does
// not ask stays in the job and is waited for.
// The extended class is set, which Windows and Wine both take (Wine 8 refuses
// the basic one).
static void AllowBreakaway(HANDLE job) {
  auto setJob = reinterpret_cast<SetJobCall>(KernelCall("SetInformationJobObject"));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
  FillBytes(&limits, 0, sizeof limits);
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
  if (setJob) setJob(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
}

// A new job holding the started (still suspended) process, or null when
// the system has no jobs or will not put the process in one.
static HANDLE PutInJob(HANDLE process) {
  auto createJob = reinterpret_cast<CreateJobCall>(KernelCall("CreateJobObjectA"));
  auto assignJob = reinterpret_cast<AssignJobCall>(KernelCall("AssignProcessToJobObject"));
  HANDLE job = createJob && assignJob ? createJob(nullptr, nullptr) : nullptr;
  if (job) AllowBreakaway(job);
  if (job && !assignJob(job, process)) {
    CloseHandle(job);
    job = nullptr;
  }
  return job;
}

// Waits until no process of the job is left: the program's children, and
// theirs. Stops waiting should the count become unreadable.
static void WaitUntilJobEmpty(HANDLE job) {
  auto queryJob = reinterpret_cast<QueryJobCall>(KernelCall("QueryInformationJobObject"));
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION counts;
  while (queryJob && queryJob(job, JobObjectBasicAccountingInformation, &counts, sizeof counts, nullptr) &&
         counts.ActiveProcesses)
    Sleep(kJobPollMs);
}

void RunSetupProgram() {
  CHAR line[kRunCommandLineLimit + 1];
  CHAR program[kPathBufferSize];
  CHAR programPath[kPathBufferSize];
  Sfx.EntryUtf8 = 0;  // the paths here are ANSI, whatever the last entry's name was
  bool formed = FormRunCommandLine(line, sizeof line);
  ProgramNamed(formed ? line : Sfx.RunCommand, program);
  if (!formed || !FindProgram(program, programPath)) CannotStart(program);
  STARTUPINFOA startup;
  FillBytes(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started;
  if (!CreateProcessA(programPath, line, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, Sfx.TargetFolder,
                      &startup, &started))
    CannotStart(program);
  HANDLE job = Sfx.TempFolder[0] ? PutInJob(started.hProcess) : nullptr;
  ResumeThread(started.hThread);
  CloseHandle(started.hThread);
  DWORD exitCode = kExitFailure;  // should the wait or the query fail, the outcome is unknown
  if (WaitForSingleObject(started.hProcess, INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(started.hProcess, &exitCode))
    exitCode = kExitFailure;
  CloseHandle(started.hProcess);
  if (job) {
    WaitUntilJobEmpty(job);
    CloseHandle(job);
  }
  Sfx.ExitCode = exitCode;
}
