// SfxState: the stub's one record of process-wide working state.
//
// Each folder owns the fields it writes (noted beside them); the others only
// read them. Buffers are allocated once at start-up with the sizes below, so
// nothing is allocated per entry or per block.
#pragma once

#include "base/zip_records.h"
#include "platform/platform.h"

#include <cstdint>

struct SfxConfigRecord;

// Text and block sizes, in bytes, terminators included where texts are held.
constexpr unsigned kPathBufferSize = MAX_PATH + 1;    // 260 characters and the NUL
constexpr unsigned kModuleNameBufferSize = 512;       // scratch copy used to find the folder
constexpr unsigned kCaptionBufferSize = 65;
constexpr unsigned kInfoBufferSize = 512;
// Long paths. A UTF-8 entry's files and folders are made through the wide
// API in the long form ("\\?\C:\..." or "\\?\UNC\server\share\..."),
// which Windows takes up to 32,767 UTF-16 units whatever its registry says;
// an ANSI entry's path keeps MAX_PATH, as the ANSI API does.
constexpr unsigned kLongPathLimit = 32767;       // UTF-16 units of a path in the long form
constexpr unsigned kLongPrefixUnits = 8;         // the longest prefix, "\\?\UNC\"
// The longest path text (the destination folder, an entry's output path)
// before its prefix, in UTF-16 units (bytes for ANSI text).
constexpr unsigned kLongPathText = kLongPathLimit - kLongPrefixUnits;
constexpr unsigned kFolderBufferSize = kLongPathText + 1;  // TargetFolder, with its NUL
// The wide path buffers: a path in the long form and its NUL, with room to
// put the prefix in front of what GetFullPathNameW wrote (output_paths.cpp).
constexpr unsigned kWidePathBufferSize = kLongPathLimit + 1 + kLongPrefixUnits;
// An entry's path texts: a path of at most kLongPathText UTF-16 units takes
// at most 3 bytes per unit in UTF-8 (a surrogate pair, two units, takes 4),
// so this holds the longest path the length checks let through for a UTF-8
// name, with a separator and the NUL, and any stored name (65,535 bytes at
// most); an ANSI path needs far less. These buffers live in Sfx (.bss):
// their pages cost memory only once a long path has touched them.
constexpr unsigned kUtf8BytesPerUnit = 3;
constexpr unsigned kEntryTextSize = kUtf8BytesPerUnit * kLongPathText + 2;
// A path as boxes and the status line show it: at most this many bytes,
// longer ones shortened in the middle (ShownPath, util/path_text.h).
constexpr unsigned kShownPathSize = 200;
// Room for "Unzipping <file name of EntryPath>", in bytes or wide characters.
constexpr unsigned kUnzippingTextSize = kShownPathSize + 16;
// wsprintfA's own limit: room for a message naming the longest entry path.
constexpr unsigned kMessageBufferSize = 1024;
constexpr unsigned kStartupPromptSize = 514;
constexpr unsigned kRunCommandBufferSize = 512;       // the ConfigBlock's sixth text
constexpr unsigned kSlideWindowAlloc = 32776;         // 32 KiB window in use
// Input is read and output written 64 KiB at a time: every read and write
// is a system call (a server round trip under Wine, a pass through the file
// system's filters on Windows), so few large ones cost far less than many
// small ones. The user's messages are still looked at after each block.
constexpr unsigned kIoBlockAlloc = 65556;             // 65,536 bytes in use
constexpr unsigned kIoChunkSize = 65536;
constexpr unsigned kSignatureFieldSize = 5;           // four signature bytes and a NUL
// The messages are looked at after every block written and after every
// this many bytes of entry data read, so that a stream that reads much and
// writes nothing (a run of empty deflate blocks) still answers an abort.
constexpr DWORD kPumpInputInterval = 0x10000;

// Resume codes of a RecoveryPoint: 0 is the first return of setjmp.
constexpr int kResumeCancelled = 1;  // Cancel at the overwrite question
constexpr int kResumeAbandoned = 2;  // every error, silent abort and confirmed abort

// Process exit codes. The stub reports how a run ended, so that a script
// running it unattended can tell a failure from a success.
constexpr UINT kExitSuccess = 0;     // normal end: dialog closed, "-info"
constexpr UINT kExitCancelled = 1;   // the user declined or cancelled
constexpr UINT kExitFailure = 2;     // an error box ended the program or the run

