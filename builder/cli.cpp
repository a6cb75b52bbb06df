// The command line of dravik-sfx (see cli.h).
#include "builder/cli.h"

#include "builder/text_codec.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Ends every command's table, so each command accepts --help; FindOption also maps "-h" to it.
const CliOption kHelp = {"--help", nullptr, "this text (also -h)"};

// Each entry is a name, a value placeholder (nullptr for a flag that takes no value) and help
// text. Table order is the order shown in the usage text, the man page and the completion script.
const CliOption kBuildOptions[] = {
    {"-o", "OUT.exe", "the self-extractor to write (its folder is made if missing)"},
    {"-C", "DIR", "take the PATHs relative to DIR (-C DIR . stores DIR's contents)"},
    {"--zip", "IN.zip",
     "wrap an existing archive (bzip2, XZ, Zstandard, Deflate64 and LZMA the stub cannot read re-encoded; AES needs "
     "--password)"},
    {"--exclude", "GLOB", "leave out files and folders whose stored path or name matches GLOB (repeatable)"},
    {"--follow-links", nullptr, "store what symbolic links point to (by default links are left out, with a note)"},
    {"--date", "SECONDS", "no entry dated after this Unix time, dates then in UTC (default: $SOURCE_DATE_EPOCH, if set)"},
    {"--folder", "TEXT", "default destination folder (a relative one, \".\" or \"..\\out\", from the self-extractor's folder)"},
    {"--prompt", "TEXT", "start-up question"},
    {"--prompt-buttons", "ok|yesno|okcancel", "the start-up question's buttons (default ok)"},
    {"--caption", "TEXT", "custom caption"},
    {"--caption-title", nullptr, "show the caption as the dialog's title"},
    {"--info", "TEXT", "text shown by \"-info\" (default: the options given here)"},
    {"--text", "TEXT", "the dialog's body text in place of the unzip prompt"},
    {"--buttons", "LIST", "the dialog's optional buttons: run,about,help or none (default all; none with --caption)"},
    {"--license", "FILE.txt", "a license (UTF-8 text, 65,535 bytes at most) to accept before the dialog; /auto takes it as accepted"},
    {"--icon", "FILE.ico", "the program's icon (one or more images, PNG ones included)"},
    {"--version-info", "KEY=VALUE", "version information (ProductName, CompanyName, FileVersion, ...; repeatable)"},
    {"--elevate", nullptr, "the manifest requires administrator rights (default: asInvoker, no prompt)"},
    {"--highest-available", nullptr, "the manifest asks for the highest rights the user has"},
    {"--overwrite", nullptr, "\"overwrite without prompting\" starts checked"},
    {"--auto", nullptr, "unattended mode unless the command line says NOAUTO"},
    {"--keep-existing", nullptr, "a silent or passive run (/S, /passive) keeps existing files instead of overwriting them"},
    {"--run", "\"COMMAND LINE\"",
     "a setup: after extracting, run this in the extraction folder ({folder} stands for it), wait, end with its code"},
    {"--temp", nullptr, "with --run: extract into a fresh temporary folder, removed once the program has ended"},
    {"--password", "TEXT", "encrypt every entry with traditional ZIP encryption"},
    {"--method", "deflate|lzma|store",
     "how entries are compressed (default deflate); lzma is smaller, read by 7-Zip, Python and libarchive but not "
     "Info-ZIP unzip 6.0; store compresses nothing"},
    {"--level", "N", "deflate level from 1 to 12, 0 stores (default 12)"},
    {"-j", "N", "compress with N threads (default: the machine's cores); the output is the same bytes"},
    {"-q", nullptr, "no progress line (shown on a terminal only)"},
    {"--codepage", "N", "Windows ANSI code page of the texts and of --ansi-names: 1250-1258, 874, 932, 936, 949, 950 (default 1252)"},
    {"--ansi-names", nullptr, "store names that are not ASCII in the --codepage, not in UTF-8 (for Windows without the wide API)"},
    {"--zip-codepage", "N", "with --zip: the code page of names not marked UTF-8 (default 437, as the ZIP format says)"},
    {"--no-stub-crc", nullptr, "leave the stub CRC 0 (check off)"},
    {"--crc-from-start", nullptr, "the stub CRC covers the image headers too (does not survive signing)"},
    {"--volume-size", "SIZE",
     "write the self-extractor and the rest of its archive as files of SIZE bytes beside it (setup.z02, ..., "
     "setup.zip; K, M and G suffixes, 64K to 4294967295), when it does not fit one file of SIZE bytes"},
    {"--span", "SIZE", "a spanned set of volumes of at most SIZE bytes (K and M suffixes)"},
    {"--exe-volumes", nullptr, "spanned volumes carry \".EXE\", the first inside the self-extractor"},
    {"--split-set", nullptr, "with --zip naming the last part of a split archive: its parts become the disks"},
    {"--arch", "x86|x64", "the stub's architecture (default x86; x64 runs where 32-bit programs cannot)"},
    {"--stub", "FILE", "use this stub (x86 or x64) instead of the built-in one"},
    kHelp,
};

