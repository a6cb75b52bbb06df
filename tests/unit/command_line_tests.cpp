// The command-line tail, "-info" and the unattended-mode option.
#include "base/recovery.h"
#include "base/sfx_state.h"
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

TEST(CommandTail, InfoIsFoundAnywhereInExactCase) {
  EXPECT_TRUE(TailAsksForInfo(" -info"));
  EXPECT_TRUE(TailAsksForInfo(" /auto c:\\my-information"));
  EXPECT_FALSE(TailAsksForInfo(" -INFO"));
  EXPECT_FALSE(TailAsksForInfo(" -inf"));
  EXPECT_FALSE(TailAsksForInfo(""));
}

struct OptionCase {
  const char* tail;
  int unattendedBefore;
  int unattendedAfter;
  const char* folderAfter;  // the default folder is "DEFAULT"
};

TEST(ParseCommandLine, AppliesAutoAndNoAuto) {
  const OptionCase cases[] = {
      {"/auto", 0, 1, "DEFAULT"},
      {"-Auto", 0, 1, "DEFAULT"},
      {"/AUTO", 0, 1, "DEFAULT"},
      {"/noauto", 1, 0, "DEFAULT"},
      {"-NoAuto c:\\x", 1, 0, "DEFAULT"},
      {"/auto c:\\out", 0, 1, "c:\\out"},
      {"/auto   c:\\out", 0, 1, "c:\\out"},
      {"/auto \"c:\\my files\" -x", 0, 1, "c:\\my files"},
      {"/auto c:\\my files -x", 0, 1, "c:\\my files -x"},
      {"/autoc:\\out", 0, 1, "C:\\OUT"},
      {"/automatic", 0, 1, "MATIC"},
      {"/auto \"c:\\unclosed", 0, 1, "c:\\unclosed"},
      {"/auto c:\\out  ", 0, 1, "c:\\out"},              // trailing blanks name no folder
      {"/auto \"c:\\my out \" -x", 0, 1, "c:\\my out"},   // inside the quotes too
      {"/auto ..\\out", 0, 1, "..\\out"},                // relative: anchored later, at resolution
      {"/auto \"\"", 0, 1, ""},                           // the default folder
      {"/au", 0, 0, "DEFAULT"},
      {"/x", 1, 1, "DEFAULT"},
      {"/help", 0, 0, "DEFAULT"},
      {"c:\\my-dir /auto", 0, 0, "DEFAULT"},
      {"", 1, 1, "DEFAULT"},
      {"no option here", 0, 0, "DEFAULT"},
  };
  for (const OptionCase& c : cases) {
    ResetStubAndHost();
    strcpy(Sfx.TargetFolder, "DEFAULT");
    Sfx.Unattended = c.unattendedBefore;
    std::string tail = c.tail;
    ParseCommandLine(tail.data());
    EXPECT_EQ(Sfx.Unattended, static_cast<DWORD>(c.unattendedAfter)) << c.tail;
    EXPECT_STREQ(Sfx.TargetFolder, c.folderAfter) << c.tail;
  }
}

TEST(ParseCommandLine, UpperCasesOnlyTheOptionWord) {
  ResetStubAndHost();
  std::string tail = "/auto c:\\out";
  ParseCommandLine(tail.data());
  EXPECT_EQ(tail, "/AUTO c:\\out");
}

// Parses a copy of `tail`; false when that ended in an error box.
bool ParsedWithoutError(std::string tail) {
  if (RecoveryPoint(Sfx.StartupRecovery)) return false;
  ParseCommandLine(tail.data());
  return true;
}

// A folder that a path cannot hold is refused with a box naming the limit,
// never cut (which would extract where nobody said); trailing blanks do not
// count against it.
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
  };
  char messages[kMessageBufferSize];
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.tail.size());
    ResetStubAndHost();
    Sfx.MessageBuffer = messages;
    strcpy(Sfx.TargetFolder, "DEFAULT");
    bool taken = ParsedWithoutError(c.tail);
    EXPECT_EQ(taken, c.refusal == nullptr);
    if (taken) {
      EXPECT_EQ(strlen(Sfx.TargetFolder), longest);
      EXPECT_TRUE(HostMessageBoxes().empty());
    } else {
      ASSERT_EQ(HostMessageBoxes().size(), 1u);
      EXPECT_EQ(HostMessageBoxes()[0].text, c.refusal);
      EXPECT_EQ(Sfx.ExitCode, kExitFailure);
      EXPECT_STREQ(Sfx.TargetFolder, "DEFAULT");
    }
  }
}

}  // namespace