// How much of the program a run shows (the /S and /passive switches): the
// dialog and every box; the dialog's meter only; no window at all. The last
// two ask no questions: each takes its answer (ShowMessage).
constexpr DWORD kShowAll = 0;
constexpr DWORD kShowProgress = 1;
constexpr DWORD kShowNothing = 2;

struct SfxState {
  // startup/
  HINSTANCE InstanceHandle;
  HCURSOR BusyCursor;
  HCURSOR NormalCursor;
  HMODULE ShellModule;
  FARPROC ShBrowseForFolder;
  FARPROC ShGetMalloc;
  FARPROC ShGetPathFromIdList;
  LPSTR CustomCaption;         // 65 bytes, global heap
  LPSTR InfoText;              // 512 bytes, global heap
  LPSTR MessageBuffer;         // 500 bytes, global heap; scratch for formatted messages
  CHAR ModulePath[kPathBufferSize];
  DWORD PlatformVersion;
  jmp_buf StartupRecovery;     // the start-up RecoveryPoint
  jmp_buf RunRecovery;         // the extraction run's RecoveryPoint
  jmp_buf* ActiveRecovery;     // null before the start-up point is installed
  UINT ExitCode;               // kExit*: set by whatever ends the program or a run
  DWORD OverwriteWithoutPrompt;
  DWORD EntryEncrypted;
  DWORD Unattended;
  // The command line's switches (startup/command_line.h), pointing into the tail.
  DWORD Quiet;                 // kShowAll, kShowProgress or kShowNothing
  DWORD KeepExisting;          // the builder's --keep-existing: a run that asks nothing keeps files
  DWORD ExtractOnly;           // /extract: the files only, no program, nothing removed
  DWORD ShowSwitches;          // /?: the box listing the switches
  LPCSTR SwitchFolder;         // /D= or /extract= folder, up to SwitchFolderEnd; null: none
  LPCSTR SwitchFolderEnd;
  LPCSTR LogName;              // /log file name, up to LogNameEnd; null: no log
  LPCSTR LogNameEnd;
  LPCSTR ProgramArguments;     // what follows a lone " -- ", handed to a setup's program; null: none
  LPCSTR BadSwitch;            // the first word of a switch line not understood; null: none
  HFILE LogFile;               // the open log, appended to; 0: none
  WCHAR LogWide[kWidePathBufferSize];  // a log line on its way to UTF-8
  CHAR LogText[kEntryTextSize];        // a log line in UTF-8

  // container/
  const SfxConfigRecord* Config;  // the record inside our own image
  CHAR LocalHeaderSig[kSignatureFieldSize];
  CHAR CentralHeaderSig[kSignatureFieldSize];
  CHAR EndOfCentralSig[kSignatureFieldSize];
  CHAR DigitalSignatureSig[kSignatureFieldSize];
  CHAR SpanMarkerSig[kSignatureFieldSize];
  CHAR SpanningSig[kSignatureFieldSize];
  CHAR Zip64EndSig[kSignatureFieldSize];
  CHAR Zip64LocatorSig[kSignatureFieldSize];
  CHAR TargetFolder[kFolderBufferSize];  // the destination, ANSI; long only for UTF-8 entries
  LPSTR StartupPrompt;         // 514 bytes from the global heap, or null
  CHAR RunCommand[kRunCommandBufferSize];  // the program to run after extracting; empty: none
  LPSTR MessageTable;

  // container/ (the file, its volumes, the read-ahead) and archive/ (input).
  // Positions are in the archive's stream (container/archive_file.h): from
  // the start of a volume set's first volume, else of ArchiveFile.
  HFILE ArchiveFile;           // 0 when none is open
  uint64_t ArchivePosition;    // where the next read starts
  uint64_t FilePosition;       // where ArchiveFile's pointer stands; all ones when not known
  BYTE* ReadAhead;             // kIoBlockAlloc bytes, local heap: read ahead of ArchivePosition
  uint64_t ReadAheadAt;        // the position of ReadAhead's first byte
  UINT ReadAheadLength;        // bytes in ReadAhead
  uint64_t VolumeStart;        // volume set: the position of ArchiveFile's first byte (else 0)
  uint64_t VolumeEnd;          // volume set: the position after its last byte
  WORD CurrentDisk;            // the disk in the drive of a spanned set; the volume open of a volume set
  DWORD SpannedSet;
  DWORD ExeOnFirstDisk;
  DWORD VolumeSet;             // the archive runs on in volume files beside the program
  BYTE* SlideWindow;           // 32,776 bytes, local heap
  BYTE* InputBuffer;           // kIoBlockAlloc bytes, local heap
  BYTE* InputCursor;
  LONG InputAvailable;         // bytes of the chunk left after the one handed out last
  UINT InputOverrun;           // bytes asked for after the input was exhausted
  DWORD InputSincePump;        // entry data read since the messages were last looked at

