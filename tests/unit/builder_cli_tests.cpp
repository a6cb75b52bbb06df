// dravik-sfx as a CI step sees it: every error one line on standard error
// with the right exit status, --version, messages that name files and
// entries the host's way, excludes and links, reproducible builds from any
// checkout, the bash completion written from the option table, paths taken
// as the caller typed them, no writing through a link in the destination,
// and names from an archive escaped on every human-readable line.
#include "builder_fixture.h"
#include "stub_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    work = MakeTempFolder();
    source = work + "/src";
    MakeSourceTree(source);
    notes = work + "/notes.txt";
    WriteFile(notes, {'h', 'i', '\n'});
  }
  std::string work, source, notes;
};

// A file read whole (an icon, a license, a stub, and a pipe or device given
// to `info` or `--zip`) larger than any self-extractor can be is refused: a
// regular one at once, unread; an endless one (/dev/zero) once that much is
// read, within about that much memory (it had taken 16 GiB before it
// failed). A regular file given to `info` or `--zip` is read in pieces.
TEST_F(Cli, FilesLargerThanASelfExtractorAreRefused) {
  const std::string huge = work + "/huge.exe", out = work + "/o.exe";
  WriteFile(huge, {});
  ASSERT_EQ(truncate(huge.c_str(), 3LL << 30), 0);  // sparse: no disk used
  // The file given to `info` and a `--zip` archive are read in pieces, of
  // any size: refused for what they hold, not for their size. A pipe or
  // device cannot be read in pieces and is read whole, within the bound.
  struct Case {
    std::vector<std::string> args;
    long mostKib;
    const char* says;
  } cases[] = {
      {{"info", huge}, 64 << 10, " is not a self-extractor (no configuration record)"},
      {{"build", "-o", out, "--zip", huge}, 64 << 10, ": not a ZIP archive (no end of central directory record)"},
      {{"build", "-o", out, "--icon", huge, "-C", source, "."}, 64 << 10, ": File too large"},
      {{"build", "-o", out, "--license", huge, "-C", source, "."}, 64 << 10, ": File too large"},
      {{"build", "-o", out, "--stub", huge, "-C", source, "."}, 64 << 10, ": File too large"},
      {{"info", "/dev/zero"}, 3L << 20, ": File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[c.args.size() > 3 ? 3 : 1]);
    long peakKib = 0;
    CommandResult r = RunSfxMeasured(c.args, &peakKib);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(LineCount(r.err), 1) << r.err;
    EXPECT_LT(peakKib, c.mostKib);
    EXPECT_NE(access(out.c_str(), F_OK), 0);
  }
}

// Arguments, exit status, and what the one line on standard error (or
// standard output, for a success) must hold.
TEST_F(Cli, EveryErrorIsOneLineWithItsStatus) {
  const std::string out = work + "/o.exe";
  // Larger than any file read whole, and sparse: `info` reads it in pieces
  // and finds no record in it.
  const std::string huge = work + "/huge.exe";
  WriteFile(huge, {'M', 'Z'});
  ASSERT_EQ(truncate(huge.c_str(), (2LL << 30) + (64LL << 20) + 1), 0);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;  // in stderr for a failure, in stdout for a success
  } cases[] = {
      {{}, 64, "dravik-sfx: a command is required (see 'dravik-sfx --help')"},
      {{"frob"}, 64, "dravik-sfx: unknown command 'frob' (see 'dravik-sfx --help')"},
      {{"build", "-o", out, "--level", "13", source}, 64, "dravik-sfx build: --level takes 0 to 12 (see 'dravik-sfx build --help')"},
      {{"build", "-o", out, "-j", "0", source}, 64, "-j takes a number of threads from 1 to 256"},
      {{"build", "-o", out, "--codepage", "437", source}, 64, "--codepage takes a Windows ANSI code page"},
      {{"build", "-o", out, "--zip-codepage", "9999", source}, 64, "--zip-codepage takes a code page"},
      {{"build", "-o", out, "--prompt-buttons", "maybe", source}, 64, "--prompt-buttons takes ok, yesno or okcancel"},
      {{"build", "-o", out, "--date", "yesterday", source}, 64, "--date takes a Unix time in seconds"},
      {{"build", source}, 64, "-o OUT.exe is required"},
      {{"build", "-o", out, source, "--folder"}, 64, "--folder needs TEXT"},
      {{"info"}, 64, "dravik-sfx info: FILE.exe is required (see 'dravik-sfx info --help')"},
      {{"info", "a.exe", "b.exe"}, 64, "dravik-sfx info: takes one FILE.exe; 'b.exe' is another"},
      {{"test", "--bogus", notes}, 64, "dravik-sfx test: unknown option --bogus"},
      {{"extract", notes, "--overwrite", "--skip-existing"}, 64, "exclude each other"},
      {{"extract", notes, "-d", ""}, 64, "dravik-sfx extract: -d takes a folder"},
      {{"version", "x"}, 64, "dravik-sfx version: unexpected argument 'x'"},
      {{"build", "-o", out, "-C", work, "missing-dir"}, 2, "missing-dir: No such file or directory"},
      {{"test", notes}, 2, "notes.txt is not a self-extractor (no configuration record)"},
      {{"extract", notes}, 2, "notes.txt is not a self-extractor"},
      {{"info", notes}, 2, "notes.txt is not a self-extractor"},
      {{"test", work + "/absent.exe"}, 2, "absent.exe: No such file or directory"},
      {{"info", huge}, 2, "dravik-sfx info: " + huge + " is not a self-extractor (no configuration record)"},
      {{"--version"}, 0, "dravik-sfx 1."},
      {{"-V"}, 0, "x64 (PE32+)"},
      {{"version"}, 0, "libraries: zlib"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    CommandResult r = RunSfx(c.args);
    EXPECT_EQ(r.status, c.status) << shown << r.err;
    const std::string& said = c.status ? r.err : r.out;
    EXPECT_NE(said.find(c.says), std::string::npos) << shown << "\n" << said;
    if (c.status) {
      EXPECT_EQ(LineCount(r.err), 1) << shown << "\n" << r.err;
      std::string speaker = "dravik-sfx" + (c.args.empty() || c.args[0] == "frob" ? ":" : " " + c.args[0] + ":");
      EXPECT_EQ(r.err.rfind(speaker, 0), 0u) << shown << "\n" << r.err;
    }
    EXPECT_NE(access(out.c_str(), F_OK), 0) << shown;
  }
}

TEST_F(Cli, TheOutputFolderIsMadeWhenMissing) {
  std::string out = work + "/new/deeper/setup.exe";
  CommandResult built = RunSfx({"build", "-o", out, "-C", source, "."});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(RunSfx({"test", out}).status, 0);
}

// test names a damaged entry as the archive names it; extract shows the
// existing file's path the host's way.
TEST_F(Cli, MessagesNameEntriesAndPathsTheHostsWay) {
  std::string exe = work + "/out.exe";
  ASSERT_EQ(RunSfx({"build", "-o", exe, "--level", "0", "-C", source, "sub"}).status, 0);
  std::vector<uint8_t> image = ReadFile(exe);
  std::string text(image.begin(), image.end());
  size_t data = text.find("sub/b.txt");
  ASSERT_NE(data, std::string::npos);
  image[data + 9 + 5] ^= 1;  // a byte of b.txt's stored data, past its local name
  WriteFile(work + "/damaged.exe", image);
  CommandResult tested = RunSfx({"test", work + "/damaged.exe"});
  EXPECT_EQ(tested.status, 2);
  EXPECT_NE(tested.err.find("sub/b.txt"), std::string::npos) << tested.err;
  EXPECT_EQ(tested.err.find("nonexistent"), std::string::npos) << tested.err;
  EXPECT_EQ(tested.err.find('\\'), std::string::npos) << tested.err;

  std::string target = work + "/target";
  ASSERT_EQ(RunSfx({"extract", exe, "-d", target}).status, 0);
  CommandResult again = RunShell(ShellQuote(DRAVIK_SFX_PROGRAM) + " extract " + ShellQuote(exe) + " -d " +
                                 ShellQuote(target) + " </dev/null");
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find(target + "/sub/b.txt"), std::string::npos) << again.err;
  EXPECT_EQ(again.err.find('\\'), std::string::npos) << again.err;
}

