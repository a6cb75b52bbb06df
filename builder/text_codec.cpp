// Code page conversions through iconv (see text_codec.h).
#include "builder/text_codec.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The name iconv is asked for is "CP" followed by the number, so 1252 gives "CP1252".
std::string IconvName(unsigned codePage) { return "CP" + std::to_string(codePage); }

// Converts all of `in` from one iconv encoding to another; false when iconv
// does not know either or a sequence cannot be converted.
bool Convert(const std::string& in, const std::string& from, const std::string& to, std::string* out) {
  // iconv_open takes the target encoding first, then the source. A failed open returns
  // (iconv_t)-1, not null.
  iconv_t converter = iconv_open(to.c_str(), from.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) return false;
  // iconv takes a non-const input pointer, so the input is copied before it is converted.
  std::string source = in;
  // The output is sized up front at four bytes per input byte plus four, then cut back to what
  // iconv wrote.
  out->assign(in.size() * 4 + 4, '\0');
  char* fromAt = source.data();
  char* toAt = out->data();
  size_t fromLeft = source.size(), toLeft = out->size();
  // The second call, with no input, writes any closing shift sequence the target needs. The output
  // is trimmed even on failure, so *out keeps what was converted before the error.
  bool ok = iconv(converter, &fromAt, &fromLeft, &toAt, &toLeft) != static_cast<size_t>(-1) &&
            iconv(converter, nullptr, nullptr, &toAt, &toLeft) != static_cast<size_t>(-1);
  iconv_close(converter);
  out->resize(out->size() - toLeft);
  return ok;
}

bool IconvKnows(unsigned codePage) {
  iconv_t converter = iconv_open("UTF-8", IconvName(codePage).c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(converter);
  return true;
}

}  // namespace

bool Utf8ToUtf16(const std::string& utf8, std::u16string* out) {
  out->clear();
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    // The sequence length comes from the lead byte: 0xxxxxxx gives 1, 110xxxxx 2, 1110xxxx 3 and
    // 11110xxx 4. A continuation byte, or 0xF8 and above, gives 0 and fails.
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (!length || i + length > utf8.size()) return false;
    // The lead byte keeps its low 7 - length bits, with mask 0x1F for two bytes, 0x0F for three
    // and 0x07 for four. "é" as C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
    char32_t point = length == 1 ? c : c & (0x7F >> length);
    for (size_t k = 1; k < length; k++) {
      unsigned char next = static_cast<unsigned char>(utf8[i + k]);
      if ((next >> 6) != 2) return false;
      point = point << 6 | (next & 0x3F);
    }
    // This is the smallest code point each length may carry. Anything lower is an overlong form
    // and is refused; for example, C0 80 decodes to 0, which is below 0x80.
    static const char32_t kShortestFrom[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kShortestFrom[length] || point > 0x10FFFF || (point >= 0xD800 && point < 0xE000)) return false;
    // Code points above U+FFFF become a surrogate pair. U+1F600 less 0x10000 is 0xF600, giving
    // 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (point >= 0x10000) {
      out->push_back(static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(point));
    }
    i += length;
  }
  return true;
}

std::string Utf16ToUtf8(const std::u16string& utf16) {
  std::string out;
  for (size_t i = 0; i < utf16.size(); i++) {
    char32_t point = utf16[i];
    // A high surrogate joins the next unit only when that unit is a low surrogate, and ++i
    // consumes it. Any other surrogate, alone or out of order, becomes U+FFFD.
    if (point >= 0xD800 && point < 0xDC00 && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] < 0xE000)
      point = 0x10000 + ((point - 0xD800) << 10) + (utf16[++i] - 0xDC00);
    else if (point >= 0xD800 && point < 0xE000)
      point = 0xFFFD;
    // The shortest form is written: one byte up to U+007F, two up to U+07FF, three up to U+FFFF,
    // and four above that.
    if (point < 0x80) {
      out += static_cast<char>(point);
    } else if (point < 0x800) {
      out += static_cast<char>(0xC0 | point >> 6);
      out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
      out += static_cast<char>(0xE0 | point >> 12);
      out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | point >> 18);
      out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (point & 0x3F));
    }
  }
  return out;
}

bool IsDoubleByteLead(uint8_t byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }

bool IsSupportedCodePage(unsigned codePage) {
  // Only the listed Windows ANSI pages count, and only when iconv can open a converter from them
  // to UTF-8.
  bool windowsAnsi = codePage == 874 || codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950 ||
                     (codePage >= 1250 && codePage <= 1258);
  return windowsAnsi && IconvKnows(codePage);
}

// Any number from 1 to 64999 is accepted, provided iconv knows its "CP" name.
bool IsKnownCodePage(unsigned codePage) { return codePage > 0 && codePage < 65000 && IconvKnows(codePage); }

bool Utf8ToCodePage(const std::string& utf8, unsigned codePage, std::string* out) {
  return Convert(utf8, "UTF-8", IconvName(codePage), out);
}

bool CodePageToUtf8(const std::string& text, unsigned codePage, std::string* out) {
  return Convert(text, IconvName(codePage), "UTF-8", out);
}

