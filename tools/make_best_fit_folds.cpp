// Writes stub/output/best_fit_table.cpp, the table of the characters that
// Windows' best-fit conversion to an ANSI or OEM code page folds into ASCII
// that the entry-name rules care about. A Windows console program: it asks
// WideCharToMultiByte itself, for every character of the Basic Multilingual
// Plane in every code page below, so the table is what the conversion does
// (under Wine, whose code-page tables carry the published best-fit
// mappings). The Wine tier runs it again and compares its output with the
// checked-in file (tests/wine/themes_names.py, theme best_fit_folds).
//
// usage: make_best_fit_folds.exe > stub/output/best_fit_table.cpp
//
// What counts as a fold: the conversion of the one character gives one byte
// below 0x80 and does not report that it used the default character (the
// '?' written for a character the code page cannot show at all, which is no
// best fit). Kept are folds into the characters the name rules look at:
// separators, ':', '.', the blank, the characters Windows never allows in a
// name (* ? " < > |) and the letters and digits that spell a device name
// (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1-9, LPT1-9). A fold into a
// control character (the OEM code pages give U+263A 0x01) only makes the
// name unusable to a program that uses the ANSI API, and is left out.
//
// Where code pages fold one character differently, the table keeps the
// fold that the rules refuse in the most names: first the characters
// refused anywhere, then separators, '.', the blank, and the letters and
// digits last. The generated file lists those characters in its comment.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>

