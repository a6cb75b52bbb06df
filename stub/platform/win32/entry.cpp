// The stub's entry point. The C runtime's start-up code is not linked (it
// would add size and nothing the stub uses), so this is the image's entry:
// it finds the command-line tail, runs the program and ends the process
// with the exit code the program reports.
#include "platform/platform.h"
#include "startup/command_line.h"
#include "startup/start_sequence.h"

// Aligned to 16 bytes, so that padding precedes it wherever the linker
// places it: the integrity tests point the image's entry at that padding
// (which runs on into this function) to show that the stub notices a
// changed entry point. x86's could skip its frame push instead; x64 cannot.
extern "C" __attribute__((aligned(16))) void WINAPI DravikEntry() {
  LPSTR tail = CommandTail(GetCommandLineA());
  ExitProcess(StartSelfExtractor(GetModuleHandleA(nullptr), tail));
}
