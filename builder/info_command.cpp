// dravik-sfx info: what a self-extractor holds. By default a short summary:
// the stub's architecture, the options it was built with where they differ
// from the defaults, its texts, the archive's counts and sizes and its first
// and last few entries. --entries lists every entry; --json prints
// everything, the configuration record's reserved fields included, for
// scripts. The record is the one the stub reads; a file whose local records,
// walked as the stub walks them, differ from its central directory is
// reported as damaged.
#include "builder/info_command.h"

#include "builder/archive_walk.h"
#include "builder/cli.h"
#include "builder/pe_image.h"
#include "builder/publisher_resources.h"
#include "builder/text_codec.h"
#include "builder/volume_set.h"
#include "builder/zip_reencode.h"
#include "builder/zip_reader.h"
#include "container/sfx_config.h"
#include "platform/host/sfx_record_locator.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Entries the summary shows at each end of a longer archive.
constexpr size_t kSummaryEntries = 5;
// The most of a ConfigBlock read for its texts: far more than the builder
// writes, so that a block another tool made is shown as far as it goes.
constexpr uint64_t kLargestConfigBlockRead = 64 << 10;
// The most of the image part read: a stub with its resources is far less; a
// header that declares more is not believed beyond this.
constexpr uint64_t kLargestImagePart = 32 << 20;
// Names are shown in UTF-8; those in no UTF-8 are read in this code page.
constexpr unsigned kShownCodePage = kTerminalCodePage;

enum class InfoMode { Summary, Entries, Json };

// The record's fields by name, in the record's order.
struct RecordField {
  const char* name;
  unsigned offset;
  unsigned width;  // bytes: 2 or 4
};
constexpr RecordField kRecordFields[] = {
    {"StubCrc", SfxConfigOffset::StubCrc, 4},
    {"ArchiveOffset", SfxConfigOffset::ArchiveOffset, 4},
    {"ConfigBlockOffset", SfxConfigOffset::ConfigBlockOffset, 4},
    {"EndRecordOffset", SfxConfigOffset::EndRecordOffset, 4},
    {"TotalSize", SfxConfigOffset::TotalSize, 4},
    {"SfxFlags", SfxConfigOffset::SfxFlags, 4},
    {"TotalSizeHigh", SfxConfigOffset::TotalSizeHigh, 4},
    {"VolumeSize", SfxConfigOffset::VolumeSize, 4},
    {"LastVolume", SfxConfigOffset::LastVolume, 2},
    {"Finalised", SfxConfigOffset::Finalised, 2},
    {"LastVolumeSize", SfxConfigOffset::LastVolumeSize, 4},
    {"Reserved32d", SfxConfigOffset::Reserved32d, 4},
    {"Reserved16b", SfxConfigOffset::Reserved16b, 2},
    {"EntryPointRva", SfxConfigOffset::EntryPointRva, 4},
};

constexpr std::pair<uint32_t, const char*> kFlagNames[] = {
    {SfxFlag::OverwriteDefault, "OverwriteDefault"}, {SfxFlag::UseCaption, "UseCaption"},
    {SfxFlag::HasPassword, "HasPassword"},           {SfxFlag::AutoUnzip, "AutoUnzip"},
    {SfxFlag::CrcAfterHeaders, "CrcAfterHeaders"},   {SfxFlag::SpannedArchive, "SpannedArchive"},
    {SfxFlag::ExeFirstVolume, "ExeFirstVolume"},     {SfxFlag::CaptionAsTitle, "CaptionAsTitle"},
    {SfxFlag::PromptAsks, "PromptAsks"},             {SfxFlag::PromptOkCancel, "PromptOkCancel"},
    {SfxFlag::ExtractToTemp, "ExtractToTemp"},       {SfxFlag::HideRunArchiver, "HideRunArchiver"},
    {SfxFlag::HideAbout, "HideAbout"},               {SfxFlag::HideHelp, "HideHelp"},
    {SfxFlag::VolumeSet, "VolumeSet"},               {SfxFlag::KeepExisting, "KeepExisting"}};

// The ConfigBlock's texts; a setup's block has a sixth, the command to run.
constexpr unsigned kTextCount = 6;
const char* const kTextNames[kTextCount] = {"Folder", "Credit", "StartupPrompt", "Caption", "InfoText", "RunCommand"};