namespace {

// The ANSI code pages the builder supports (--codepage) and the OEM code
// pages that Windows pairs with them; 874, 932, 936, 949 and 950 are both.
const UINT kCodePages[] = {1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 874, 932, 936, 949, 950,
                           437,  720,  737,  775,  850,  852,  857,  862,  866};
constexpr int kCodePageCount = sizeof kCodePages / sizeof kCodePages[0];

// The folds kept, in the order of preference above; letters upper case.
// '/' and '\\' are one class, as are the digits 1 to 9 (any of them makes
// COMn a device).
const char kKeptInPreference[] = ":*?\"<>|\\. $ACILMNOPRTUX123456789";

char ClassOf(unsigned char byte) {
  char c = static_cast<char>(byte);
  if (c == '/') return '\\';
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  if (c >= '1' && c <= '9') return '1';
  return c && strchr(kKeptInPreference, c) ? c : 0;
}

// The groups of the table, in the order above, '/' beside '\\'.
const char kGroupOrder[] = ":*?\"<>|\\/. $ACILMNOPRTUX123456789";

int Preference(char c) { return static_cast<int>(strchr(kKeptInPreference, c) - kKeptInPreference); }

// What the conversion to code page `page` folds `codePoint` into: a byte
// below 0x80, or -1 (no fold: the character has a byte of its own, is not
// in the code page, or becomes more than one byte). Two ASCII bytes for one
// character would escape the table, and end the program.
int FoldIn(UINT page, unsigned codePoint) {
  WCHAR wide = static_cast<WCHAR>(codePoint);
  char bytes[8];
  BOOL usedDefault = FALSE;
  int length = WideCharToMultiByte(page, 0, &wide, 1, bytes, sizeof bytes, nullptr, &usedDefault);
  if (length <= 0 || usedDefault) return -1;
  if (length > 1 && static_cast<unsigned char>(bytes[0]) < 0x80) {
    fprintf(stderr, "U+%04X becomes %d bytes in code page %u, the first ASCII\n", codePoint, length, page);
    ExitProcess(2);
  }
  return length == 1 && static_cast<unsigned char>(bytes[0]) < 0x80 ? static_cast<unsigned char>(bytes[0]) : -1;
}

struct Fold {
  unsigned codePoint;
  char folded;  // the kept fold, upper case for a letter
};

Fold folds[2048];
int foldCount;
char disagreements[8192];  // the comment lines on characters the code pages fold differently

// The fold of codePoint kept for the table, or 0; notes a disagreement.
char KeptFold(unsigned codePoint) {
  int byteIn[kCodePageCount];
  char kept = 0;
  bool differ = false;
  for (int n = 0; n < kCodePageCount; n++) {
    byteIn[n] = FoldIn(kCodePages[n], codePoint);
    char c = byteIn[n] < 0 ? 0 : ClassOf(static_cast<unsigned char>(byteIn[n]));
    if (!c) continue;
    if (kept && ClassOf(static_cast<unsigned char>(kept)) != c) differ = true;
    char upper = static_cast<char>(byteIn[n] >= 'a' && byteIn[n] <= 'z' ? byteIn[n] - 32 : byteIn[n]);
    if (!kept || Preference(c) < Preference(ClassOf(static_cast<unsigned char>(kept)))) kept = upper;
  }
  if (differ) {
    char line[512];
    int at = snprintf(line, sizeof line, "//   U+%04X kept as '%c':", codePoint, kept);
    for (int n = 0; n < kCodePageCount; n++)
      if (byteIn[n] >= 0x20) at += snprintf(line + at, sizeof line - at, " %u '%c'", kCodePages[n], byteIn[n]);
    if (strlen(disagreements) + strlen(line) + 2 > sizeof disagreements) ExitProcess(2);  // more than expected
    strcat(disagreements, line);
    strcat(disagreements, "\n");
  }
  return kept;
}

void PrintTable() {
  printf("// Generated by tools/make_best_fit_folds.cpp under Wine; do not edit.\n");
  printf("//\n");
  printf("// The characters of the Basic Multilingual Plane that WideCharToMultiByte's\n");
  printf("// best-fit conversion folds into an ASCII character the entry-name rules\n");
  printf("// look at, in at least one of the code pages");
  for (int n = 0; n < kCodePageCount; n++) printf("%s%u", n % 12 == 0 ? "\n//  " : " ", kCodePages[n]);
  printf(".\n// Code pages that fold one character differently:\n%s", disagreements);
  printf("#include \"output/best_fit_table.h\"\n\n");
  // One group per folded character, in the order of kBestFitFolded.
  char groups[64] = "";
  int groupCount = 0;
  for (const char* c = kGroupOrder; *c; c++) {
    bool any = false;
    for (int n = 0; n < foldCount; n++) any = any || folds[n].folded == *c;
    if (any) groups[groupCount++] = *c;
  }
  printf("const char kBestFitFolded[] = \"");
  for (int g = 0; g < groupCount; g++) printf(groups[g] == '\\' || groups[g] == '"' ? "\\%c" : "%c", groups[g]);
  printf("\";\n\n");
  printf("const uint16_t kBestFitGroupEnds[] = {");
  int end = 0;
  for (int g = 0; g < groupCount; g++) {
    for (int n = 0; n < foldCount; n++) end += folds[n].folded == groups[g];
    printf("%s%d", g ? ", " : "", end);
  }
  printf("};\n\n");
  printf("const uint16_t kBestFitChars[] = {\n");
  for (int g = 0; g < groupCount; g++) {
    int inLine = 0;
    printf("    // '%c'\n   ", groups[g]);
    for (int n = 0; n < foldCount; n++) {
      if (folds[n].folded != groups[g]) continue;
      if (inLine == 10) {
        printf("\n   ");
        inLine = 0;
      }
      printf(" 0x%04X,", folds[n].codePoint);
      inLine++;
    }
    printf("\n");
  }
  printf("};\n\n");
  printf("const unsigned kBestFitGroupCount = %d;\n", groupCount);
  printf("static_assert(sizeof kBestFitChars / sizeof kBestFitChars[0] == %d);\n", foldCount);
}

}  // namespace

int main() {
  _setmode(_fileno(stdout), _O_BINARY);  // the same bytes as the checked-in file, without CR
  for (unsigned codePoint = 0x80; codePoint <= 0xFFFF; codePoint++) {
    if (codePoint >= 0xD800 && codePoint <= 0xDFFF) continue;  // surrogates are no characters of their own
    char kept = KeptFold(codePoint);
    if (!kept) continue;
    if (foldCount == sizeof folds / sizeof folds[0]) return 2;  // more folds than this program expects
    folds[foldCount++] = {codePoint, kept};
  }
  PrintTable();
  return 0;
}
