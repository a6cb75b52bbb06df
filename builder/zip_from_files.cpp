// Making an archive from files and folders (see zip_from_files.h).
#include "builder/zip_from_files.h"

#include "builder/text_codec.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>
#include <ctime>

namespace {

// The low byte holds the MS-DOS attributes and the high 16 bits the Unix mode (type bits and
// permissions), which a reader takes from there because kMadeByUnix names Unix as the host.
constexpr uint32_t kFolderAttributes = 0x10 | (040755u << 16);  // MS-DOS folder bit, Unix mode
constexpr uint32_t kFileAttributes = 0x20 | (0100644u << 16);  // MS-DOS archive bit, Unix mode
// The high byte 3 names Unix as the host system; the low byte 20 is format version 2.0.
constexpr uint16_t kMadeByUnix = (3 << 8) | 20;
// A DOS date holds the years 1980 to 2107 (7 bits from 1980), as struct tm
// counts them from 1900.
constexpr int kDosFirstYear = 80;
// The DOS year field has 7 bits counting from 1980, so 80 + 127 = 207 is the last tm_year it
// holds.
constexpr int kDosLastYear = 207;

// The state of one walk: Add sends each path to AddFolder or AddFile, and each entry pushed onto
// tree->archive.entries gets its element in tree->diskPaths at the same index, which ReadTreeEntry
// relies on.
struct Collector {
  const FileSource& source;
  FileTree* tree;
  std::string* error;
  std::set<std::string> stored;  // names already in the archive: a path given twice is stored once
  std::set<std::pair<dev_t, ino_t>> foldersEntered;  // a followed link cannot lead round in a circle

  bool Fail(const std::string& why) {
    *error = why;
    return false;
  }
  // A failure of the system, with its reason.
  bool FailWithReason(const std::string& what) { return Fail(what + ": " + strerror(errno)); }
  bool Excluded(const std::string& name) const;
  // With a latest date set, a later modification time is lowered to it: an mtime of 2000 with
  // latestDate 1500 gives 1500, while an mtime of 1000 stays 1000.
  int64_t DateOf(const struct stat& info) const {
    return source.haveLatestDate && info.st_mtime > source.latestDate ? source.latestDate : info.st_mtime;
  }
  // Absolute paths and walks without -C use the path as given; other paths are looked up under
  // baseFolder.
  std::string OnDisk(const std::string& path) const {
    return source.baseFolder.empty() || path[0] == '/' ? path : source.baseFolder + "/" + path;
  }
  bool Add(const std::string& diskPath, const std::string& name);
  bool AddFolder(const std::string& diskPath, const std::string& name, const struct stat& info);
  bool AddFile(const std::string& diskPath, const std::string& name, const struct stat& info);
};

// A name for a message line: control characters as \xNN, so that the
// message stays one line.
std::string ShownName(const std::string& name) {
  // Each control byte becomes four characters, e.g. a newline (0x0A) becomes \x0A; every other
  // byte is copied as it is.
  std::string shown;
  for (unsigned char c : name) {
    char escaped[8];
    snprintf(escaped, sizeof escaped, "\\x%02X", c);
    shown += c < 0x20 || c == 0x7F ? std::string(escaped) : std::string(1, static_cast<char>(c));
  }
  return shown;
}

// The refusal of a name the self-extractor would refuse when it runs.
std::string UnsafeNameRefusal(const std::string& name) {
  return "the name \"" + ShownName(name) + "\" is unsafe on Windows (it reaches outside the folder, names a device or"
         " holds a character Windows forbids, as written or once converted to a code page)";
}

// The name an entry is stored under: the path as given, without "./",
// leading separators or a trailing one; ".." is refused.
bool StoredName(const std::string& path, std::string* name_ret, std::string* error_ret) {
  // Splits on '/' and drops empty and "." parts, so "./a//b/" gives "a/b" and "/x" gives "x"; a
  // ".." part anywhere, as in "a/../b", is refused. "." or "/" alone gives the empty name, the
  // root of a walk.
  std::string name;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(at, end - at);
    if (part == "..") {
      *error_ret = "path \"" + path + "\" reaches outside its folder; use -C";
      return false;
    }
    if (!part.empty() && part != ".") name += (name.empty() ? "" : "/") + part;
    at = end + 1;
  }
  *name_ret = name;
  return true;
}

