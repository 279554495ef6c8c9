// Field text to number, with the reader's rules for R's missing value, the
// 32-bit range and the #INF / #IND forms. Needs no R: the caller maps
// FieldStatus::Missing to R's own NA codes.
//
// ParseInteger and ParseReal take the common plain forms on a fast path and
// hand every other text to ParseIntegerExact / ParseRealExact, which convert
// with strtoll / strtod; each pair gives the same result for every text.
#ifndef FERROLUND_NUMBERS_H
#define FERROLUND_NUMBERS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

// For the parsers that run once per field: as calls (the compiler's choice
// for the longer ones) they cost a tenth or more of a read.
#if defined(__GNUC__)
#define FERROLUND_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define FERROLUND_ALWAYS_INLINE inline
#endif

enum class FieldStatus {
  Value,    // *value holds the number
  Missing,  // the text is R's missing value (NA)
  Rejected  // the text is not a number of this kind; *value is untouched
};

// Space, tab, line feed and carriage return: the white space that may stand
// around a number (a field of the last column still ends with its line end).
inline bool IsFieldSpace(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r';
}

namespace numbers_detail {

inline bool IsDigit(char ch) { return static_cast<unsigned char>(ch - '0') < 10; }

inline const char* SkipFieldSpace(const char* p) {
  while (IsFieldSpace(*p)) ++p;
  return p;
}

// "NA" followed by the end of the text or white space; what follows is not
// examined, so "NA x" is a missing value too.
inline bool StartsWithNaMarker(const char* p) {
  return p[0] == 'N' && p[1] == 'A' && (p[2] == '\0' || IsFieldSpace(p[2]));
}

constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
constexpr uint64_t kByteThrees = 0x3030303030303030ULL;

// Eight bytes from p, the first in the lowest byte on little-endian machines.
inline uint64_t LoadWord(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The value of eight digit lanes (bytes 0 to 9, the most significant lowest):
// pairs, then quads, then all eight, each step multiplying neighbouring lanes
// into place.
inline uint64_t LanesValue(uint64_t lanes) {
  lanes = lanes * 10 + (lanes >> 8);  // even bytes: 10 * d[i] + d[i + 1]
  const uint64_t mask = 0x000000FF000000FFULL;
  return (((lanes & mask) * (100 + (1000000ULL << 32))) +
          (((lanes >> 16) & mask) * (1 + (10000ULL << 32)))) >>
         32;
}

// How many of the word's first bytes are zero, 0 to 8. Branch-free: the top
// bit makes the count 7 when the first seven bytes are zero, and the
// comparison adds the eighth.
inline int LeadingZeroBytes(uint64_t word) {
  return (__builtin_ctzll(word | (uint64_t{1} << 63)) >> 3) + (word == 0);
}

// How many of the word's first bytes are ASCII digits, 0 to 8. A byte is a
// digit when its high nibble is 3 and adding 6 leaves it so; a carry out of
// a byte of 0xFA or more only disturbs bytes after that non-digit.
inline int LeadingDigits(uint64_t word) {
  const uint64_t high = 0xF0F0F0F0F0F0F0F0ULL;
  const uint64_t nonDigits =
      ((word & high) ^ kByteThrees) | (((word + 0x0606060606060606ULL) & high) ^ kByteThrees);
  return LeadingZeroBytes(nonDigits);
}

// The value of the word's first count (0 to 8) digits: moved to the top, so
// that the emptied low bytes act as leading zeros. Two shifts, because one
// of 64 bits (count 0) is undefined.
inline uint64_t LeadingDigitsValue(uint64_t word, int count) {
  const int half = 32 - 4 * count;
  return LanesValue(((word - kByteThrees) << half) << half);
}

// -2147483648 is R's NA code and cannot be stored as a number.
inline FieldStatus IntegerValue(long long converted, int32_t* value) {
  if (converted < -2147483647LL || converted > 2147483647LL) return FieldStatus::Rejected;
  *value = static_cast<int32_t>(converted);
  return FieldStatus::Value;
}

}  // namespace numbers_detail

// A whole number in -2147483647 .. 2147483647 as strtol reads it, or NA,
// with white space around it; also "12NA" and "12 NA", which are NA.
FieldStatus ParseIntegerExact(const char* text, int32_t* value);

// The same; inline because it runs once per field of every integer column.
// Up to 18 digits are exact in 64 bits; anything else (no digit, more digits,
// white space that only strtoll skips) goes the exact way. The digit loop
// tests nothing but the digit (a loop that also counted ran 1.4 times the
// instructions), and the unsigned sum of a longer run wraps harmlessly.
inline FieldStatus ParseInteger(const char* text, int32_t* value) {
  using namespace numbers_detail;
  const char* p = SkipFieldSpace(text);
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  const char* digits = p;
  uint64_t magnitude = 0;
  for (unsigned digit; (digit = static_cast<unsigned char>(*p) - '0') < 10; ++p)
    magnitude = magnitude * 10 + digit;
  if (p == digits || p - digits > 18) return ParseIntegerExact(text, value);
  const long long converted = static_cast<long long>(magnitude);
  // Most fields end right after their digits.
  const char* rest = *p == '\0' ? p : SkipFieldSpace(p);
  if (*rest == '\0') return IntegerValue(negative ? -converted : converted, value);
  return StartsWithNaMarker(rest) ? FieldStatus::Missing : FieldStatus::Rejected;
}

// Readable bytes that a padded text has after its terminating NUL.
constexpr size_t kTextPadding = 16;

// What follows the digits of a padded text when it is not the text's end:
// white space, NA or anything else. Out of line, as it is rare.
FieldStatus IntegerWithTail(const char* tail, long long converted, int32_t* value);

// The same as ParseInteger for a text followed by kTextPadding readable
// bytes: the digits are found and converted eight bytes at a time, without a
// loop whose end (at a different length in every field) mispredicts. Only
// the plain form [+-]digits stays inline; the rest is handed on.
FERROLUND_ALWAYS_INLINE FieldStatus ParseIntegerPadded(const char* text, int32_t* value) {
  using namespace numbers_detail;
  if (!kLittleEndian || IsFieldSpace(*text)) return ParseIntegerExact(text, value);
  const bool negative = *text == '-';
  const char* p = text + ((*text == '-') | (*text == '+'));
  const uint64_t high = LoadWord(p);
  const int highCount = LeadingDigits(high);
  if (highCount == 0) return ParseIntegerExact(text, value);
  uint64_t magnitude = LeadingDigitsValue(high, highCount);
  p += highCount;
  // Nine digits or more: a branch that fields of one to eight digits, the
  // most common, always pass.
  if (highCount == 8) {
    const uint64_t low = LoadWord(p);
    const int lowCount = LeadingDigits(low);
    if (lowCount == 8) return ParseIntegerExact(text, value);
    static constexpr uint64_t kScales[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
    magnitude = magnitude * kScales[lowCount] + LeadingDigitsValue(low, lowCount);
    p += lowCount;
  }
  const long long converted = negative ? -static_cast<long long>(magnitude)
                                       : static_cast<long long>(magnitude);
  if (*p != '\0') return IntegerWithTail(p, converted, value);
  return IntegerValue(converted, value);
}

// A number as strtod reads it (decimal, hexadecimal, inf, nan), or NA, with
// white space around it; a number followed by #INF or #IND is infinity or NaN.
FieldStatus ParseRealExact(const char* text, double* value);

// The same, with plain decimal texts converted without strtod when
// decimalFastPath (DecimalFastPathHolds(), asked once per column) is true.
FieldStatus ParseReal(const char* text, double* value, bool decimalFastPath);

// True when plain decimal texts may skip strtod: the locale's decimal point
// is '.', the rounding mode is round-to-nearest and x87 arithmetic (where
// used) has its full precision, as the fast path assumes.
bool DecimalFastPathHolds();

#endif