// Everything info shows, read from the file once.
struct SfxView {
  std::string file;
  uint64_t fileSize = 0;
  std::string arch;
  size_t recordAt = 0;
  uint32_t fields[sizeof kRecordFields / sizeof kRecordFields[0]] = {};
  std::string texts[kTextCount];
  bool spanned = false;
  bool takesSwitches = false;  // the archive follows the image: a stub that reads the deployment switches
  bool archiveRead = false;
  std::string archiveProblem;
  VolumeSetFacts volumes;
  SfxArchiveBytes archiveBytes;
  ZipArchive archive;
  bool resourcesRead = false;
  std::string resourcesProblem;
  PublisherView resources;

  uint32_t Field(const char* name) const {
    for (size_t i = 0; i < sizeof kRecordFields / sizeof kRecordFields[0]; i++)
      if (!strcmp(kRecordFields[i].name, name)) return fields[i];
    return 0;
  }
};

// The ConfigBlock's texts, from its bytes (NUL-terminated, one after another).
void ReadTexts(const std::vector<uint8_t>& block, std::string (&texts)[kTextCount]) {
  size_t at = 0;
  for (std::string& text : texts) {
    while (at < block.size() && block[at]) text += static_cast<char>(block[at++]);
    at++;
  }
}

// What info reads of the file: its image part (headers and the image's own
// sections) whole, the ConfigBlock, and the archive in pieces.
SfxView ReadView(const std::string& file, const SharedBytes& bytes, const std::vector<uint8_t>& head, size_t recordAt) {
  SfxView v;
  v.file = file;
  v.fileSize = bytes->Size();
  StubArch arch;
  v.arch = !ReadImageArch(head, &arch) ? "not a Windows image we know"
           : arch == StubArch::X64     ? "x64 (PE32+, x86-64)"
                                       : "x86 (PE32, i386)";
  v.recordAt = recordAt;
  for (size_t i = 0; i < sizeof kRecordFields / sizeof kRecordFields[0]; i++) {
    const uint8_t* at = &head[recordAt + kRecordFields[i].offset];
    v.fields[i] = kRecordFields[i].width == 4 ? GetLe32(at) : GetLe16(at);
  }
  uint32_t configAt = v.Field("ConfigBlockOffset"), archiveAt = v.Field("ArchiveOffset");
  if (configAt && configAt <= archiveAt && archiveAt <= v.fileSize) {
    std::vector<uint8_t> block(std::min<uint64_t>(archiveAt - configAt, kLargestConfigBlockRead));
    if (bytes->Read(configAt, block.data(), block.size())) ReadTexts(block, v.texts);
  }
  // Files laid out with the archive inside the payload section were made
  // by a stub that knew no switches; every stub since reads them.
  uint64_t payloadEnd = PayloadSectionEnd(head.data(), head.size());
  v.takesSwitches = payloadEnd && archiveAt >= payloadEnd;
  v.spanned = (v.Field("SfxFlags") & SfxFlag::SpannedArchive) != 0;
  if (!v.spanned) {
    v.volumes = ReadVolumeSetFacts(&head[recordAt]);
    v.archiveRead = OpenSfxArchiveBytes(file, v.volumes, &v.archiveBytes, &v.archiveProblem) &&
                    ReadZip(v.archiveBytes.bytes, v.archiveBytes.volumeStarts, &v.archive, &v.archiveProblem);
  }
  v.resourcesRead = ReadPublisherView(head, &v.resources, &v.resourcesProblem);
  return v;
}

// The file's first bytes: its headers and the raw data of the image's own
// sections (where the record, the resources and the architecture are),
// never the archive after them or in the payload section.
bool ReadImagePart(const ByteSource& bytes, std::vector<uint8_t>* head_ret) {
  std::vector<uint8_t>& head = *head_ret;
  head.resize(std::min<uint64_t>(bytes.Size(), 4096));
  if (!bytes.Read(0, head.data(), head.size())) return false;
  uint64_t size = std::min({StubPartSize(head.data(), head.size()), bytes.Size(), kLargestImagePart});
  if (size <= head.size()) return true;
  head.resize(size);
  return bytes.Read(0, head.data(), head.size());
}

