// The command-line tail, "-info", the unattended-mode words and the
// switches; the answers of a run that asks nothing; the log.
#include "base/recovery.h"
#include "base/run_log.h"
#include "base/sfx_state.h"
#include "container/sfx_config.h"
#include "platform/host/host_control.h"
#include "startup/command_line.h"
#include "stub_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(CommandTail, FollowsTheProgramName) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"prog.exe", ""},
      {"prog.exe /auto c:\\out", "/auto c:\\out"},
      {"\"C:\\My Files\\prog.exe\" -info", " -info"},
      {"\"C:\\My Files\\prog.exe\"", ""},
      {"\"C:\\unclosed quote", ""},
  };
  for (const auto& [line, tail] : cases) {
    std::string copy = line;
    EXPECT_STREQ(CommandTail(copy.data()), tail) << line;
  }
}

// "-info" counts as a word of its own, anywhere in the line, in exact case;
// inside a folder name it is part of that name.
TEST(CommandTail, InfoIsAWordInExactCase) {
  const std::pair<const char*, bool> cases[] = {
      {" -info", true},
      {"-info", true},
      {" /S -info", true},
      {" -info /auto c:\\out", true},
      {" /auto c:\\my files -info", true},
      {" /auto c:\\my-information", false},
      {" /auto C:\\Tools\\go-infozip", false},
      {" /auto c:\\x-info", false},
      {" -infos", false},
      {" -INFO", false},
      {" -inf", false},
      {"", false},
  };
  for (const auto& [tail, asks] : cases) EXPECT_EQ(TailAsksForInfo(tail), asks) << tail;
}

// One line of the grammar: the tail, the state before, and what it leaves.
struct LineCase {
  const char* tail;
  DWORD unattendedBefore = 0;
  DWORD unattendedAfter = 0;
  const char* folder = "DEFAULT";  // TargetFolder after; the builder's default is "DEFAULT"
  DWORD quiet = kShowAll;
  bool extractOnly = false;        // and the run command is dropped
  bool help = false;
  const char* log = nullptr;       // the log file named
  const char* arguments = nullptr; // handed to the program after " -- "
  const char* refused = nullptr;   // the word the refusal box names
};

const char kRunCommand[] = "setup.exe {folder}";

std::string Between(LPCSTR start, LPCSTR end) { return start ? std::string(start, end) : std::string("(none)"); }

// Reads and applies `tail` as start-up does; false when that ended in an
// error box.
bool AppliedWithoutError(std::string& tail) {
  if (RecoveryPoint(Sfx.StartupRecovery)) return false;
  ReadSwitches(tail.data());
  ParseCommandLine(tail.data());
  return true;
}