// An empty name (the walk's root) adds no entry of its own, and its children are named without a
// prefix. A folder's diskPaths element is left empty, which ReadTreeEntry takes as no data.
bool Collector::AddFolder(const std::string& diskPath, const std::string& name, const struct stat& info) {
  if (!name.empty()) {
    ZipEntry entry;
    if (!StoreEntryName(name + "/", source.names, &entry, error)) return false;
    if (entry.name.size() > NameLimit(entry.flags)) return Fail("the name \"" + name + "/\" is " + NameLimitRefusal(entry.flags));
    if (!SelfExtractorAcceptsName(name + "/")) return Fail(UnsafeNameRefusal(name + "/"));
    entry.versionMadeBy = kMadeByUnix;
    entry.versionNeeded = 10;
    entry.externalAttributes = kFolderAttributes;
    DosDateTime(DateOf(info), source.haveLatestDate, &entry.modDate, &entry.modTime);
    tree->archive.entries.push_back(std::move(entry));
    tree->diskPaths.emplace_back();
  }
  // Entries in foldersEntered are never removed, so any folder reached a second time by device and
  // inode fails, whether by a link cycle or under another name.
  if (!foldersEntered.insert({info.st_dev, info.st_ino}).second)
    return Fail("the folder " + diskPath + " leads back into itself through a symbolic link");
  DIR* listing = opendir(diskPath.c_str());
  if (!listing) return FailWithReason("cannot read the folder " + diskPath);
  std::vector<std::string> children;
  while (dirent* child = readdir(listing))
    if (strcmp(child->d_name, ".") && strcmp(child->d_name, "..")) children.push_back(child->d_name);
  closedir(listing);
  // Sorting makes the order independent of the order readdir returns, so the same tree gives the
  // same archive.
  std::sort(children.begin(), children.end());
  for (const std::string& child : children)
    if (!Add(diskPath + "/" + child, name.empty() ? child : name + "/" + child)) return false;
  return true;
}

// The size is the one stat gave; ReadTreeEntry replaces it with the number of bytes actually read.
bool Collector::AddFile(const std::string& diskPath, const std::string& name, const struct stat& info) {
  ZipEntry entry;
  if (!StoreEntryName(name, source.names, &entry, error)) return false;
  if (entry.name.size() > NameLimit(entry.flags)) return Fail("the name \"" + name + "\" is " + NameLimitRefusal(entry.flags));
  if (!SelfExtractorAcceptsName(name)) return Fail(UnsafeNameRefusal(name));
  entry.versionMadeBy = kMadeByUnix;
  entry.externalAttributes = kFileAttributes;
  DosDateTime(DateOf(info), source.haveLatestDate, &entry.modDate, &entry.modTime);
  entry.uncompressedSize = static_cast<uint64_t>(info.st_size);
  entry.versionNeeded = 10;  // stored until the pool deflates it
  tree->archive.entries.push_back(std::move(entry));
  tree->diskPaths.push_back(diskPath);
  return true;
}

// The whole file at `path`, read to its end (it may have changed since the
// walk); false when it cannot be read.
bool ReadFileData(const std::string& path, std::vector<uint8_t>* data_ret, std::string* error_ret) {
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) {
    *error_ret = "cannot read " + path + ": " + strerror(errno);
    return false;
  }
  struct stat info;
  std::vector<uint8_t>& data = *data_ret;
  data.clear();
  constexpr size_t kChunk = 1 << 16;
  // Room for the last read, which finds the end, so that a file that has
  // not changed is read without the vector growing (and copying itself).
  if (fstat(fileno(file), &info) == 0 && info.st_size > 0)
    data.reserve(static_cast<size_t>(info.st_size) + kChunk);
  size_t got;
  do {
    size_t at = data.size();
    data.resize(at + kChunk);
    got = fread(data.data() + at, 1, kChunk, file);
    data.resize(at + got);
  } while (got == kChunk);
  bool failed = ferror(file);
  fclose(file);
  if (failed) *error_ret = "cannot read " + path + ": " + strerror(errno);
  return !failed;
}