// The builder options that give the record's settings, where they differ
// from the defaults.
std::string OptionsOf(const SfxView& v) {
  uint32_t flags = v.Field("SfxFlags");
  std::string options;
  auto add = [&](const std::string& option) { options += (options.empty() ? "" : " ") + option; };
  if (flags & SfxFlag::OverwriteDefault) add("--overwrite");
  if (flags & SfxFlag::AutoUnzip) add("--auto");
  if (flags & SfxFlag::KeepExisting) add("--keep-existing");
  if (flags & SfxFlag::CaptionAsTitle) add("--caption-title");
  if (flags & SfxFlag::PromptAsks) add(flags & SfxFlag::PromptOkCancel ? "--prompt-buttons okcancel" : "--prompt-buttons yesno");
  if (flags & SfxFlag::HasPassword) add("--password");
  if (flags & (SfxFlag::HideRunArchiver | SfxFlag::HideAbout | SfxFlag::HideHelp)) {
    std::string shown;
    for (const auto& [bit, word] : {std::pair{SfxFlag::HideRunArchiver, "run"}, std::pair{SfxFlag::HideAbout, "about"},
                                    std::pair{SfxFlag::HideHelp, "help"}})
      if (!(flags & bit)) shown += (shown.empty() ? "" : ",") + std::string(word);
    add("--buttons " + (shown.empty() ? std::string("none") : shown));
  }
  if (flags & SfxFlag::SpannedArchive) add("--span");
  if (flags & SfxFlag::ExeFirstVolume) add("--exe-volumes");
  if (flags & SfxFlag::ExtractToTemp) add("--temp");
  if (!v.Field("StubCrc")) add("--no-stub-crc");
  else if (!(flags & SfxFlag::CrcAfterHeaders)) add("--crc-from-start");
  return options.empty() ? "(the defaults)" : options;
}

// The deployment switches the built file takes, as (JSON key, switch)
// pairs in the order winget's InstallerSwitches name them; the program's
// arguments only for a setup.
std::vector<std::pair<const char*, std::string>> SwitchesOf(const SfxView& v) {
  std::vector<std::pair<const char*, std::string>> switches = {
      {"silent", "/S"},  {"silent_with_progress", "/passive"}, {"install_location", "/D=<INSTALLPATH>"},
      {"log", "/log=<LOGPATH>"}, {"extract_only", "/extract[=FOLDER]"}, {"help", "/?"}};
  if (!v.texts[5].empty()) switches.push_back({"program_arguments", "-- ARGUMENTS"});
  return switches;
}

// What a silent or passive run does with a file that exists.
const char* ExistingFilesOf(const SfxView& v) {
  return (v.Field("SfxFlags") & SfxFlag::KeepExisting) ? "kept" : "overwritten";
}

// ---- text output ----------------------------------------------------------------

// A text in double quotes, its control characters escaped, in UTF-8.
std::string Quoted(const std::string& raw) { return "\"" + TerminalText(raw, kShownCodePage, "\"\\") + "\""; }

// A name or text on a line of its own, its control characters escaped.
std::string Shown(const std::string& raw) { return TerminalText(raw, kShownCodePage); }

// How the self-extractor reads an entry's name: in UTF-8 when flag bit 11
// is set, else in the system's ANSI code page (as kShownCodePage here).
enum class NameKind { Ascii, Utf8, CodePage };

const char* const kNameKindWords[] = {"ascii", "utf-8", "ansi"};  // by NameKind

NameKind NameKindOf(const ZipEntry& e) {
  if (e.flags & kFlagUtf8Name) return NameKind::Utf8;
  return IsPlainAscii(e.name) ? NameKind::Ascii : NameKind::CodePage;
}

// An entry's name in UTF-8 as the self-extractor reads it.
std::string EntryName(const ZipEntry& e) {
  return NameKindOf(e) == NameKind::CodePage ? ReadInCodePage(e.name, kShownCodePage) : ShownAsUtf8(e.name, kShownCodePage);
}

const char* MethodName(const ZipEntry& e) {
  return e.method == 8 ? "deflated" : e.method == 0 ? "stored" : e.method == 14 ? "LZMA" : "other";
}