// The whole grammar: the unattended-mode words as they always were (first
// option word, matched by its start, the rest of the line the folder), and
// the switches (whole words in any case and order, the folder to the end of
// the line or a lone " -- ").
TEST(ParseCommandLine, ReadsBothGrammars) {
  const LineCase cases[] = {
      // The unattended-mode words.
      {.tail = "/auto", .unattendedAfter = 1},
      {.tail = "-Auto", .unattendedAfter = 1},
      {.tail = "/AUTO", .unattendedAfter = 1},
      {.tail = "/noauto", .unattendedBefore = 1, .unattendedAfter = 0},
      {.tail = "-NoAuto c:\\x", .unattendedBefore = 1, .unattendedAfter = 0},
      {.tail = "/auto c:\\out", .unattendedAfter = 1, .folder = "c:\\out"},
      {.tail = "/auto   c:\\out", .unattendedAfter = 1, .folder = "c:\\out"},
      {.tail = "/auto \"c:\\my files\" -x", .unattendedAfter = 1, .folder = "c:\\my files"},
      {.tail = "/auto c:\\my files -x", .unattendedAfter = 1, .folder = "c:\\my files -x"},
      {.tail = "/autoc:\\out", .unattendedAfter = 1, .folder = "C:\\OUT"},
      {.tail = "/automatic", .unattendedAfter = 1, .folder = "MATIC"},
      {.tail = "/auto \"c:\\unclosed", .unattendedAfter = 1, .folder = "c:\\unclosed"},
      {.tail = "/auto c:\\out  ", .unattendedAfter = 1, .folder = "c:\\out"},             // trailing blanks name no folder
      {.tail = "/auto \"c:\\my out \" -x", .unattendedAfter = 1, .folder = "c:\\my out"},  // inside the quotes too
      {.tail = "/auto ..\\out", .unattendedAfter = 1, .folder = "..\\out"},  // relative: anchored later, at resolution
      {.tail = "/auto \"\"", .unattendedAfter = 1, .folder = ""},            // the default folder
      {.tail = "/auto C:\\dp\\my-information", .unattendedAfter = 1, .folder = "C:\\dp\\my-information"},
      {.tail = "/auto c:\\x -- a", .unattendedAfter = 1, .folder = "c:\\x -- a"},  // the rest of the line, as ever
      {.tail = "/auto /S", .unattendedAfter = 1, .folder = "/S"},
      {.tail = "/au"},
      {.tail = "/x", .unattendedBefore = 1, .unattendedAfter = 1},
      {.tail = "/help"},
      {.tail = "c:\\my-dir /auto"},
      {.tail = "", .unattendedBefore = 1, .unattendedAfter = 1},
      {.tail = "no option here"},
      // Lines whose first word is no switch are ignored as before.
      {.tail = "c:\\my-dir /S"},
      {.tail = "/silently"},
      {.tail = "/Sx /D=c:\\x"},
      // The switches.
      {.tail = "/S", .unattendedAfter = 1, .quiet = kShowNothing},
      {.tail = " /silent", .unattendedAfter = 1, .quiet = kShowNothing},
      {.tail = "/QUIET", .unattendedAfter = 1, .quiet = kShowNothing},
      {.tail = "-q", .unattendedAfter = 1, .quiet = kShowNothing},
      {.tail = "/passive", .unattendedAfter = 1, .quiet = kShowProgress},
      {.tail = "-QB", .unattendedAfter = 1, .quiet = kShowProgress},
      {.tail = "/passive /S", .unattendedAfter = 1, .quiet = kShowNothing},  // silent wins
      {.tail = "/S  /passive", .unattendedAfter = 1, .quiet = kShowNothing},
      {.tail = "/S /D=C:\\dp\\s", .unattendedAfter = 1, .folder = "C:\\dp\\s", .quiet = kShowNothing},
      {.tail = "/d=C:\\Program Files\\My App", .folder = "C:\\Program Files\\My App"},  // not unattended by itself
      {.tail = "/D=\"C:\\My Files\"", .folder = "C:\\My Files"},
      {.tail = "/D=%ProgramFiles%\\Foo ", .folder = "%ProgramFiles%\\Foo"},  // expanded when resolved
      {.tail = "/S /D=C:\\x -- a \"b c\" /q", .unattendedAfter = 1, .folder = "C:\\x", .quiet = kShowNothing,
       .arguments = "a \"b c\" /q"},
      {.tail = "/D=C:\\x --", .folder = "C:\\x", .arguments = ""},
      {.tail = "/D=C:\\a--b -x --y", .folder = "C:\\a--b -x --y"},  // no lone "--"
      {.tail = "-- a b", .arguments = "a b"},
      {.tail = "/S -- /D=c:\\x", .unattendedAfter = 1, .quiet = kShowNothing, .arguments = "/D=c:\\x"},
      {.tail = "/log=C:\\l.txt /S", .unattendedAfter = 1, .quiet = kShowNothing, .log = "C:\\l.txt"},
      {.tail = "/LOG \"C:\\my logs\\l.txt\" /passive", .unattendedAfter = 1, .quiet = kShowProgress,
       .log = "C:\\my logs\\l.txt"},
      {.tail = "/log=\"run log.txt\"", .log = "run log.txt"},
      {.tail = "/log run.txt", .log = "run.txt"},
      {.tail = "/extract", .unattendedAfter = 1, .extractOnly = true},
      {.tail = "/extract=C:\\e", .unattendedAfter = 1, .folder = "C:\\e", .extractOnly = true},
      {.tail = "/Extract=C:\\e /S", .unattendedAfter = 1, .folder = "C:\\e /S", .extractOnly = true},  // comes last
      {.tail = "/S /extract", .unattendedAfter = 1, .quiet = kShowNothing, .extractOnly = true},
      {.tail = "/?", .help = true},
      {.tail = "-? /S", .unattendedAfter = 1, .quiet = kShowNothing, .help = true},
      // A switch line refuses a word it does not understand.
      {.tail = "/S /bogus", .quiet = kShowNothing, .refused = "/bogus"},
      {.tail = "/S /auto c:\\x", .quiet = kShowNothing, .refused = "/auto"},
      {.tail = "/S c:\\x", .quiet = kShowNothing, .refused = "c:\\x"},
      {.tail = "/S /D", .quiet = kShowNothing, .refused = "/D"},
      {.tail = "/S /D=", .quiet = kShowNothing, .refused = "/D="},
      {.tail = "/S /log", .quiet = kShowNothing, .refused = "/log"},
      {.tail = "/S=1", .refused = "/S=1"},
      {.tail = "/log=\"a\"b", .log = "a", .refused = "b"},
  };
  char messages[kMessageBufferSize];
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.tail);
    ResetStubAndHost();
    Sfx.MessageBuffer = messages;
    strcpy(Sfx.TargetFolder, "DEFAULT");
    strcpy(Sfx.RunCommand, kRunCommand);
    Sfx.Unattended = c.unattendedBefore;
    std::string tail = c.tail;
    bool applied = AppliedWithoutError(tail);
    EXPECT_EQ(Sfx.Quiet, c.quiet);
    EXPECT_EQ(Between(Sfx.LogName, Sfx.LogNameEnd), c.log ? c.log : "(none)");
    if (c.refused) {  // the box, or in a run that shows none the message alone
      EXPECT_FALSE(applied);
      EXPECT_EQ(HostMessageBoxes().size(), c.quiet == kShowAll ? 1u : 0u);
      EXPECT_EQ(std::string(messages), std::string("The command line's ") + c.refused +
                                           " is not an option of this self-extractor; /? lists them.");
      EXPECT_EQ(Sfx.ExitCode, kExitFailure);
      continue;
    }
    EXPECT_TRUE(applied);
    EXPECT_TRUE(HostMessageBoxes().empty());
    EXPECT_EQ(Sfx.Unattended, c.unattendedAfter);
    EXPECT_STREQ(Sfx.TargetFolder, c.folder);
    EXPECT_EQ(Sfx.ExtractOnly, c.extractOnly ? 1u : 0u);
    EXPECT_STREQ(Sfx.RunCommand, c.extractOnly ? "" : kRunCommand);
    EXPECT_EQ(Sfx.ShowSwitches, c.help ? 1u : 0u);
    EXPECT_EQ(Sfx.ProgramArguments ? std::string(Sfx.ProgramArguments) : "(none)", c.arguments ? c.arguments : "(none)");
  }
}

