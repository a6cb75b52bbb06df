// The fuzz targets' own reading of the Windows name rules, independent of
// the stub's checks (IsSafeEntryName): the component rules, the characters
// no name may hold, and the best-fit folds, read from the generated table's
// data (output/best_fit_table.h) by code of its own. Used by the engine
// target's containment audit and by the build_zip target.
#pragma once

#include "output/best_fit_table.h"

#include <map>
#include <string>

inline char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

inline bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

// The device names Windows opens whatever the folder: the stem before the
// first dot, trailing blanks dropped.
inline bool IsDeviceName(const std::string& component) {
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  std::string stem = component.substr(0, component.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (const char* device : kDevices)
    if (SameIgnoringCase(stem, device)) return true;
  if (stem.size() != 4) return false;
  unsigned char digit = static_cast<unsigned char>(stem[3]);
  bool deviceDigit = (digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
  return deviceDigit && (SameIgnoringCase(stem.substr(0, 3), "COM") || SameIgnoringCase(stem.substr(0, 3), "LPT"));
}

// Why Windows would refuse the component, or null. In a folded spelling a
// trailing dot or blank, which Windows strips, matters only where nothing
// else is left: a component of dots and blanks alone becomes ".." or the
// folder itself; any other still names a place inside the destination.
inline const char* BrokenRule(const std::string& component, bool folded = false) {
  if (component == "..") return "a parent component";
  if (component.find(':') != std::string::npos) return "a colon (drive or stream)";
  bool stripped = component != "." && !component.empty() &&
                  (folded ? component.find_first_not_of(". ") == std::string::npos
                          : component.back() == '.' || component.back() == ' ');
  if (stripped) return folded ? "a component of dots and blanks alone" : "a component ending in a dot or a blank";
  if (IsDeviceName(component)) return "a device name";
  return nullptr;
}

// The characters no Windows name holds besides the separators and ':'; a
// '|' (0x7C) may be a trail byte in code page 932, the others may not.
inline bool IsForbiddenInNames(unsigned char c, bool trailByte) {
  return c < 0x20 || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || (c == '|' && !trailByte);
}

// The best-fit folds by character, built from the table's groups.
inline const std::map<unsigned, char>& BestFitFolds() {
  static const std::map<unsigned, char> folds = [] {
    std::map<unsigned, char> byChar;
    unsigned start = 0;
    for (unsigned group = 0; group < kBestFitGroupCount; group++) {
      for (unsigned i = start; i < kBestFitGroupEnds[group]; i++) byChar[kBestFitChars[i]] = kBestFitFolded[group];
      start = kBestFitGroupEnds[group];
    }
    return byChar;
  }();
  return folds;
}

// A UTF-8 name with every character the table holds folded (a name the
// engine made is well-formed UTF-8: anything else is copied byte by byte).
inline std::string Folded(const std::string& utf8) {
  std::string folded;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char lead = static_cast<unsigned char>(utf8[i]);
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (i + length > utf8.size()) length = 1;
    unsigned codePoint = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; k++) codePoint = codePoint << 6 | (utf8[i + k] & 0x3F);
    auto fold = length > 1 ? BestFitFolds().find(codePoint) : BestFitFolds().end();
    folded += fold != BestFitFolds().end() ? std::string(1, fold->second) : utf8.substr(i, length);
    i += length;
  }
  return folded;
}

// Why the folded spelling of the UTF-8 name `relative`, split at the
// separators the folds give, breaks the rules, or null.
inline const char* FoldedNameBreach(const std::string& relative) {
  std::string folded = Folded(relative);
  size_t start = 0;
  for (size_t end = 0; end <= folded.size(); end++) {
    if (end < folded.size() && folded[end] != '\\' && folded[end] != '/') continue;
    std::string component = folded.substr(start, end - start);
    if (const char* why = BrokenRule(component, true)) return why;
    start = end + 1;
  }
  return nullptr;
}
