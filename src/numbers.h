// Field text to number, with the reader's rules for R's missing value, the
// 32-bit range and the #INF / #IND forms. Needs no R: the caller maps
// FieldStatus::Missing to R's own NA codes.
//
// ParseInteger and ParseReal take the common plain forms on a fast path and
// hand every other text to ParseIntegerExact / ParseRealExact, which convert
// with strtoll / strtod; both pairs give the same result for every text.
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

// A whole number in -2147483647 .. 2147483647 as strtol reads it, or NA,
// with white space around it; also "12NA" and "12 NA", which are NA.
FieldStatus ParseInteger(const char* text, int32_t* value);
FieldStatus ParseIntegerExact(const char* text, int32_t* value);

// A number as strtod reads it (decimal, hexadecimal, inf, nan), or NA, with
// white space around it; a number followed by #INF or #IND is infinity or NaN.
// decimalFastPath comes from DecimalFastPathHolds(), asked once per column.
FieldStatus ParseReal(const char* text, double* value, bool decimalFastPath);
FieldStatus ParseRealExact(const char* text, double* value);

// True when plain decimal texts may skip strtod: the locale's decimal point
// is '.' and the rounding mode is round-to-nearest, as the fast path assumes.
bool DecimalFastPathHolds();

#endif