// A self-extractor built with --crc-from-start and signed afterwards fails
// its stub CRC; the line names the file and says why.
TEST_F(Cli, SignedCrcFromStartSaysWhy) {
  std::string signer = RequireTool("osslsigncode"), openssl = RequireTool("openssl");
  std::string exe = work + "/fromstart.exe", key = work + "/key.pem", cert = work + "/cert.pem";
  ASSERT_EQ(RunSfx({"build", "-o", exe, "--crc-from-start", "-C", source, "."}).status, 0);
  ASSERT_EQ(RunShell(openssl + " req -x509 -newkey rsa:2048 -nodes -subj /CN=test -days 2 -keyout " + ShellQuote(key) +
                     " -out " + ShellQuote(cert)).status, 0);
  CommandResult signedIt = RunShell(signer + " sign -certs " + ShellQuote(cert) + " -key " + ShellQuote(key) + " -in " +
                                    ShellQuote(exe) + " -out " + ShellQuote(work + "/signed.exe"));
  ASSERT_EQ(signedIt.status, 0) << signedIt.out << signedIt.err;
  CommandResult tested = RunSfx({"test", work + "/signed.exe"});
  EXPECT_EQ(tested.status, 2);
  EXPECT_EQ(LineCount(tested.err), 1) << tested.err;
  EXPECT_NE(tested.err.find("signed.exe: Dravik Self-Extractor header corrupt."), std::string::npos) << tested.err;
  EXPECT_NE(tested.err.find("--crc-from-start, which does not survive signing"), std::string::npos) << tested.err;
}

// --exclude leaves out what matches by name or by path; links are left out
// with a note unless --follow-links asks for what they point to.
TEST_F(Cli, ExcludesAndLinks) {
  ASSERT_EQ(mkdir((source + "/.git").c_str(), 0755), 0);
  WriteFile(source + "/.git/HEAD", {'r'});
  WriteFile(source + "/sub/scratch.tmp", {'t'});
  WriteFile(source + "/keep.tmpl", {'k'});
  ASSERT_EQ(symlink("/etc/passwd", (source + "/passwd").c_str()), 0);
  auto names = [&](const std::string& exe) {
    CommandResult listed = RunShell("python3 -c 'import sys, zipfile; print(\" \".join(zipfile.ZipFile(sys.argv[1]).namelist()))' " +
                                    ShellQuote(exe));
    return listed.out;
  };
  std::string exe = work + "/out.exe";
  CommandResult built = RunSfx({"build", "-o", exe, "--exclude", ".git", "--exclude", "*.tmp", "--exclude", "sub/c.bin",
                                "-C", source, "."});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(names(exe), "a.txt empty/ empty.dat keep.tmpl sub/ sub/b.txt\n");
  EXPECT_NE(built.err.find("left out the symbolic link"), std::string::npos) << built.err;

  built = RunSfx({"build", "-o", exe, "--follow-links", "--exclude", ".git", "-C", source, "."});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_NE(names(exe).find("passwd"), std::string::npos);
}