// Options of the info command, which shows what a self-extractor holds.
const CliOption kInfoOptions[] = {
    {"--entries", nullptr, "list every entry, its name in UTF-8"},
    {"--json", nullptr, "everything (record, flags, texts, entries) as JSON"},
    kHelp,
};

// Options of the test command, which checks an archive's entries.
const CliOption kTestOptions[] = {
    {"--password", "TEXT", "the password, tried as given and in the code page"},
    {"--codepage", "N", "the code page of a password typed here: 1252 (default) or 932"},
    kHelp,
};

// Options of the extract command; -d and the two choices about existing files are its own.
const CliOption kExtractOptions[] = {
    {"-d", "DIR", "extract into DIR, relative to the current folder (default: the current folder)"},
    {"--overwrite", nullptr, "replace existing files without asking (a link is replaced, never written through)"},
    {"--skip-existing", nullptr, "keep existing files without asking"},
    {"--password", "TEXT", "the password, tried as given and in the code page"},
    {"--codepage", "N", "the code page of a password typed here: 1252 (default) or 932"},
    kHelp,
};

// The version command takes only --help.
const CliOption kVersionOptions[] = {kHelp};

// N is deduced from the array's type, so optionCount always matches the table it points at.
template <unsigned N>
constexpr CliCommand Command(const char* name, const char* synopsis, const char* summary,
                             const CliOption (&options)[N]) {
  return {name, synopsis, summary, options, N};
}

// A synopsis may hold several forms separated by '\n', and each becomes its own line in the usage
// text and the man page. This order is the order of the commands everywhere they are listed.
const CliCommand kCommands[] = {
    Command("build", "-o OUT.exe [options] PATH...\n-o OUT.exe [options] --zip IN.zip",
            "Builds a self-extractor from files and folders, or around an existing ZIP archive.", kBuildOptions),
    Command("info", "[--entries | --json] FILE.exe",
            "Shows a self-extractor's settings, texts and a summary of its archive.", kInfoOptions),
    Command("test", "[options] FILE.exe",
            "Runs the self-extractor's integrity checks, then decodes every entry and checks its CRC.", kTestOptions),
    Command("extract", "[options] FILE.exe", "Extracts every entry with the self-extractor's own engine.",
            kExtractOptions),
    Command("version", "", "Shows the version, the stubs it carries and the libraries it uses (also --version, -V).",
            kVersionOptions),
};

// "--folder TEXT" padded to the help column.
std::string OptionLine(const CliOption& option) {
  // Name and value are padded to 24 columns, or followed by two spaces when longer. "--folder
  // TEXT" (13 characters) gets 11 spaces; "--prompt-buttons ok|yesno|okcancel" (34) gets two.
  std::string words = std::string(option.name) + (option.value ? std::string(" ") + option.value : "");
  if (words.size() < 24) words.resize(24, ' ');
  else words += "  ";
  return "  " + words + option.help + "\n";
}

// Text for roff: backslashes doubled, minus signs marked as such.
std::string Roff(const std::string& text) {
  // A backslash is roff's escape character, so it is doubled to print as itself. A '-' becomes
  // "\-" so that roff prints a minus sign, not a hyphen.
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '-') out += "\\-";
    else out += c;
  }
  return out;
}

}  // namespace

const CliCommand* CliCommands(unsigned* count_ret) {
  *count_ret = sizeof kCommands / sizeof kCommands[0];
  return kCommands;
}

const CliCommand* FindCommand(const std::string& name) {
  // Names must match exactly, case included; an unknown command gives nullptr.
  for (const CliCommand& command : kCommands)
    if (name == command.name) return &command;
  return nullptr;
}

const CliOption* FindOption(const CliCommand& command, const std::string& arg) {
  // Only "-h" is mapped to a long name. Matches are exact, so a form such as "--level=5" is not
  // found.
  const std::string name = arg == "-h" ? "--help" : arg;
  // Only this command's own table is searched, so another command's option gives nullptr.
  for (unsigned i = 0; i < command.optionCount; i++)
    if (name == command.options[i].name) return &command.options[i];
  return nullptr;
}

std::string UsageText(const CliCommand& command) {
  std::string text;
  std::string synopsis = command.synopsis;
  size_t at = 0;
  // do/while, so an empty synopsis (version) still gives one line, "usage: dravik-sfx version",
  // with no trailing space, since end equals at.
  do {
    size_t end = synopsis.find('\n', at);
    if (end == std::string::npos) end = synopsis.size();
    // The first form starts with "usage: "; later forms are indented seven spaces to line up under
    // it. Build's two forms give two lines.
    text += std::string(at ? "       " : "usage: ") + "dravik-sfx " + command.name +
            (end > at ? " " + synopsis.substr(at, end - at) : "") + "\n";
    at = end + 1;
  } while (at < synopsis.size());
  text += std::string(command.summary) + "\n";
  for (unsigned i = 0; i < command.optionCount; i++) text += OptionLine(command.options[i]);
  return text;
}