  // archive/ (the deflate decoder)
  uintptr_t BitBuffer;         // input bits not yet consumed, next bit lowest; a machine
                               // word: 32 bits in the stub, 64 on a 64-bit host
  WORD BitCount;               // valid bits in BitBuffer
  WORD WindowPos;              // where the next output byte goes in SlideWindow
  WORD InputByte;              // where NextInputByte delivers each byte
  DWORD MemoryMode;            // decoding memory to memory: no file, CRC or progress
  BYTE* MemoryLimit;           // end of the memory-mode target

  // archive/ (the record walker)
  LocalFileHeader LocalHeader;      // the current entry's local header
  uint64_t EntryDataLeft;           // its data not yet read or skipped (from the header or its
                                    // ZIP64 block), counted down while it is read or skipped
  uint64_t EntrySize;               // its uncompressed size, likewise
  DWORD EntryZip64;                 // its local header has a ZIP64 block: the data descriptor's
                                    // sizes are 8 bytes each
  CHAR EntryName[kEntryTextSize];   // the entry's stored name, then its output path
  CHAR EntryPath[kEntryTextSize];   // the name messages use for the entry
  DWORD EntryUtf8;                  // the entry's name is UTF-8 (flag bit 11), and so is every
                                    // path text and message about it; 0 outside a run
  DWORD EntryHasDescriptor;

  // archive/ (decryption)
  LPSTR Password;              // the password last entered, or null; never empty
  uint32_t Key0, Key1, Key2;

  // output/
  HFILE OutputFile;            // 0 when none is open
  BYTE* OutputBlock;           // kIoBlockAlloc bytes, local heap
  BYTE* BlockCursor;           // where the next output byte goes
  UINT BlockFill;              // bytes in the current output block
  CHAR KnownFolders[kEntryTextSize];   // folders of the last entry, known to exist in this run
  DWORD KnownFoldersUtf8;              // KnownFolders is UTF-8 text (its entry's was)
  CHAR TempFolder[kPathBufferSize];    // the fresh folder of a temporary setup; empty: none made
  CHAR PathWork[kEntryTextSize + 1];   // scratch: a path being joined, folded or expanded
  WCHAR WideWork[kWidePathBufferSize];  // scratch: a path text as wide characters
  WCHAR WidePath[kWidePathBufferSize];  // the long form handed to the wide API
  CHAR ShownPath[kShownPathSize];      // a path shortened for a box or the status line

  // ui/
  HWND MainWindow;             // owner of every message box once the dialog exists
  HWND StatusLine;             // the dialog's controls the run updates, looked up once:
  HWND MeterWindow;            // each lookup is a server round trip under Wine
  CHAR PaintedMeterText[kUnzippingTextSize];  // the text of the meter's last paint
  DWORD ExtractionActive;
  DWORD LastPumpTick;          // GetTickCount when the message pump last looked at the queue
  DWORD MeterShown;
  uint64_t BytesWritten;       // bytes flushed in full blocks during the run
  uint64_t LastMeterUpdate;    // BytesWritten when the meter last moved
  DWORD FilesUnzipped;
  DWORD ProgramDue;            // a setup's extraction succeeded: its program runs next

  // util/
  uint32_t RunningCrc;
  uint32_t CrcTable[256];
  uint32_t CrcSliceTables[3][256];  // the table advanced by 1, 2 and 3 more bytes
  DWORD CrcFolding;                 // the processor can fold the CRC by carry-less multiplication
};

// The one instance. Zero-initialised, as every field's initial value is 0.
extern SfxState Sfx;

// Whether an unattended run keeps its windows hidden: all but a passive one,
// which shows the dialog and its meter.
inline bool RunsHidden() { return Sfx.Unattended && Sfx.Quiet != kShowProgress; }