// Two checkouts of one tree, in other folders and with other times, built
// with the same SOURCE_DATE_EPOCH: the same bytes, and no absolute path in
// the default information text.
TEST_F(Cli, ReproducibleFromAnyCheckout) {
  std::string other = work + "/elsewhere/src";
  ASSERT_EQ(RunShell("mkdir -p " + ShellQuote(work + "/elsewhere") + " && cp -r " + ShellQuote(source) + " " +
                     ShellQuote(other) + " && touch " + ShellQuote(other + "/a.txt")).status, 0);
  const std::string epoch = "SOURCE_DATE_EPOCH=1600000000";
  ASSERT_EQ(RunSfx({"build", "-o", work + "/one.exe", "-C", source, "."}, epoch).status, 0);
  ASSERT_EQ(RunSfx({"build", "-o", work + "/two.exe", "-C", other, "."}, epoch).status, 0);
  EXPECT_TRUE(ReadFile(work + "/one.exe") == ReadFile(work + "/two.exe"));
  CommandResult info = RunSfx({"info", "--json", work + "/one.exe"});
  EXPECT_NE(info.out.find("\"InfoText\": \"Built by dravik-sfx build -C src\""), std::string::npos) << info.out;
}

// With SOURCE_DATE_EPOCH the dates are computed in UTC: the builder's time
// zone changes no byte. The tree's files (2021-06-15 12:34:56 UTC) keep
// their own times, a file touched now takes the epoch's; both read back in
// UTC.
TEST_F(Cli, ReproducibleInAnyTimeZone) {
  RequireTool("python3");
  ASSERT_EQ(RunShell("touch " + ShellQuote(source + "/now.txt")).status, 0);
  const std::string epoch = "SOURCE_DATE_EPOCH=1700000000";  // 2023-11-14 22:13:20 UTC
  std::vector<uint8_t> first;
  for (const char* zone : {"UTC", "Asia/Tokyo", "JST-9", "America/St_Johns", "NST+3:30"}) {
    std::string exe = work + "/tz.exe";
    CommandResult built = RunSfx({"build", "-o", exe, "-C", source, "."}, epoch + " TZ=" + zone);
    ASSERT_EQ(built.status, 0) << zone << ": " << built.err;
    if (first.empty()) first = ReadFile(exe);
    else EXPECT_TRUE(first == ReadFile(exe)) << "TZ=" << zone;
  }
  CommandResult dates = RunShell("python3 -c " + ShellQuote("import sys, zipfile\n"
                                                          "z = zipfile.ZipFile(sys.argv[1])\n"
                                                          "print(z.getinfo('a.txt').date_time, z.getinfo('now.txt').date_time)") +
                                 " " + ShellQuote(work + "/tz.exe"));
  EXPECT_EQ(dates.out, "(2021, 6, 15, 12, 34, 56) (2023, 11, 14, 22, 13, 20)\n") << dates.err;
}

// A date, from SOURCE_DATE_EPOCH or --date, is a plausible Unix time: digits
// only, within what a ZIP entry can hold (times before 1980 date entries
// 1980-01-01); anything else is a usage error in one line, never a date
// silently taken.
TEST_F(Cli, DatesThatAreNoUnixTimeAreRefused) {
  const std::string out = work + "/d.exe";
  struct Case {
    const char* value;
    bool taken;
  } cases[] = {
      {"0", true},
      {"315532800", true},             // 1980-01-01, the first DOS date
      {"4354819198", true},            // 2107-12-31 23:59:58, the last
      {"4354819199", false},           // a second beyond it
      {"12345678901234567890", false}, // 20 digits: beyond any date, and beyond 64 bits
      {"99999999999999999999999", false},
      {"-1", false},
      {"+1600000000", false},
      {" 1600000000", false},
      {"1600000000 ", false},
      {"1.6e9", false},
      {"0x5F5E1000", false},
      {"yesterday", false},
      {"", false},
  };
  for (const Case& c : cases) {
    for (bool fromEnvironment : {true, false}) {
      std::string shown = std::string(fromEnvironment ? "SOURCE_DATE_EPOCH=" : "--date ") + "'" + c.value + "'";
      std::vector<std::string> args = {"build", "-o", out, "-C", source, "."};
      unlink(out.c_str());
      if (!fromEnvironment) args.insert(args.begin() + 1, {"--date", c.value});
      CommandResult r = RunSfx(args, fromEnvironment ? "SOURCE_DATE_EPOCH=" + ShellQuote(c.value) : "");
      if (c.taken) {
        EXPECT_EQ(r.status, 0) << shown << ": " << r.err;
        continue;
      }
      EXPECT_EQ(r.status, 64) << shown;
      EXPECT_EQ(LineCount(r.err), 1) << shown << ": " << r.err;
      const char* says = fromEnvironment ? "SOURCE_DATE_EPOCH must be a Unix time in seconds, digits only, from 0 to "
                                           "4354819198"
                                         : "--date takes a Unix time in seconds, digits only, from 0 to 4354819198";
      EXPECT_NE(r.err.find(says), std::string::npos) << shown << ": " << r.err;
      EXPECT_NE(access(out.c_str(), F_OK), 0) << shown;
    }
  }
}