// One entry's line; an entry the builder re-encoded says what it was.
void PrintEntry(const ZipEntry& e) {
  uint16_t original = ReencodedFrom(e);
  std::string notes = (e.flags & kFlagEncryptedEntry) ? "  (encrypted)" : "";
  if (original) notes += "  (re-encoded from " + MethodInWords(original) + ")";
  if (NameKindOf(e) == NameKind::Utf8) notes += "  (UTF-8 name)";
  if (NameKindOf(e) == NameKind::CodePage) notes += "  (name in the ANSI code page, shown as 1252)";
  printf("  %-8s %10llu %10llu %08x  %s%s\n", MethodName(e), static_cast<unsigned long long>(e.uncompressedSize),
         static_cast<unsigned long long>(StoredSize(e)), e.crc32,
         Shown(EntryName(e)).c_str(), notes.c_str());
}

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

void PrintArchive(const SfxView& v, bool everyEntry) {
  if (v.spanned) {
    printf("Archive             a spanned set: its volumes are on the disks\n");
    return;
  }
  if (v.volumes.lastVolume) {
    unsigned last = v.volumes.lastVolume;
    std::string others = Shown(BaseName(VolumePath(v.file, 2, last)));
    if (last > 2) others += " to " + Shown(BaseName(VolumePath(v.file, last, last)));
    printf("Volumes             %u files: this program and %s beside it; %llu bytes each, the last %llu\n", last,
           others.c_str(), static_cast<unsigned long long>(v.volumes.volumeSize),
           static_cast<unsigned long long>(v.volumes.lastVolumeSize));
  }
  if (!v.archiveRead) {
    printf("Archive             unreadable: %s\n", Shown(v.archiveProblem).c_str());
    return;
  }
  const std::vector<ZipEntry>& entries = v.archive.entries;
  size_t folders = 0;
  uint64_t size = 0, packed = 0;
  for (const ZipEntry& e : entries) {
    folders += !e.name.empty() && e.name.back() == '/';
    size += e.uncompressedSize;
    packed += StoredSize(e);
  }
  printf("Archive             %zu entries (%zu files, %zu folders), %llu bytes, %llu packed\n", entries.size(),
         entries.size() - folders, folders, static_cast<unsigned long long>(size),
         static_cast<unsigned long long>(packed));
  printf("  %-8s %10s %10s %-8s  %s\n", "method", "size", "packed", "crc-32", "name");
  bool shortened = !everyEntry && entries.size() > 2 * kSummaryEntries;
  for (size_t i = 0; i < entries.size(); i++) {
    if (shortened && i == kSummaryEntries) {
      printf("  ... %zu more (dravik-sfx info --entries lists them all)\n", entries.size() - 2 * kSummaryEntries);
      i = entries.size() - kSummaryEntries;
    }
    PrintEntry(entries[i]);
  }
}

std::string IconList(const PublisherView& r) {
  std::string list;
  for (const IconImage& image : r.icons) list += (list.empty() ? "" : ", ") + DescribeIconImage(image);
  return list;
}

// What Explorer's properties show: the icon, the version information, and
// the execution level the manifest asks for; then the publisher's texts.
void PrintResources(const SfxView& v) {
  if (!v.resourcesRead) {
    printf("Resources           damaged: %s\n", Shown(v.resourcesProblem).c_str());
    return;
  }
  const PublisherView& r = v.resources;
  printf("Execution level     %s\n",
         r.executionLevel.empty() ? "(none requested: Windows decides)" : Shown(r.executionLevel).c_str());
  printf("Icon                %s\n", r.icons.empty() ? "(none)" : IconList(r).c_str());
  if (r.fileVersion.empty()) {
    printf("Version information (none)\n");
  } else {
    printf("Version information file %s, product %s\n", Shown(r.fileVersion).c_str(), Shown(r.productVersion).c_str());
    for (const auto& [key, value] : r.versionStrings) printf("  %-17s %s\n", Shown(key).c_str(), Quoted(value).c_str());
  }
  if (!r.bodyText.empty()) printf("%-19s %s\n", "Text", Quoted(r.bodyText).c_str());
  if (!r.licenseText.empty()) printf("%-19s %zu bytes\n", "License", r.licenseText.size());
}

