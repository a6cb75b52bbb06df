// A setup's program: the ConfigBlock's run command, started once the
// extraction has succeeded, in the extraction folder, and waited for; its
// exit code becomes the self-extractor's.
#pragma once

#include "platform/platform.h"

// Writes RunCommand into `line` (room for size bytes) with each "{folder}"
// replaced by TargetFolder, and the command line's arguments after " -- "
// (ProgramArguments) after a blank; false when the result does not fit, or when
// TargetFolder is longer than MAX_PATH, in which no program can run.
bool FormRunCommandLine(LPSTR line, UINT size);

// The program that `line` names (its first word, or the quoted text at its
// start) copied into `program` (a kPathBufferSize buffer, cut to a path's
// length).
void ProgramNamed(LPCSTR line, LPSTR program);

// A kernel32 call that older Windows versions lack, looked up by name (so
// that the stub still loads there), as a type that any call's own type is
// cast from; null when this Windows has none.
typedef void (*AnyCall)();
AnyCall KernelCall(LPCSTR name);

// Writes `program` joined to `folder` (as it is when folder is empty) into
// `path` (a kPathBufferSize buffer), with ".exe" added when the name has no
// extension, as Windows adds it; true when that is a file.
bool FindProgramIn(LPCSTR folder, LPCSTR program, LPSTR path);

// The file the run command's program names, into `path`: a full path as it
// is; a relative path in TargetFolder only; a bare name in TargetFolder,
// then in the system folder, then in the Windows folder. Never in the
// self-extractor's own folder, the current folder or PATH, where anybody
// may have put a file of that name. False when none of them has it.
bool FindProgram(LPCSTR program, LPSTR path);

// Starts the run command's program (FindProgram) with TargetFolder as its
// current folder, waits for it to end (and, in a temporary setup, whose
// folder is removed next, for every process it started) and sets ExitCode
// to its exit code. When it cannot be started:
// FatalError naming the program (exit code 2).
void RunSetupProgram();