// The entries are deflated in parallel, each on its own: any number of
// threads gives the same bytes, at every level.
TEST_F(Cli, ThreadsDoNotChangeTheBytes) {
  for (int i = 0; i < 12; i++) {
    std::vector<uint8_t> text(20000 + i * 3000);
    for (size_t k = 0; k < text.size(); k++) text[k] = static_cast<uint8_t>("abcde fghij\n"[(k * (i + 3)) % 12]);
    WriteFile(source + "/sub/text" + std::to_string(i) + ".txt", text);
  }
  for (const char* level : {"1", "6", "12"}) {
    std::vector<uint8_t> one, two;
    for (const char* threads : {"1", "2", "5"}) {
      std::string exe = work + "/j" + std::string(threads) + ".exe";
      CommandResult built = RunSfx({"build", "-o", exe, "--level", level, "-j", threads, "-C", source, "."});
      ASSERT_EQ(built.status, 0) << built.err;
      EXPECT_EQ(built.err, "") << "no progress line outside a terminal";
      if (one.empty()) one = ReadFile(exe);
      else EXPECT_TRUE(one == ReadFile(exe)) << "level " << level << ", " << threads << " threads";
    }
    EXPECT_EQ(RunSfx({"test", work + "/j1.exe"}).status, 0) << level;
  }
}

// On a terminal a build shows its progress on standard error; -q and a pipe
// keep it quiet.
TEST_F(Cli, ProgressLineOnATerminalOnly) {
  RequireTool("script");
  auto underTerminal = [&](const std::string& options) {
    std::string command = ShellQuote(DRAVIK_SFX_PROGRAM) + " build -o " + ShellQuote(work + "/p.exe") + options +
                          " -C " + ShellQuote(source) + " .";
    return RunShell("script -qec " + ShellQuote(command) + " /dev/null").out;
  };
  EXPECT_NE(underTerminal("").find("dravik-sfx build: 3 of 3 files"), std::string::npos) << underTerminal("");
  EXPECT_EQ(underTerminal(" -q").find("files"), std::string::npos);
}

// The completion offers each command, and each command's own options.
TEST_F(Cli, BashCompletionOffersTheTablesOptions) {
  std::string script = work + "/completion.bash";
  CommandResult written = RunShell(ShellQuote(DRAVIK_SFX_PROGRAM) + " generate bash-completion > " + ShellQuote(script));
  ASSERT_EQ(written.status, 0);
  auto complete = [&](const std::string& words, int current) {
    return RunShell("bash -c " + ShellQuote("source " + script + "; COMP_WORDS=(" + words + "); COMP_CWORD=" +
                                            std::to_string(current) + "; _dravik_sfx; echo ${COMPREPLY[@]}")).out;
  };
  EXPECT_EQ(complete("dravik-sfx ex", 1), "extract\n");
  EXPECT_EQ(complete("dravik-sfx build --ex", 2), "--exclude --exe-volumes\n");
  EXPECT_EQ(complete("dravik-sfx info --", 2), "--entries --json --help\n");
  CommandResult man = RunShell(ShellQuote(DRAVIK_SFX_PROGRAM) + " generate man");
  EXPECT_EQ(man.out.rfind(".TH DRAVIK\\-SFX 1", 0), 0u) << man.out;
}

// ---- paths as typed, links in the destination, names on the terminal ----------

// dravik-sfx run from `folder`, its standard input empty (no terminal).
CommandResult RunSfxIn(const std::string& folder, const std::vector<std::string>& args) {
  std::string line = "cd " + ShellQuote(folder) + " && " + ShellQuote(DRAVIK_SFX_PROGRAM);
  for (const std::string& arg : args) line += " " + ShellQuote(arg);
  return RunShell(line);
}