// The unattended-mode word is upper-cased in place, as it always was; a
// switch line keeps its case, its folder and log name included.
TEST(ParseCommandLine, UpperCasesOnlyTheUnattendedWord) {
  const std::pair<const char*, const char*> cases[] = {
      {"/auto c:\\out", "/AUTO c:\\out"},
      {"/s /d=c:\\out", "/s /d=c:\\out"},
      {"/log=c:\\l.txt", "/log=c:\\l.txt"},
  };
  for (const auto& [given, after] : cases) {
    ResetStubAndHost();
    std::string tail = given;
    ReadSwitches(tail.data());
    ParseCommandLine(tail.data());
    EXPECT_EQ(tail, after);
  }
}

// A folder that a path cannot hold, after "/auto", "/D=" or "/extract=",
// is refused with a box naming the limit, never cut (which would extract
// where nobody said); trailing blanks do not count against it.
TEST(ParseCommandLine, OverlongFolderIsRefusedNamingTheLimit) {
  const std::string limitText =
      "The destination folder on the command line is longer than 32759 characters - unzip operation cancelled.";
  const size_t longest = kLongPathText;  // a path in the long form, less its prefix
  struct LengthCase {
    std::string tail;
    const char* refusal;  // null: taken
  };
  const LengthCase cases[] = {
      {"/auto " + std::string(longest, 'x'), nullptr},
      {"/auto " + std::string(longest, 'x') + "   ", nullptr},
      {"/auto \"" + std::string(longest, 'x') + " \"", nullptr},
      {"/auto " + std::string(longest + 1, 'x'), limitText.c_str()},
      {"/auto " + std::string(longest + 40, 'x'), limitText.c_str()},
      {"/auto \"" + std::string(longest + 40, 'x') + "\" -x", limitText.c_str()},
      {"/S /D=" + std::string(longest, 'x') + " -- a", nullptr},
      {"/S /D=" + std::string(longest + 1, 'x') + " -- a", limitText.c_str()},
      {"/extract=" + std::string(longest, 'x'), nullptr},
      {"/extract=" + std::string(longest + 1, 'x'), limitText.c_str()},
  };
  char messages[kMessageBufferSize];
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.tail.size());
    ResetStubAndHost();
    Sfx.MessageBuffer = messages;
    strcpy(Sfx.TargetFolder, "DEFAULT");
    std::string tail = c.tail;
    bool taken = AppliedWithoutError(tail);
    EXPECT_EQ(taken, c.refusal == nullptr);
    if (taken) {
      EXPECT_EQ(strlen(Sfx.TargetFolder), longest);
      EXPECT_TRUE(HostMessageBoxes().empty());
    } else {
      EXPECT_EQ(HostMessageBoxes().size(), Sfx.Quiet ? 0u : 1u);  // a silent run shows none
      EXPECT_STREQ(messages, c.refusal);
      EXPECT_EQ(Sfx.ExitCode, kExitFailure);
      EXPECT_STREQ(Sfx.TargetFolder, "DEFAULT");
    }
  }
}

}  // namespace

