// Field text to number, with the reader's rules for R's missing value, the
// 32-bit range and the #INF / #IND forms. Needs no R: the caller maps
// FieldStatus::Missing to R's own NA codes.
//
// ParseInteger and ParseReal take the common plain forms on a fast path and
// hand every other text to ParseIntegerExact / ParseRealExact, which convert
// with strtoll / strtod; each pair gives the same result for every text.
#ifndef FERROLUND_NUMBERS_H
#define FERROLUND_NUMBERS_H

#include <cstdint>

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