bool IsDoubleByteLead(uint8_t byte, unsigned codePage) {
  if (codePage == 932) return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
  if (codePage == 936 || codePage == 949 || codePage == 950) return byte >= 0x81 && byte <= 0xFE;
  return false;
}

bool IsValidUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (!length || i + length > text.size()) return false;
    for (size_t k = 1; k < length; k++)
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) return false;
    // Overlong forms, surrogates and code points above U+10FFFF (RFC 3629).
    unsigned char next = length > 1 ? static_cast<unsigned char>(text[i + 1]) : 0;
    // The checks per lead byte are as follows. C0 and C1 only start overlong pairs. E0 needs a
    // second byte of A0 or more. ED above 9F would encode a surrogate. F0 needs 90 or more. F4
    // above 8F, and any lead above F4, pass U+10FFFF.
    if ((length == 2 && c < 0xC2) || (c == 0xE0 && next < 0xA0) || (c == 0xED && next > 0x9F) ||
        (c == 0xF0 && next < 0x90) || (c == 0xF4 && next > 0x8F) || c > 0xF4)
      return false;
    i += length;
  }
  return true;
}

bool IsPlainAscii(const std::string& text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

std::string ShownAsUtf8(const std::string& text, unsigned codePage) {
  // Text that is already valid UTF-8, plain ASCII included, is returned unconverted, even when it
  // came from a code page.
  return IsValidUtf8(text) ? text : ReadInCodePage(text, codePage);
}

// These are U+2028 and U+2029 (line and paragraph separators), the marks
// U+061C, U+200E and U+200F, the embeddings and overrides U+202A to U+202E
// and the isolates U+2066 to U+2069: "a<U+202E>txt.exe" shows as
// "aexe.txt" there.
unsigned LayoutControlAt(const std::string& text, size_t i, size_t* length) {
  auto byte = [&](size_t at) { return at < text.size() ? static_cast<unsigned char>(text[at]) : 0u; };
  unsigned c = byte(i);
  // U+061C is the two-byte sequence D8 9C, the only listed character outside U+2000 to U+207F.
  if (c == 0xD8 && byte(i + 1) == 0x9C) {
    *length = 2;
    return 0x061C;
  }
  // The three-byte sequences E2 80 xx and E2 81 xx cover U+2000 to U+207F, where the other listed
  // characters lie.
  if (c != 0xE2 || (byte(i + 1) != 0x80 && byte(i + 1) != 0x81) || (byte(i + 2) & 0xC0) != 0x80) return 0;
  // The E2 lead contributes 0x2000. E2 80 AE gives 0x2000 | 0x2E = 0x202E, and E2 81 A6 gives
  // 0x2000 | 1 << 6 | 0x26 = 0x2066.
  unsigned codePoint = 0x2000 | (byte(i + 1) & 0x3F) << 6 | (byte(i + 2) & 0x3F);
  bool layout = codePoint == 0x200E || codePoint == 0x200F || (codePoint >= 0x2028 && codePoint <= 0x2029) ||
                (codePoint >= 0x202A && codePoint <= 0x202E) || (codePoint >= 0x2066 && codePoint <= 0x2069);
  *length = 3;
  // *length is set to 3 even for a character that is not listed, but 0 is returned then, and
  // callers act only on a nonzero result.
  return layout ? codePoint : 0;
}

std::string TerminalText(const std::string& text, unsigned codePage, const char* alsoEscaped) {
  std::string shown = ShownAsUtf8(text, codePage), out;
  char escaped[8];
  for (size_t i = 0; i < shown.size(); i++) {
    unsigned char c = static_cast<unsigned char>(shown[i]);
    unsigned char next = i + 1 < shown.size() ? static_cast<unsigned char>(shown[i + 1]) : 0;
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {  // a C1 control in UTF-8
      snprintf(escaped, sizeof escaped, "\\u%04X", next);
      out += escaped;
      i++;
    } else if (size_t length = 0; unsigned layout = LayoutControlAt(shown, i, &length)) {
      snprintf(escaped, sizeof escaped, "\\u%04X", layout);
      out += escaped;
      // The loop's own increment then moves past the sequence's last byte.
      i += length - 1;
    } else {
      if (c && strchr(alsoEscaped, c)) out += '\\';
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string ReadInCodePage(const std::string& text, unsigned codePage) {
  iconv_t converter = iconv_open("UTF-8", IconvName(codePage).c_str());
  // When iconv does not know the code page, the bytes are returned as they are.
  if (converter == reinterpret_cast<iconv_t>(-1)) return text;
  std::string shown;
  char* from = const_cast<char*>(text.data());
  size_t fromLeft = text.size();
  while (fromLeft > 0) {
    char buffer[256];
    char* to = buffer;
    size_t toLeft = sizeof buffer;
    // The text is converted in 256-byte pieces. E2BIG only means the piece is full, and the next
    // pass resumes where iconv stopped.
    size_t done = iconv(converter, &from, &fromLeft, &to, &toLeft);
    shown.append(buffer, to);
    // Any other failure, such as an invalid or incomplete sequence, writes "?" and skips one byte,
    // so the loop moves past it.
    if (done == static_cast<size_t>(-1) && errno != E2BIG) {  // a byte the code page lacks
      shown += '?';
      from++;
      fromLeft--;
    }
  }
  iconv_close(converter);
  return shown;
}