bool Collector::Excluded(const std::string& name) const {
  std::string own = name.substr(name.rfind('/') + 1);
  for (const std::string& glob : source.excludes) {
    bool wholePath = glob.find('/') != std::string::npos;
    if (fnmatch(glob.c_str(), (wholePath ? name : own).c_str(), wholePath ? FNM_PATHNAME : 0) == 0) return true;
  }
  return false;
}

bool Collector::Add(const std::string& diskPath, const std::string& name) {
  // An excluded folder returns before it is read, so nothing under it is stored. The empty name of
  // a walk root skips both this check and the one below.
  if (!name.empty() && Excluded(name)) return true;
  if (!name.empty() && !stored.insert(name).second) return true;
  struct stat info;
  // lstat sees the link itself; only with followLinks does stat replace info with what it points
  // to, and a followed folder then passes through foldersEntered.
  if (lstat(diskPath.c_str(), &info) != 0) return FailWithReason("cannot read " + diskPath);
  if (S_ISLNK(info.st_mode)) {
    if (!source.followLinks) {
      fprintf(stderr, "dravik-sfx build: left out the symbolic link %s (--follow-links stores what it points to)\n",
              TerminalText(diskPath, kTerminalCodePage).c_str());
      return true;
    }
    if (stat(diskPath.c_str(), &info) != 0) return FailWithReason("cannot follow the symbolic link " + diskPath);
  }
  if (S_ISDIR(info.st_mode)) return AddFolder(diskPath, name, info);
  if (S_ISREG(info.st_mode)) {
    if (name.empty()) return Fail("no name to store " + diskPath + " under");
    return AddFile(diskPath, name, info);
  }
  return Fail(diskPath + " is neither a file nor a folder");
}

}  // namespace

// The date packs year - 1980 into 7 bits, month 1 to 12 into 4 and the day into 5; the time packs
// hours into 5, minutes into 6 and seconds / 2 into 5, so 13:45:31 gives (13 << 11) | (45 << 5) |
// 15 = 28079 and is read back as 13:45:30.
void DosDateTime(int64_t unixTime, bool utc, uint16_t* date_ret, uint16_t* time_ret) {
  time_t seconds = static_cast<time_t>(unixTime);
  struct tm fields;
  if (utc) gmtime_r(&seconds, &fields);
  else localtime_r(&seconds, &fields);
  // A clamped time is rebuilt from zeroed fields: month 0 and day 1 give the first DOS day at
  // midnight.
  if (fields.tm_year < kDosFirstYear) {
    fields = tm{};
    fields.tm_year = kDosFirstYear;
    fields.tm_mday = 1;
  } else if (fields.tm_year > kDosLastYear) {
    fields = tm{};
    fields.tm_year = kDosLastYear;
    fields.tm_mon = 11;
    fields.tm_mday = 31;
    fields.tm_hour = 23;
    fields.tm_min = 59;
    fields.tm_sec = 58;
  }
  *date_ret = static_cast<uint16_t>(((fields.tm_year - 80) << 9) | ((fields.tm_mon + 1) << 5) | fields.tm_mday);
  *time_ret = static_cast<uint16_t>((fields.tm_hour << 11) | (fields.tm_min << 5) | (fields.tm_sec / 2));
}

// The tree is emptied first; on failure it keeps the entries made so far and error_ret holds the
// reason. Names come from StoredName, while the file is opened by the path as given.
bool WalkFiles(const FileSource& source, FileTree* tree_ret, std::string* error_ret) {
  Collector collector{source, tree_ret, error_ret, {}, {}};
  *tree_ret = FileTree();
  for (const std::string& path : source.paths) {
    std::string name;
    if (!StoredName(path, &name, error_ret)) return false;
    if (!collector.Add(collector.OnDisk(path), name)) return false;
  }
  return true;
}

bool ReadTreeEntry(const FileTree& tree, size_t index, ZipEntry& entry, std::string* error_ret) {
  const std::string& path = tree.diskPaths[index];
  // A folder's empty disk path leaves the entry as it is.
  if (path.empty()) return true;
  if (!ReadFileData(path, &entry.data, error_ret)) return false;
  entry.crc32 = static_cast<uint32_t>(crc32_z(0, entry.data.data(), entry.data.size()));
  // The size is taken from the bytes read, not from the walk's stat, since the file may have
  // changed in between.
  entry.uncompressedSize = entry.data.size();
  return true;
}