void PrintText(const SfxView& v) {
  printf("File                %s (%llu bytes)\n", Shown(v.file).c_str(), static_cast<unsigned long long>(v.fileSize));
  printf("Stub                %s\n", v.arch.c_str());
  printf("Options             %s\n", OptionsOf(v).c_str());
  std::string switches;
  for (const auto& [key, word] : SwitchesOf(v)) switches += (switches.empty() ? "" : " ") + word;
  if (v.takesSwitches)
    printf("Switches            %s (existing files %s when silent)\n", switches.c_str(), ExistingFilesOf(v));
  else
    printf("Switches            none: an earlier stub, which reads /auto and /noauto alone\n");
  for (int i : {0, 2, 3, 4, 5})
    if (!v.texts[i].empty()) printf("%-19s %s\n", kTextNames[i], Quoted(v.texts[i]).c_str());
  PrintResources(v);
}

// ---- JSON output ----------------------------------------------------------------

// A JSON string. Besides what JSON must escape (C0 controls, '"', '\\'),
// DEL and the C1 controls (U+0080 to U+009F, two bytes C2 80 to C2 9F in
// UTF-8) are escaped too, and so are the characters that break a line or
// reorder its text (LayoutControlAt): JSON allows them raw, but a terminal
// showing the output would act on them (U+009B starts a control sequence,
// U+202E shows "a<U+202E>txt.exe" as "aexe.txt").
std::string Json(const std::string& raw) {
  const std::string text = ShownAsUtf8(raw, kShownCodePage);
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); i++) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    char escaped[8];
    if (c == '"' || c == '\\') {
      out += std::string("\\") + static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      snprintf(escaped, sizeof escaped, "\\u%04x", c), out += escaped;
    } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      snprintf(escaped, sizeof escaped, "\\u%04x", next), out += escaped;
      i++;
    } else if (size_t length = 0; unsigned layout = LayoutControlAt(text, i, &length)) {
      snprintf(escaped, sizeof escaped, "\\u%04x", layout), out += escaped;
      i += length - 1;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void PrintJsonResources(const SfxView& v) {
  const PublisherView& r = v.resources;
  printf("  \"resources\": {\"problem\": %s, \"execution_level\": %s, \"icons\": [",
         Json(v.resourcesRead ? "" : v.resourcesProblem).c_str(), Json(r.executionLevel).c_str());
  for (size_t i = 0; i < r.icons.size(); i++)
    printf("%s{\"width\": %u, \"height\": %u, \"bits\": %u, \"png\": %s, \"bytes\": %zu}", i ? ", " : "",
           r.icons[i].width, r.icons[i].height, r.icons[i].bitCount, r.icons[i].png ? "true" : "false",
           r.icons[i].bytes.size());
  printf("],\n    \"file_version\": %s, \"product_version\": %s, \"version_strings\": {",
         Json(r.fileVersion).c_str(), Json(r.productVersion).c_str());
  for (size_t i = 0; i < r.versionStrings.size(); i++)
    printf("%s%s: %s", i ? ", " : "", Json(r.versionStrings[i].first).c_str(), Json(r.versionStrings[i].second).c_str());
  printf("},\n    \"text\": %s, \"license\": %s},\n", Json(r.bodyText).c_str(), Json(r.licenseText).c_str());
}

void PrintJson(const SfxView& v) {
  printf("{\n  \"file\": %s,\n  \"size\": %llu,\n  \"stub\": %s,\n", Json(v.file).c_str(), static_cast<unsigned long long>(v.fileSize),
         Json(v.arch).c_str());
  printf("  \"record\": {\"offset\": %zu", v.recordAt);
  for (size_t i = 0; i < sizeof kRecordFields / sizeof kRecordFields[0]; i++)
    printf(", \"%s\": %u", kRecordFields[i].name, v.fields[i]);
  printf("},\n  \"flags\": [");
  bool first = true;
  for (const auto& [bit, name] : kFlagNames)
    if (v.Field("SfxFlags") & bit) printf("%s\"%s\"", first ? "" : ", ", name), first = false;
  printf("],\n  \"options\": %s,\n  \"texts\": {", Json(OptionsOf(v)).c_str());
  for (unsigned i = 0; i < kTextCount; i++)
    printf("%s\"%s\": %s", i ? ", " : "", kTextNames[i], Json(v.texts[i]).c_str());
  if (v.takesSwitches) {
    printf("},\n  \"switches\": {");
    for (const auto& [key, word] : SwitchesOf(v)) printf("\"%s\": %s, ", key, Json(word).c_str());
    printf("\"existing_files\": \"%s\"},\n", ExistingFilesOf(v));
  } else {
    printf("},\n  \"switches\": null,\n");
  }
  PrintJsonResources(v);
  printf("  \"spanned\": %s,\n", v.spanned ? "true" : "false");
  printf("  \"volumes\": %u,\n", v.volumes.lastVolume);
  if (!v.archiveRead) {
    printf("  \"archive_problem\": %s,\n  \"entries\": []\n}\n", Json(v.spanned ? "" : v.archiveProblem).c_str());
    return;
  }
  printf("  \"entries\": [");
  for (size_t i = 0; i < v.archive.entries.size(); i++) {
    const ZipEntry& e = v.archive.entries[i];
    printf("%s\n    {\"name\": %s, \"method\": %u, \"size\": %llu, \"packed\": %llu, \"crc32\": %u, \"encrypted\": %s, "
           "\"dos_date\": %u, \"dos_time\": %u, \"reencoded_from\": %u, \"name_encoding\": \"%s\"}",
           i ? "," : "", Json(EntryName(e)).c_str(), e.method, static_cast<unsigned long long>(e.uncompressedSize),
           static_cast<unsigned long long>(StoredSize(e)), e.crc32,
           (e.flags & kFlagEncryptedEntry) ? "true" : "false", e.modDate, e.modTime, ReencodedFrom(e),
           kNameKindWords[static_cast<int>(NameKindOf(e))]);
  }
  printf("\n  ]\n}\n");
}

}  // namespace