// What a folder holds, recursively: one line per file, folder and link
// with its type and size (a link with its target), sorted.
std::string Listing(const std::string& folder) {
  return RunShell("cd " + ShellQuote(folder) + " && find . -mindepth 1 -printf '%P %y %s %l\\n' | sort").out;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat info;
  return lstat(a.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ReadFile(a) == ReadFile(b);
}

// The commands take the self-extractor and the destination as the caller
// typed them, relative to the caller's folder, whatever folder the
// self-extractor lies in (the stub moves into its own folder on start-up;
// on the host that move must not move the caller's relative paths with it).
// The password holds non-ASCII letters, which takes a second start (the
// password tried as typed, then in the code page).
TEST_F(Cli, PathsAsTypedFromTheCallersFolder) {
  const std::string caller = work + "/caller", password = "p\xC3\xA4ssw\xC3\xB6rd";  // pässwörd
  std::string plain = work + "/plain.exe", locked = work + "/locked.exe";
  ASSERT_EQ(RunSfx({"build", "-o", plain, "-C", source, "."}).status, 0);
  ASSERT_EQ(RunSfx({"build", "-o", locked, "--password", password, "-C", source, "."}).status, 0);
  ASSERT_EQ(mkdir(caller.c_str(), 0755), 0);
  struct Form {
    std::string typed;  // the self-extractors' folder as typed in `caller`
    std::string lies;   // where that folder is
  } forms[] = {
      {"sub", caller + "/sub"},
      {".", caller},
      {"../elsewhere", work + "/elsewhere"},
      {"with blanks \xC3\xBC", caller + "/with blanks \xC3\xBC"},
      {"sub/../sub", caller + "/sub"},
      {work + "/absolute", work + "/absolute"},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.typed);
    ASSERT_EQ(RunShell("mkdir -p " + ShellQuote(form.lies) + " && cp " + ShellQuote(plain) + " " + ShellQuote(locked) +
                       " " + ShellQuote(form.lies)).status, 0);
    const std::string x = form.typed + "/plain.exe", p = form.typed + "/locked.exe";
    std::string before = Listing(form.lies);

    CommandResult r = RunSfxIn(caller, {"test", x});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("(tested, nothing written)"), std::string::npos) << r.out;
    r = RunSfxIn(caller, {"test", p, "--password", password});
    EXPECT_EQ(r.status, 0) << r.err;
    r = RunSfxIn(caller, {"info", x});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("File                " + x + " ("), std::string::npos) << r.out;

    r = RunSfxIn(caller, {"extract", p, "-d", "out", "--password", password});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(SameFile(caller + "/out/sub/b.txt", source + "/sub/b.txt"));
    r = RunSfxIn(caller, {"extract", x, "-d", "./out \xC3\xBC/../out \xC3\xBC/deeper"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(SameFile(caller + "/out \xC3\xBC/deeper/a.txt", source + "/a.txt"));
    ASSERT_EQ(RunShell("rm -rf " + ShellQuote(caller + "/out") + " " + ShellQuote(caller + "/out \xC3\xBC")).status, 0);
    EXPECT_EQ(Listing(form.lies), before) << "nothing is written beside the self-extractor";
  }
  // Without -d the files land in the caller's folder.
  const std::string empty = work + "/empty-caller";
  ASSERT_EQ(mkdir(empty.c_str(), 0755), 0);
  CommandResult r = RunSfxIn(empty, {"extract", "../caller/sub/plain.exe"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(SameFile(empty + "/sub/c.bin", source + "/sub/c.bin"));
}

// A name that starts with '-' is an option's, unless it comes after "--":
// then it is the self-extractor's (or, for build, a PATH).
TEST_F(Cli, NamesStartingWithADashAfterTwoDashes) {
  WriteFile(source + "/-dash.txt", {'d'});
  CommandResult r = RunSfxIn(work, {"build", "-o", "./-x.exe", "-C", source, "--", "-dash.txt", "a.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  struct Case {
    std::vector<std::string> args;
    const char* says;  // on standard output
  } cases[] = {
      {{"test", "--", "-x.exe"}, "2 file(s) unzipped successfully (tested"},
      {{"info", "--entries", "--", "-x.exe"}, "-dash.txt"},
      {{"extract", "-d", "-out", "--", "-x.exe"}, "2 file(s) unzipped successfully"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    r = RunSfxIn(work, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
  }
  EXPECT_TRUE(SameFile(work + "/-out/-dash.txt", source + "/-dash.txt"));
  r = RunSfxIn(work, {"test", "-x.exe"});
  EXPECT_EQ(r.status, 64) << "without \"--\", an unknown option";
}

// A spanned set is found from its self-extractor beside the disk folders
// or from the copy inside disk1, however the path to either is typed: a
// "./" or "//" before the name once hid disk1 behind a "." component, and
// the set was reported as a corrupt header.
TEST_F(Cli, SpannedSetFromAnyTypedPath) {
  WriteFile(source + "/big.bin", std::vector<uint8_t>(150000, 0));  // stored: three disks
  const std::string set = work + "/the set";
  ASSERT_EQ(RunSfx({"build", "-o", set + "/s p.exe", "--level", "0", "--span", "64K", "-C", source, "."}).status, 0);
  struct Form {
    std::string caller;  // where the command runs
    std::string typed;   // the self-extractor as typed there
  } forms[] = {
      {set, "s p.exe"},
      {set, "./s p.exe"},
      {set, ".//s p.exe"},
      {set + "/disk1", "s p.exe"},
      {set + "/disk1", "./s p.exe"},
      {set + "/disk1", "../disk1/./s p.exe"},
      {set + "/disk2", "../disk1//s p.exe"},
      {work, "the set/./disk1/s p.exe"},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.caller + ": " + form.typed);
    CommandResult r = RunSfxIn(form.caller, {"test", form.typed});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("(tested, nothing written)"), std::string::npos) << r.out;
  }
  CommandResult r = RunSfxIn(set + "/disk1", {"extract", "./s p.exe", "-d", "../out/./"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(SameFile(set + "/out/big.bin", source + "/big.bin"));
}

// The engine holds the self-extractor's path and the destination as
// Windows paths: within 260 bytes (the destination within the long form's
// 32,759), with '\\' as a separator. A longer full path was cut, and the
// cut path read as a corrupt header; a Linux name
// holding a '\\' was read as another path ("not a self-extractor", or
// files made in x/y for "x\\y"). Both are refused in one line that says
// so, and a path that fits still works from the same deep folder.
TEST_F(Cli, PathsTheEngineCannotTakeAreRefusedSayingSo) {
  const std::string exe = work + "/tree.exe";
  ASSERT_EQ(RunSfx({"build", "-o", exe, "-C", source, "."}).status, 0);
  std::string deep = work;
  while (deep.size() < 270) deep += "/" + std::string(40, 'd');
  ASSERT_EQ(RunShell("mkdir -p " + ShellQuote(deep) + " && cp " + ShellQuote(exe) + " " + ShellQuote(deep) + " && cp " +
                     ShellQuote(exe) + " " + ShellQuote(work + "/back\\slash.exe")).status, 0);
  const std::string shallow = work + "/out";
  const char* const tooLong = "bytes long as a full path; the self-extractor's engine takes 260 at most, as Windows does";
  const char* const tooLongDestination =
      "bytes long as a full path; the self-extractor's engine takes 32759 at most, as Windows does";
  std::string overLong;  // relative, 33,000 bytes
  while (overLong.size() < 33000) overLong += "d/";
  const char* const separator = "holds a '\\', which the self-extractor's engine reads as a folder separator";
  struct Case {
    std::string caller;
    std::vector<std::string> args;
    int status;
    std::string says;  // on its one line; empty for a success
  } cases[] = {
      {deep, {"test", "tree.exe"}, 2, "the path of tree.exe is "},
      {deep, {"extract", "tree.exe", "-d", shallow}, 2, tooLong},
      {work, {"extract", "tree.exe", "-d", deep.substr(work.size() + 1)}, 0, ""},  // past MAX_PATH: the long form
      {work, {"extract", "tree.exe", "-d", overLong}, 2, tooLongDestination},
      {work, {"test", "back\\slash.exe"}, 2, std::string("the path of back\\slash.exe ") + separator},
      {work, {"extract", "back\\slash.exe", "-d", shallow}, 2, separator},
      {work, {"extract", "tree.exe", "-d", "x\\y"}, 2, std::string("the destination x\\y ") + separator},
      {work, {"test", "tree.exe"}, 0, ""},
      {deep, {"info", "tree.exe"}, 0, ""},
      {deep, {"extract", exe, "-d", shallow}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " from " + c.caller);
    CommandResult r = RunSfxIn(c.caller, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.says.empty()) continue;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(LineCount(r.err), 1) << r.err;
  }
  EXPECT_NE(access((work + "/x").c_str(), F_OK), 0) << "nothing made for x\\y";
}

// A link that already stands in the destination is never entered nor
// written through: a folder link in an entry's path makes the first file or
// folder inside it fail ("Can't create output file", "Could not create"),
// ending the run; a link in a file's own place is replaced by
// the file when it is overwritten, and otherwise stays. The destination
// itself may be a link: the user chose it.
TEST_F(Cli, ExtractNeverWritesThroughALink) {
  ASSERT_EQ(RunShell("mkdir -p " + ShellQuote(source + "/more/inner")).status, 0);
  WriteFile(source + "/more/inner/m.txt", {'m'});
  std::string exe = work + "/tree.exe";
  ASSERT_EQ(RunSfx({"build", "-o", exe, "-C", source, "."}).status, 0);
  struct Case {
    const char* what;
    const char* link;      // in the destination
    const char* pointsTo;  // relative to the test's folder
    std::vector<std::string> options;
    int status;
    const char* says;     // the failure's message, before the path inside the link
    bool replacedByFile;  // the link is now the entry's file
  } cases[] = {
      {"folder link", "sub", "outside", {}, 2, "Can't create output file: ", false},
      {"folder link, --overwrite", "sub", "outside", {"--overwrite"}, 2, "Can't create output file: ", false},
      {"folder link, --skip-existing", "sub", "outside", {"--skip-existing"}, 2, "Can't create output file: ", false},
      {"folder link, a folder inside it", "more", "outside", {}, 2, "Could not create \"", false},
      {"link to a file, --overwrite", "a.txt", "outside/keep.txt", {"--overwrite"}, 0, nullptr, true},
      {"link to a file, asked without a terminal", "a.txt", "outside/keep.txt", {}, 1, nullptr, false},
      {"link to a file, --skip-existing", "a.txt", "outside/keep.txt", {"--skip-existing"}, 0, nullptr, false},
      {"dangling link, --overwrite", "a.txt", "outside/new.txt", {"--overwrite"}, 0, nullptr, true},
      {"dangling link, asked without a terminal", "a.txt", "outside/new.txt", {}, 1, nullptr, false},
      {"link to a folder in a file's place, --overwrite", "a.txt", "outside", {"--overwrite"}, 0, nullptr, true},
      {"link to a folder in a folder entry's place", "empty", "outside", {}, 0, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string zone = work + "/zone", dest = zone + "/dest", outside = zone + "/outside";
    ASSERT_EQ(RunShell("rm -rf " + ShellQuote(zone) + " && mkdir -p " + ShellQuote(dest) + " " + ShellQuote(outside) +
                       " && printf keep > " + ShellQuote(outside + "/keep.txt")).status, 0);
    ASSERT_EQ(symlink((zone + "/" + c.pointsTo).c_str(), (dest + "/" + c.link).c_str()), 0);
    std::vector<std::string> args = {"extract", exe, "-d", dest};
    args.insert(args.end(), c.options.begin(), c.options.end());
    CommandResult r = RunSfxIn(work, args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(Listing(outside), "keep.txt f 4 \n");
    EXPECT_TRUE(ReadFile(outside + "/keep.txt") == std::vector<uint8_t>({'k', 'e', 'e', 'p'}));
    if (c.says) {
      EXPECT_NE(r.err.find(c.says + dest + "/" + c.link + "/"), std::string::npos) << r.err;
    }
    struct stat info;
    ASSERT_EQ(lstat((dest + "/" + c.link).c_str(), &info), 0);
    EXPECT_EQ(S_ISLNK(info.st_mode), !c.replacedByFile);
    if (c.replacedByFile) {
      EXPECT_TRUE(SameFile(dest + "/" + c.link, source + "/" + c.link));
    }
  }
  const std::string real = work + "/real", linked = work + "/linked";
  ASSERT_EQ(mkdir(real.c_str(), 0755), 0);
  ASSERT_EQ(symlink(real.c_str(), linked.c_str()), 0);
  CommandResult r = RunSfxIn(work, {"extract", exe, "-d", "linked"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(SameFile(real + "/sub/b.txt", source + "/sub/b.txt"));
}

// Whatever else stands in a file's place is never written through either:
// with --overwrite, a FIFO (which swallowed the data, or hung the run once
// its 64 KiB buffer was full) and a file with another hard link (whose other
// name changed too) are replaced by the entry's file; --skip-existing keeps
// them; a folder there stays, and the file cannot be made.
TEST_F(Cli, ExtractReplacesWhatIsNoLoneFile) {
  WriteFile(source + "/big.bin", std::vector<uint8_t>(200000, 'b'));
  const std::string exe = work + "/tree.exe";
  ASSERT_EQ(RunSfx({"build", "-o", exe, "-C", source, "."}).status, 0);
  struct Case {
    const char* what;
    const char* name;   // the entry whose place is taken
    const char* plant;  // a shell command run in the destination, which must leave `name` there
    const char* option;
    int status;
    bool replacedByFile;  // `name` is now the entry's file
  } cases[] = {
      {"FIFO, small entry", "a.txt", "mkfifo a.txt", "--overwrite", 0, true},
      {"FIFO, entry beyond a pipe's buffer", "big.bin", "mkfifo big.bin", "--overwrite", 0, true},
      {"FIFO, --skip-existing", "big.bin", "mkfifo big.bin", "--skip-existing", 0, false},
      {"hard link to a file outside", "a.txt", "ln ../outside/keep.txt a.txt", "--overwrite", 0, true},
      {"hard link, --skip-existing", "a.txt", "ln ../outside/keep.txt a.txt", "--skip-existing", 0, false},
      {"regular file", "a.txt", "printf old > a.txt", "--overwrite", 0, true},
      {"folder", "a.txt", "mkdir a.txt", "--overwrite", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string zone = work + "/zone", dest = zone + "/dest", outside = zone + "/outside";
    ASSERT_EQ(RunShell("rm -rf " + ShellQuote(zone) + " && mkdir -p " + ShellQuote(dest) + " " + ShellQuote(outside) +
                       " && printf keep > " + ShellQuote(outside + "/keep.txt") + " && cd " + ShellQuote(dest) +
                       " && " + c.plant).status, 0);
    struct stat before;
    ASSERT_EQ(lstat((dest + "/" + c.name).c_str(), &before), 0);
    CommandResult r = RunShell("cd " + ShellQuote(work) + " && timeout 60 " + ShellQuote(DRAVIK_SFX_PROGRAM) +
                               " extract " + ShellQuote(exe) + " -d " + ShellQuote(dest) + " " + c.option);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(ReadFile(outside + "/keep.txt") == std::vector<uint8_t>({'k', 'e', 'e', 'p'}));
    if (c.replacedByFile) {
      EXPECT_TRUE(SameFile(dest + "/" + c.name, source + "/" + c.name));
      continue;
    }
    struct stat after;
    ASSERT_EQ(lstat((dest + "/" + c.name).c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "kept as it was";
  }
}

// The stub's own texts keep their line breaks: only what fills a message's
// conversions is escaped. An unfinished file (record not finalised, no stub
// CRC to notice) gets the two-line text the self-extractor shows.
TEST_F(Cli, TheStubsOwnLineBreaksStay) {
  std::string exe = work + "/unfinished.exe";
  ASSERT_EQ(RunSfx({"build", "-o", exe, "--no-stub-crc", "-C", source, "."}).status, 0);
  std::vector<uint8_t> image = ReadFile(exe);
  long record = FindRecord(image);
  ASSERT_GT(record, 0);
  constexpr size_t kFinalisedAt = 42;  // the record's "completed" word
  image[record + kFinalisedAt] = image[record + kFinalisedAt + 1] = 0;
  WriteFile(exe, image);
  CommandResult r = RunSfx({"test", exe});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "This is an incomplete self-extractor;\nplease re-create the file and try again.\n");
}

// Whether the text holds a control character other than a line end, or a
// character that breaks a line or reorders its text.
bool HoldsRawControl(const std::string& text) {
  for (size_t i = 0; i < text.size(); i++) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
              static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if ((c < 0x20 && c != '\n') || c == 0x7F || c1) return true;
  }
  // The line and paragraph separators, the bidirectional marks, embeddings,
  // overrides and isolates, in UTF-8.
  const char* const layout[] = {"\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\x8E", "\xE2\x80\x8F", "\xD8\x9C",
                                "\xE2\x80\xAA", "\xE2\x80\xAB", "\xE2\x80\xAC", "\xE2\x80\xAD", "\xE2\x80\xAE",
                                "\xE2\x81\xA6", "\xE2\x81\xA7", "\xE2\x81\xA8", "\xE2\x81\xA9"};
  for (const char* sequence : layout)
    if (text.find(sequence) != std::string::npos) return true;
  return false;
}

// Entry names with control characters reach no terminal raw: info's
// listing and its JSON (where DEL and C1 controls are escaped too), the
// line that names a damaged entry, and the refusal of an unsafe name show
// them escaped, one line each. The archives are written by
// Python's zipfile under placeholder names of the same length, and the names
// are put in place in the self-extractor afterwards, so that the fixture
// does not depend on what the builder accepts.
TEST_F(Cli, NamesReachTheTerminalEscaped) {
  struct Case {
    std::string name;         // as stored
    std::string placeholder;  // as long, and in UTF-8 where the name is
    std::string shown;        // as every line must show it
  } cases[] = {
      {"\x1b[31mred.txt", "X[31mred.txt", "\\x1B[31mred.txt"},
      {"a\rforged.txt", "aXforged.txt", "a\\rforged.txt"},
      {"a\nforged.txt", "aYforged.txt", "a\\nforged.txt"},
      {"a\r\nforged.txt", "aZZforged.txt", "a\\r\\nforged.txt"},
      {"\x1b]0;title\x07.txt", "Q]0;titleQ.txt", "\\x1B]0;title\\x07.txt"},
      {"tab\there.txt", "tabXhere.txt", "tab\\there.txt"},
      {"a\xC2\x9B" "2J.txt", "a\xC3\xA9" "2J.txt", "a\\u009B2J.txt"},  // a C1 control (CSI) in a UTF-8 name
      {"del\x7F.txt", "delX.txt", "del\\x7F.txt"},
      // Characters that reorder a line or break it on terminals that follow
      // Unicode's rules: RIGHT-TO-LEFT OVERRIDE shows "a<RLO>txt.exe" as
      // "aexe.txt"; LINE SEPARATOR; a first-strong isolate; ARABIC LETTER MARK.
      {"a\xE2\x80\xAEtxt.exe", "a\xE2\x82\xACtxt.exe", "a\\u202Etxt.exe"},
      {"a\xE2\x80\xA8" "forged.txt", "a\xE2\x82\xAC" "forged.txt", "a\\u2028forged.txt"},
      {"a\xE2\x81\xA8x.txt", "a\xE2\x82\xACx.txt", "a\\u2068x.txt"},
      {"a\xD8\x9Cx.txt", "a\xC3\xA9x.txt", "a\\u061Cx.txt"},
  };
  const std::string data = "the hostile entry's data";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    ASSERT_EQ(c.name.size(), c.placeholder.size());
    for (const std::string& prefix : {std::string(), std::string("../")}) {
      std::string zip = work + "/names.zip", exe = work + "/names.exe";
      CommandResult written = RunShell(
          "python3 -c 'import sys, zipfile\n"
          "with zipfile.ZipFile(sys.argv[1], \"w\") as z:\n"
          "    z.writestr(\"fine.txt\", \"fine\")\n"
          "    z.writestr(sys.argv[2], sys.argv[3])' " +
          ShellQuote(zip) + " " + ShellQuote(prefix + c.placeholder) + " " + ShellQuote(data));
      ASSERT_EQ(written.status, 0) << written.err;
      CommandResult built = RunSfx({"build", "-o", exe, "--zip", zip});
      ASSERT_EQ(built.status, 0) << built.err;
      std::vector<uint8_t> image = ReadFile(exe);
      std::string bytes(image.begin(), image.end());
      for (size_t at; (at = bytes.find(prefix + c.placeholder)) != std::string::npos;)
        bytes.replace(at, prefix.size() + c.name.size(), prefix + c.name);
      std::string listed = bytes;
      bytes[bytes.rfind(data)] ^= 1;  // the entry's data is damaged: its CRC-32 no longer fits
      WriteFile(exe, std::vector<uint8_t>(listed.begin(), listed.end()));
      WriteFile(work + "/damaged.exe", std::vector<uint8_t>(bytes.begin(), bytes.end()));

      CommandResult info = RunSfx({"info", "--entries", exe});
      EXPECT_EQ(info.status, 0) << info.err;
      EXPECT_NE(info.out.find(" e8aecc11  " + prefix + c.shown), std::string::npos) << info.out;  // the data's CRC-32
      EXPECT_FALSE(HoldsRawControl(info.out + info.err)) << info.out;
      CommandResult json = RunSfx({"info", "--json", exe});  // valid JSON, and still nothing raw on a terminal
      EXPECT_EQ(json.status, 0) << json.err;
      EXPECT_FALSE(HoldsRawControl(json.out)) << json.out;
      for (const char* command : {"test", "extract"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args = {command, "damaged.exe"};
        if (std::string(command) == "extract") args.insert(args.end(), {"-d", "out"});
        CommandResult r = RunSfxIn(work, args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(LineCount(r.err), 1) << r.err;
        EXPECT_NE(r.err.find(prefix + c.shown), std::string::npos) << r.err;
        if (!prefix.empty()) {
          EXPECT_EQ(r.err.rfind("Zip file contains an unsafe file name: ", 0), 0u) << r.err;
        }
        EXPECT_FALSE(HoldsRawControl(r.out + r.err)) << r.err;
        ASSERT_EQ(RunShell("rm -rf " + ShellQuote(work + "/out")).status, 0);
      }
    }
  }
  // A path typed on the command line is escaped, too, and so is a path
  // from the tree that build names.
  CommandResult r = RunSfx({"test", work + "/gone\x1b[2J.exe"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("gone\\x1B[2J.exe: No such file or directory"), std::string::npos) << r.err;
  EXPECT_FALSE(HoldsRawControl(r.err)) << r.err;
  ASSERT_EQ(symlink("a.txt", (source + "/link\x1b[2J\n").c_str()), 0);
  r = RunSfx({"build", "-o", work + "/tree.exe", "-C", source, "."});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("/link\\x1B[2J\\n (--follow-links"), std::string::npos) << r.err;
  EXPECT_FALSE(HoldsRawControl(r.err)) << r.err;
}

}  // namespace
