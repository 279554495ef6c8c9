#include "encoding.h"

#include <algorithm>

bool TextEncodingFromName(const std::string& name, TextEncoding* encoding) {
  if (name == "UTF-8")
    *encoding = TextEncoding::Utf8;
  else if (name == "latin1")
    *encoding = TextEncoding::Latin1;
  else if (name == "windows-1252")
    *encoding = TextEncoding::Windows1252;
  else if (name == "native")
    *encoding = TextEncoding::Native;
  else
    return false;
  return true;
}

bool IsValidUtf8(const char* text, size_t length) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* const end = p + length;
  while (p < end) {
    const unsigned char lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
    // The second byte's range depends on the lead: it rules out overlong
    // forms (E0, F0), surrogates (ED) and code points past U+10FFFF (F4).
    size_t size;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      size = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      size = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      size = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (static_cast<size_t>(end - p) < size || p[1] < low || p[1] > high) return false;
    for (size_t k = 2; k < size; ++k)
      if ((p[k] & 0xC0) != 0x80) return false;
    p += size;
  }
  return true;
}

namespace {

// The Unicode code point of a windows-1252 byte from 0x80 to 0x9F. The five
// bytes that Windows leaves undefined map to the C1 controls of the same
// value, as Latin-1 reads them, so that every byte converts.
uint32_t Windows1252CodePoint(unsigned char byte) {
  static const uint16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  return byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : byte;
}

uint32_t CodePoint(unsigned char byte, TextEncoding encoding) {
  return encoding == TextEncoding::Windows1252 ? Windows1252CodePoint(byte) : byte;
}

size_t Utf8Size(uint32_t code) { return code < 0x80 ? 1 : code < 0x800 ? 2 : 3; }

}  // namespace

size_t ConvertedSize(const char* text, size_t length, TextEncoding encoding) {
  size_t size = 0;
  for (size_t i = 0; i < length; ++i)
    size += Utf8Size(CodePoint(static_cast<unsigned char>(text[i]), encoding));
  return size;
}

void ConvertText(const char* text, size_t length, TextEncoding encoding, char* out) {
  for (size_t i = 0; i < length; ++i) {
    const uint32_t code = CodePoint(static_cast<unsigned char>(text[i]), encoding);
    if (code < 0x80) {
      *out++ = static_cast<char>(code);
    } else if (code < 0x800) {
      *out++ = static_cast<char>(0xC0 | (code >> 6));
      *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else {
      *out++ = static_cast<char>(0xE0 | (code >> 12));
      *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (code & 0x3F));
    }
  }
}

namespace {

// Of the first `pairs` two-byte units, how many have a NUL as their first
// byte and how many as their second.
void CountNulHalves(const unsigned char* bytes, size_t pairs, size_t* first, size_t* second) {
  *first = *second = 0;
  for (size_t i = 0; i < pairs; ++i) {
    *first += bytes[2 * i] == 0;
    *second += bytes[2 * i + 1] == 0;
  }
}

}  // namespace

WideEncoding DetectWideEncoding(const unsigned char* bytes, size_t length, bool* byteOrderMark) {
  *byteOrderMark = true;
  if (length >= 4 && bytes[0] == 0xFF && bytes[1] == 0xFE && bytes[2] == 0 && bytes[3] == 0)
    return WideEncoding::Utf32Le;
  if (length >= 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0xFE && bytes[3] == 0xFF)
    return WideEncoding::Utf32Be;
  if (length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return WideEncoding::Utf16Le;
  if (length >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return WideEncoding::Utf16Be;
  *byteOrderMark = false;
  // Text of ASCII characters in UTF-16 has a NUL in one half of every unit
  // and none in the other; a file of 8-bit text has no NULs at all.
  const size_t pairs = std::min<size_t>(length / 2, 256);
  if (pairs < 2) return WideEncoding::None;
  size_t first, second;
  CountNulHalves(bytes, pairs, &first, &second);
  if (second * 2 >= pairs && first == 0) return WideEncoding::Utf16Le;
  if (first * 2 >= pairs && second == 0) return WideEncoding::Utf16Be;
  return WideEncoding::None;
}

const char* WideEncodingName(WideEncoding encoding) {
  switch (encoding) {
    case WideEncoding::Utf16Le:
      return "UTF-16LE";
    case WideEncoding::Utf16Be:
      return "UTF-16BE";
    case WideEncoding::Utf32Le:
      return "UTF-32LE";
    case WideEncoding::Utf32Be:
      return "UTF-32BE";
    case WideEncoding::None:
      break;
  }
  return "";
}