int InfoCommand(int argc, char** argv) {
  const CliCommand& command = *FindCommand("info");
  InfoMode mode = InfoMode::Summary;
  std::string file;
  bool operandsOnly = false;  // after "--", a name that starts with '-' is the file's
  for (int i = 0; i < argc; i++) {
    std::string arg = argv[i];
    if (!operandsOnly && arg == "--") {
      operandsOnly = true;
      continue;
    }
    if (operandsOnly || arg.empty() || arg[0] != '-') {
      if (!file.empty()) return UsageError("info", "takes one FILE.exe; '" + arg + "' is another");
      file = arg;
      continue;
    }
    const CliOption* option = FindOption(command, arg);
    if (!option) return UsageError("info", "unknown option " + arg);
    if (!strcmp(option->name, "--help")) {
      fputs(UsageText(command).c_str(), stdout);
      return 0;
    }
    mode = !strcmp(option->name, "--json") ? InfoMode::Json : InfoMode::Entries;
  }
  if (file.empty()) return UsageError("info", "FILE.exe is required");
  std::string why;
  SharedBytes bytes = OpenFileBytes(file, &why);
  if (!bytes) return FailureLine("info", "cannot read " + file + ": " + why);
  std::vector<uint8_t> head;
  long at = ReadImagePart(*bytes, &head) ? LocateSfxRecord(head.data(), head.size()) : -1;
  if (at < 0) return FailureLine("info", file + " is not a self-extractor (no configuration record)");
  SfxView view = ReadView(file, bytes, head, static_cast<size_t>(at));
  if (mode == InfoMode::Json) {
    PrintJson(view);
  } else {
    PrintText(view);
    PrintArchive(view, mode == InfoMode::Entries);
  }
  std::string difference;
  // A volume set with a file missing or of another size is damaged too.
  if (!view.spanned && !view.archiveBytes.bytes) return FailureLine("info", file + " is damaged: " + view.archiveProblem);
  if (!view.spanned &&
      !CompareWalkWithDirectory(view.archiveBytes.bytes, view.archiveBytes.volumeStarts, view.Field("ArchiveOffset"),
                                &difference))
    return FailureLine("info", file + " is damaged: " + difference);
  return 0;
}