// Error lines name paths, entries and texts from anywhere: they are shown
// escaped (TerminalText).
int UsageError(const std::string& command, const std::string& why) {
  // Text from outside, such as paths and names, is escaped for the terminal. The line ends with
  // the help command to try, for the subcommand or for the whole tool when `command` is empty.
  std::string help = command.empty() ? "dravik-sfx --help" : "dravik-sfx " + command + " --help";
  fprintf(stderr, "dravik-sfx%s%s: %s (see '%s')\n", command.empty() ? "" : " ", command.c_str(),
          TerminalText(why, kTerminalCodePage).c_str(), help.c_str());
  // Returns the exit code, so a caller can write `return UsageError(...)`.
  return kToolExitUsage;
}

int FailureLine(const std::string& command, const std::string& why) {
  // Same shape as UsageError but without the help hint; it gives the failure exit code.
  fprintf(stderr, "dravik-sfx%s%s: %s\n", command.empty() ? "" : " ", command.c_str(),
          TerminalText(why, kTerminalCodePage).c_str());
  return kToolExitFailure;
}

std::string ManPage() {
  // The version goes through Roff too, because it is free text inside a roff request.
  std::string page = ".TH DRAVIK\\-SFX 1 \"\" \"dravik\\-sfx " + Roff(DRAVIK_VERSION) + "\" \"User Commands\"\n";
  page += ".SH NAME\ndravik\\-sfx \\- build, inspect, test and extract self\\-extracting ZIP archives for Windows\n";
  page += ".SH SYNOPSIS\n";
  for (const CliCommand& command : kCommands) {
    std::string synopsis = command.synopsis;
    // Runs while `at <= size`, so an empty synopsis still gives one ".B" line, and "a\nb" gives
    // two. min turns find's npos into the string's end.
    for (size_t at = 0; at <= synopsis.size();) {
      size_t end = std::min(synopsis.find('\n', at), synopsis.size());
      // Each form is followed by ".br", so every form starts on its own line.
      page += ".B dravik\\-sfx " + Roff(command.name) + "\n" + Roff(synopsis.substr(at, end - at)) + "\n.br\n";
      at = end + 1;
    }
  }
  page += ".SH COMMANDS\n";
  for (const CliCommand& command : kCommands) {
    // Each command gets an ".SS" subsection, and each of its options a ".TP" tagged paragraph, all
    // taken from the same tables as the usage text.
    page += ".SS " + Roff(command.name) + "\n" + Roff(command.summary) + "\n";
    for (unsigned i = 0; i < command.optionCount; i++) {
      const CliOption& option = command.options[i];
      page += ".TP\n.B " + Roff(option.name) + (option.value ? " \" " + Roff(option.value) + "\"" : "") + "\n" +
              Roff(option.help) + "\n";
    }
  }
  page += ".SH EXIT STATUS\n0 success; 1 cancelled by the user; 2 failure (one line on standard error); "
          "64 wrong usage.\n";
  return page;
}

// The script completes the first word from the command names plus --help and --version. Later
// words complete to the options of the command in word 1 when they start with '-', and to file
// names otherwise.
std::string BashCompletion() {
  std::string script =
      "# bash completion for dravik-sfx, written by dravik-sfx from its option table.\n"
      "_dravik_sfx() {\n"
      "  local current=${COMP_WORDS[COMP_CWORD]} options\n"
      "  if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
      "    COMPREPLY=($(compgen -W '";
  // Each name is followed by a space, which also separates the last one from "--help".
  for (const CliCommand& command : kCommands) script += std::string(command.name) + " ";
  script += "--help --version' -- \"$current\"))\n"
            "    return\n"
            "  fi\n"
            "  case ${COMP_WORDS[1]} in\n";
  for (const CliCommand& command : kCommands) {
    script += "    " + std::string(command.name) + ") options='";
    // Names are joined by single spaces, with none before the first; only names go in, not values
    // or aliases.
    for (unsigned i = 0; i < command.optionCount; i++) script += std::string(i ? " " : "") + command.options[i].name;
    script += "' ;;\n";
  }
  // Any other first word gets an empty option list, so only file names are offered for it.
  script += "    *) options='' ;;\n"
            "  esac\n"
            "  if [[ $current == -* ]]; then\n"
            "    COMPREPLY=($(compgen -W \"$options\" -- \"$current\"))\n"
            "  else\n"
            "    COMPREPLY=($(compgen -f -- \"$current\"))\n"
            "  fi\n"
            "}\n"
            "complete -o filenames -F _dravik_sfx dravik-sfx\n";
  return script;
}