namespace {

// A run that asks nothing (/S, /passive) shows no box: each text is logged
// and the box takes the answer its buttons call for; a disk nobody can
// change ends the run as a failure. Any other run shows the box.
TEST(QuietRun, BoxesTakeTheirAnswersWithoutShowing) {
  constexpr int kEndsRun = -1;
  struct Case {
    UINT type;
    DWORD quiet;
    uint32_t flags;
    int answer;  // kEndsRun: resumes with code 2 and exit code 2
  };
  const Case cases[] = {
      {MB_YESNOCANCEL, kShowNothing, 0, IDYES},                   // the overwrite question: overwrite
      {MB_YESNOCANCEL, kShowProgress, SfxFlag::KeepExisting, IDNO},  // ...unless the publisher keeps files
      {MB_YESNOCANCEL, kShowNothing, SfxFlag::OverwriteDefault, IDYES},
      {MB_YESNO | MB_ICONQUESTION, kShowProgress, 0, IDYES},      // the abort question after the user's Close
      {MB_OK | MB_ICONERROR, kShowNothing, 0, IDOK},
      {MB_OKCANCEL, kShowNothing, 0, kEndsRun},                   // insert a disk
      {MB_ABORTRETRYIGNORE | MB_ICONQUESTION, kShowProgress, 0, kEndsRun},  // the wrong disk
      {MB_YESNOCANCEL, kShowAll, SfxFlag::KeepExisting, IDCANCEL},  // shown: the user's answer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " quiet " + std::to_string(c.quiet));
    ResetStubAndHost();
    Sfx.KeepExisting = (c.flags & SfxFlag::KeepExisting) ? 1 : 0;
    Sfx.Quiet = c.quiet;
    HostQueueAnswers({IDCANCEL});
    int answer = kEndsRun;
    if (!RecoveryPoint(Sfx.StartupRecovery)) answer = ShowMessage("File x already exists.", c.type);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(HostMessageBoxes().size(), c.quiet == kShowAll ? 1u : 0u);
    if (c.answer == kEndsRun) EXPECT_EQ(Sfx.ExitCode, kExitFailure);
  }
}

std::string ReadText(const std::string& path) {
  std::vector<uint8_t> bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// The log: named relative to the current folder at start-up, in the code
// page, appended to in UTF-8 with CRLF line ends, one line per text
// (line breaks inside become blanks), the exit code last.
TEST(RunLog, AppendsUtf8LinesNamedFromTheStartFolder) {
  std::string folder = MakeTempFolder();
  ASSERT_TRUE(SetCurrentDirectoryA(folder.c_str()));
  const std::string name = "run \xE9.log";  // "run é.log" in code page 1252
  const std::string lines[] = {
      "Command line: setup.exe /S /log=\"run \xC3\xA9.log\"\r\n"
      "Folder: C:\\out\r\n"
      "Written: C:\\out\\caf\xC3\xA9.txt\r\n"
      "Skipped: C:\\out\\\xE2\x82\xAC.txt\r\n"
      "Message: two lines\r\n"
      "Exit code: 2\r\n",
      "Command line: setup.exe /S /log=\"run \xC3\xA9.log\"\r\n"
      "Exit code: 0\r\n"};
  for (int run = 0; run < 2; run++) {
    ResetStubAndHost();
    ASSERT_TRUE(SetCurrentDirectoryA(folder.c_str()));
    HostSetCommandLine("setup.exe /S /log=\"" + name + "\"");
    std::string tail = CommandTail(GetCommandLineA());
    ReadSwitches(tail.c_str());
    OpenRunLog();
    ASSERT_NE(Sfx.LogFile, 0) << "run " << run;
    if (run == 0) {
      LogLine(kLogFolder, "C:\\out", false);
      LogLine(kLogWritten, "C:\\out\\caf\xE9.txt", false);         // an ANSI entry's path
      LogLine(kLogSkipped, "C:\\out\\\xE2\x82\xAC.txt", true);    // a UTF-8 entry's path
      LogLine(kLogMessage, "two\nlines", false);
    }
    CloseRunLog(run == 0 ? kExitFailure : kExitSuccess);
  }
  EXPECT_EQ(ReadText(folder + "/run \xC3\xA9.log"), lines[0] + lines[1]);
}

// A name that cannot be opened means no log, and nothing else changes.
TEST(RunLog, UnopenableNameMeansNoLog) {
  ResetStubAndHost();
  std::string tail = " /S /log=" + MakeTempFolder() + "/missing/folder/run.log";
  ReadSwitches(tail.c_str());
  OpenRunLog();
  EXPECT_EQ(Sfx.LogFile, 0);
  LogLine(kLogMessage, "nowhere", false);
  CloseRunLog(kExitSuccess);
  EXPECT_EQ(Sfx.Quiet, kShowNothing);
}

}  // namespace
