// Text encodings: what a CSV-mode read makes of the bytes of its text fields
// and column names. Needs no R, so that fields can be checked and converted
// wherever they are cut; only the making of R strings (columns.cpp) marks them.
//
// What a caller may rely on: AppendText stores a field's text as UTF-8 (or,
// for Native, as the file has it) and never stores anything for a text it
// refuses; only Utf8 refuses, and only bytes that are not UTF-8. Latin-1 and
// windows-1252 texts always convert.
#ifndef FERROLUND_ENCODING_H
#define FERROLUND_ENCODING_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "simd.h"

enum class TextEncoding {
  Utf8,         // checked, stored as it is, marked UTF-8
  Latin1,       // ISO 8859-1, converted to UTF-8
  Windows1252,  // converted to UTF-8; 0x80-0x9F as Windows writes them
  Native        // the bytes as they are, unmarked
};

// The encoding of the R argument's name ("UTF-8", "latin1", "windows-1252",
// "native"); false for any other.
bool TextEncodingFromName(const std::string& name, TextEncoding* encoding);

// Whether the bytes hold none above 0x7F, eight at a time: the text must be
// followed by at least seven readable bytes, as the block buffer pads every
// field, since the last word is read whole and its bytes past the end masked.
inline bool IsAsciiPadded(const char* text, size_t length) {
  uint64_t bits = 0;
  size_t i = 0;
  for (; i + 8 <= length; i += 8) bits |= simd::LoadLittleWord(text + i);
  if (i < length)
    bits |= simd::LoadLittleWord(text + i) & (~uint64_t{0} >> (64 - 8 * (length - i)));
  return (bits & 0x8080808080808080ULL) == 0;
}

// Whether the bytes are well-formed UTF-8: shortest forms only, no UTF-16
// surrogates, nothing above U+10FFFF.
bool IsValidUtf8(const char* text, size_t length);

// Appends text, converted to UTF-8 from the encoding, to out (a container of
// char with resize and data). False, appending nothing, when a Utf8
// text is not UTF-8. The text is padded as IsAsciiPadded needs.
template <typename Bytes>
bool AppendText(const char* text, size_t length, TextEncoding encoding, Bytes* out);

// A file whose first bytes show a 16- or 32-bit encoding, which the reader
// cannot cut: by its byte order mark, or without one by the NUL bytes
// that UTF-16 puts beside every ASCII character.
enum class WideEncoding { None, Utf16Le, Utf16Be, Utf32Le, Utf32Be };

WideEncoding DetectWideEncoding(const unsigned char* bytes, size_t length, bool* byteOrderMark);
const char* WideEncodingName(WideEncoding encoding);

// The UTF-8 form of a Latin-1 or windows-1252 text: its size, and the text
// written to out, which has room for that size.
size_t ConvertedSize(const char* text, size_t length, TextEncoding encoding);
void ConvertText(const char* text, size_t length, TextEncoding encoding, char* out);

// The common case, a text of ASCII bytes (or any text read as Native), is
// one word test per eight bytes and a copy: the rest is out of the way.
template <typename Bytes>
inline bool AppendText(const char* text, size_t length, TextEncoding encoding, Bytes* out) {
  const size_t start = out->size();
  if (encoding != TextEncoding::Native && !IsAsciiPadded(text, length)) {
    if (encoding == TextEncoding::Utf8) {
      if (!IsValidUtf8(text, length)) return false;
    } else {
      out->resize(start + ConvertedSize(text, length, encoding));
      ConvertText(text, length, encoding, out->data() + start);
      return true;
    }
  }
  out->resize(start + length);
  std::memcpy(out->data() + start, text, length);
  return true;
}

#endif
