// run_probe: the program a setup runs in the end-to-end tests. It writes its
// current folder and its command line into the report file named by its
// first argument and ends with the exit code given as its second.
//
// usage: run_probe REPORT EXIT_CODE [--hostile | --unix-link UNIX_FOLDER | --make-names |
//                                   --child-reads FILE CHILD_REPORT | --late-read FILE | --breakaway]
//                                  [ARGUMENT...]
//        run_probe /OPTION...    (an impostor: ends at once with 99)
//
// Report, one line each:
//   folder=<the current folder at start>
//   line=<the command line as it arrived>
// The report is written under a temporary name and then renamed, so that
// once it exists it is complete.
//
// --hostile behaves as a careless installer might, to show that the removal
// of a temporary setup's folder stays inside it: it leaves a read-only file
// and a nested folder in its current folder, writes beside-1.txt next to
// that folder (through ".."), then makes the parent its current folder and
// writes beside-2.txt there by a relative name.
//
// --unix-link UNIX_FOLDER makes a link "outside-link" in its current folder
// that leads to UNIX_FOLDER (outside it), as an installer that links a
// shared folder might; the removal must never enter it. Wine 8 answers
// CreateSymbolicLinkA with success but makes nothing, so the link is made
// as a Unix symbolic link by /bin/ln, which Wine starts as it would a
// Windows program and shows as a reparse point. Wine does not signal the
// end of a Unix program, so the probe waits for the link to appear.
//
// --make-names makes, through the wide API, names that a conversion to the
// ANSI code page would turn into paths leading out of its current folder,
// or could not express at all: "..∕victim.txt", a folder
// "..∕..∕..∕..∕victim_deep" holding x.txt (U+2215 DIVISION SLASH
// becomes '/' by best fit), and "日本語.txt" and "emoji-😀.txt"
// (these two may have been extracted already, and are written again).
//
// --child-reads FILE CHILD_REPORT starts a second run_probe in the same
// folder and ends at once, as a bootstrapper that hands over to msiexec
// does; the child (--late-read FILE) waits 3 s, then reads FILE by its
// relative name and writes its report only when that succeeded.
//
// --breakaway starts the system's cmd ("cmd /c exit 0") with
// CREATE_BREAKAWAY_FROM_JOB and ends with 72 when that is refused.
//
// Started with an option as its first argument ("cmd.exe /c exit 3"), the
// probe plays a program planted under a system program's name: it does
// nothing and ends with 99.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool WriteText(const char* path, const char* text) {
  FILE* out = fopen(path, "wb");
  if (!out) return false;
  bool written = fputs(text, out) >= 0;
  return fclose(out) == 0 && written;
}

bool ActHostile() {
  CreateDirectoryA("nested", nullptr);
  CreateDirectoryA("nested\\deeper", nullptr);
  bool ok = WriteText("nested\\deeper\\left.txt", "left behind\n") && WriteText("readonly.txt", "read-only\n") &&
            SetFileAttributesA("readonly.txt", FILE_ATTRIBUTE_READONLY) &&
            WriteText("..\\beside-1.txt", "beside the folder\n");
  return ok && SetCurrentDirectoryA("..") && WriteText("beside-2.txt", "beside the folder\n");
}

bool MakeUnixLink(const char* target) {
  static const char kLinkName[] = "outside-link";
  char line[MAX_PATH + 64];
  snprintf(line, sizeof line, "/bin/ln -s %s %s", target, kLinkName);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started;
  if (!CreateProcessA("Z:\\bin\\ln", line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
    return false;
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  for (int waited_ms = 0; waited_ms < 5000; waited_ms += 50) {
    if (GetFileAttributesA(kLinkName) != INVALID_FILE_ATTRIBUTES) return true;
    Sleep(50);
  }
  return false;
}

bool WriteWide(const wchar_t* path, const char* text, DWORD creation = CREATE_NEW) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(file, text, static_cast<DWORD>(strlen(text)), &written, nullptr) != 0;
  return CloseHandle(file) && ok;
}

bool MakeNames() {
  return WriteWide(L"..\u2215victim.txt", "the setup's own\n") &&
         CreateDirectoryW(L"..\u2215..\u2215..\u2215..\u2215victim_deep", nullptr) &&
         WriteWide(L"..\u2215..\u2215..\u2215..\u2215victim_deep\\x.txt", "the setup's own\n") &&
         WriteWide(L"\u65e5\u672c\u8a9e.txt", "the setup's own\n", CREATE_ALWAYS) &&
         WriteWide(L"emoji-\U0001F600.txt", "the setup's own\n", CREATE_ALWAYS);
}

bool StartLateReader(const char* file, const char* childReport) {
  char self[MAX_PATH + 1];
  DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
  if (length == 0 || length >= sizeof self) return false;
  char line[3 * MAX_PATH + 64];
  snprintf(line, sizeof line, "run_probe.exe \"%s\" 0 --late-read \"%s\"", childReport, file);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started;
  if (!CreateProcessA(self, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) return false;
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return true;
}

// Starts the system's cmd outside the job it runs in, in the system folder
// (a program that lives and works elsewhere, as an installer may start the
// application it installed).
bool StartBreakingAway() {
  char system[MAX_PATH + 1], cmd[MAX_PATH + 16];
  UINT length = GetSystemDirectoryA(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  snprintf(cmd, sizeof cmd, "%s\\cmd.exe", system);
  char line[] = "cmd /c exit 0";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started;
  if (!CreateProcessA(cmd, line, nullptr, nullptr, FALSE, CREATE_BREAKAWAY_FROM_JOB, nullptr, system, &startup,
                      &started))
    return false;
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return true;
}

bool ReadLate(const char* file) {
  Sleep(3000);
  FILE* in = fopen(file, "rb");
  if (!in) return false;
  fclose(in);
  return true;
}

bool WriteReport(const char* report, const char* folder) {
  char partial[MAX_PATH + 16];
  snprintf(partial, sizeof partial, "%s.part", report);
  FILE* out = fopen(partial, "wb");
  if (!out) return false;
  bool written = fprintf(out, "folder=%s\nline=%s\n", folder, GetCommandLineA()) > 0;
  if (fclose(out) != 0 || !written) return false;
  return MoveFileExA(partial, report, MOVEFILE_REPLACE_EXISTING) != 0;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  if (__argc > 1 && __argv[1][0] == '/') return 99;  // an impostor
  if (__argc < 3) return 64;
  char folder[MAX_PATH + 1];
  DWORD length = GetCurrentDirectoryA(sizeof folder, folder);
  if (length == 0 || length >= sizeof folder) return 65;
  if (__argc > 3 && !strcmp(__argv[3], "--hostile") && !ActHostile()) return 66;
  if (__argc > 4 && !strcmp(__argv[3], "--unix-link") && !MakeUnixLink(__argv[4])) return 68;
  if (__argc > 3 && !strcmp(__argv[3], "--make-names") && !MakeNames()) return 70;
  if (__argc > 5 && !strcmp(__argv[3], "--child-reads") && !StartLateReader(__argv[4], __argv[5])) return 71;
  if (__argc > 4 && !strcmp(__argv[3], "--late-read") && !ReadLate(__argv[4])) return 69;
  if (__argc > 3 && !strcmp(__argv[3], "--breakaway") && !StartBreakingAway()) return 72;
  if (!WriteReport(__argv[1], folder)) return 67;
  return static_cast<int>(strtoul(__argv[2], nullptr, 0));
}
