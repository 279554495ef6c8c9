// Field text to number, with the reader's rules for R's missing value, the
// 32-bit range and the #INF / #IND forms. Needs no R: the caller maps
// FieldStatus::Missing to R's own NA codes.
//
// ParseInteger and ParseReal take the common plain forms on a fast path and
// hand every other text to ParseIntegerExact / ParseRealExact, which convert
// with strtoll / strtod; each pair gives the same result for every text. The
// Padded forms do the same for texts with kTextPadding readable bytes after
// their NUL, as the reader's block buffer has, reading them sixteen bytes
// or a word at a time.
#ifndef FERROLUND_NUMBERS_H
#define FERROLUND_NUMBERS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "simd.h"

// A branch that the common fields never take, laid out away from them.
#if defined(__GNUC__)
#define FERROLUND_UNLIKELY(condition) __builtin_expect(static_cast<bool>(condition), 0)
#else
#define FERROLUND_UNLIKELY(condition) (condition)
#endif

enum class FieldStatus {
  Value,     // *value holds the number
  Missing,   // the text is R's missing value (NA)
  Rejected,  // the text is not a number of this kind; *value is untouched
  // A string column's text is not valid in the read's encoding; nothing stored
  InvalidText
};

// Space, tab, line feed and carriage return: the white space that may stand
// around a number (a field of the last column still ends with its line end).
inline bool IsFieldSpace(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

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

constexpr bool kLittleEndian = simd::kLittleEndian;
constexpr uint64_t kByteThrees = 0x3030303030303030ULL;

// Eight bytes from p, the first in the lowest byte on every machine.
inline uint64_t LoadWord(const char* p) { return simd::LoadLittleWord(p); }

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

// The value of the word's first count (0 to 8) digits: moved to the top, so
// that the emptied low bytes act as leading zeros. Two shifts, because one
// of 64 bits (count 0) is undefined.
inline uint64_t LeadingDigitsValue(uint64_t word, int count) {
  const int half = 32 - 4 * count;
  return LanesValue(((word - kByteThrees) << half) << half);
}

// Bit k set when byte k of the 16 is an ASCII digit.
inline uint32_t DigitBits(simd::Bytes bytes) { return simd::Bits(simd::Digits(bytes)); }

// Powers of ten, from 10^20 on modulo 2^64: sums that wrap need no more.
struct PowersOfTen {
  uint64_t values[24];
  constexpr PowersOfTen() : values() {
    uint64_t power = 1;
    for (uint64_t& value : values) {
      value = power;
      power *= 10;
    }
  }
  constexpr uint64_t operator[](int exponent) const { return values[exponent]; }
};
inline constexpr PowersOfTen kPowersOfTen;

struct WideProduct {
  uint64_t high, low;
};

// a * b in 128 bits: one instruction where the compiler has a 128-bit type,
// else four 32-bit products.
FERROLUND_ALWAYS_INLINE WideProduct MultiplyWide(uint64_t a, uint64_t b) {
#if defined(FERROLUND_INT128)
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return {static_cast<uint64_t>(product >> 64), static_cast<uint64_t>(product)};
#else
  const uint64_t aLow = a & 0xFFFFFFFF, aHigh = a >> 32;
  const uint64_t bLow = b & 0xFFFFFFFF, bHigh = b >> 32;
  const uint64_t lowLow = aLow * bLow, lowHigh = aLow * bHigh, highLow = aHigh * bLow;
  const uint64_t middle = (lowLow >> 32) + (lowHigh & 0xFFFFFFFF) + (highLow & 0xFFFFFFFF);
  return {aHigh * bHigh + (lowHigh >> 32) + (highLow >> 32) + (middle >> 32),
          (middle << 32) | (lowLow & 0xFFFFFFFF)};
#endif
}

#if defined(FERROLUND_SSE2)
// The inverses of 5^k modulo 2^64, k = 0 to 16: a multiple of 5^k times the
// inverse is the exact quotient, so that x * 10^k is divided by 10^k with a
// shift and a product.
struct InverseFivePowers {
  uint64_t values[17];
  constexpr InverseFivePowers() : values() {
    uint64_t power = 1;
    for (uint64_t& value : values) {
      uint64_t inverse = power;  // right in 3 bits, as for any odd number
      for (int step = 0; step < 5; ++step) inverse *= 2 - power * inverse;  // twice as many
      value = inverse;
      power *= 5;
    }
  }
  constexpr uint64_t operator[](int k) const { return values[k]; }
};
inline constexpr InverseFivePowers kInverseFivePowers;

// The value of the low nibbles of the first count (0 to 16) bytes at p, with
// no branch on count.
FERROLUND_ALWAYS_INLINE uint64_t LeadingNibblesValue16(const char* p, int count) {
  const int zeros = 16 - count;
  return (simd::SixteenNibblesScaled(p, count) >> zeros) * kInverseFivePowers[zeros];
}

// n / 10^k rounded down, for k = 1 to 15 and n below 2^54, as the high word
// of n * multiplier[k] shifted right by shift[k] (the method of Granlund and
// Montgomery): with 2^shift < 10^k < 2^(shift + 1) and multiplier =
// ceil(2^(64 + shift) / 10^k), below 2^64, the product exceeds
// n * 2^(64 + shift) / 10^k by less than n, below 2^54, while a quotient's
// fraction stays 2^(64 + shift) / 10^k > 2^63 short of the next whole number.
struct PowerOfTenDivisors {
  uint64_t multiplier[16];
  int shift[16];
  constexpr PowerOfTenDivisors() : multiplier(), shift() {
    uint64_t divisor = 10;
    for (int k = 1; k < 16; ++k, divisor *= 10) {
      int e = 0;
      while ((uint64_t{2} << e) < divisor) ++e;
      // 2^(64 + e) / divisor by long division, from the remainder 2^e.
      uint64_t quotient = 0, remainder = uint64_t{1} << e;
      for (int bit = 0; bit < 64; ++bit) {
        remainder *= 2;
        quotient *= 2;
        if (remainder >= divisor) {
          remainder -= divisor;
          quotient += 1;
        }
      }
      multiplier[k] = quotient + (remainder != 0);
      shift[k] = e;
    }
  }
};
inline constexpr PowerOfTenDivisors kPowerOfTenDivisors;

// The value of the count (1 to 15) digits that the 16 bytes at p start with,
// with no branch on count: on files that mix short and long numbers, a
// branch on their length mispredicted at a fifth of the fields and cost a
// sixth of the read. All sixteen lanes are taken as digits, a non-digit as
// a zero, without waiting for count: the lane at count is no digit, so what
// the lanes after it add (the next field's digits) stays below one unit of
// 10^(16 - count), and the division by that drops it.
FERROLUND_ALWAYS_INLINE uint64_t LeadingDigitsValue16(const char* p, int count) {
  const int zeros = 16 - count;
  return MultiplyWide(simd::SixteenDigitsOrZeros(p), kPowerOfTenDivisors.multiplier[zeros]).high >>
         kPowerOfTenDivisors.shift[zeros];
}
#endif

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

// What follows the digits of a converted number when it is not the text's
// end: white space, NA or anything else. Out of line, as it is rare.
FieldStatus IntegerWithTail(const char* tail, long long converted, int32_t* value);

// The same as ParseIntegerExact for any text (the header reader's probes);
// the data loop uses ParseIntegerPadded. Up to 18 digits are exact in 64
// bits; anything else (no digit, more digits, white space that only strtoll
// skips) goes the exact way. The digit loop tests nothing but the digit, so
// it costs the fewest instructions, and the unsigned sum of a longer run
// wraps harmlessly.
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
  const long long converted =
      negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
  if (*p != '\0') return IntegerWithTail(p, converted, value);
  return IntegerValue(converted, value);
}

// Readable bytes that a padded text has after its terminating NUL: enough
// for 32 bytes read from just after a sign.
constexpr size_t kTextPadding = 32;

// The same as ParseInteger for a text followed by kTextPadding readable
// bytes: the digits are counted by one sixteen-byte compare (a quarter of
// the instructions of counting them in a word) and converted sixteen at a
// time on SSE2 (a word at a time elsewhere, NEON included), without a loop whose
// end (at a different length in every field) mispredicts. Only the plain form [+-]digits stays
// inline; the rest is handed on.
FERROLUND_ALWAYS_INLINE FieldStatus ParseIntegerPadded(const char* text, int32_t* value) {
  using namespace numbers_detail;
  // Leading white space leaves no digit at p, which hands the text on.
  const bool negative = *text == '-';
  const char* p = text + ((*text == '-') | (*text == '+'));
  const int digits = simd::LeadingDigitsIn16(p);
  if (digits == 0 || digits == 16) return ParseIntegerExact(text, value);
#if defined(FERROLUND_SSE2)
  uint64_t magnitude = LeadingDigitsValue16(p, digits);
#else
  uint64_t magnitude = LeadingDigitsValue(LoadWord(p), digits < 8 ? digits : 8);
  // Nine digits or more: a branch that fields of one to eight digits, the
  // most common, always pass (converting both words always cost files of
  // short numbers an eighth of their time).
  if (digits > 8)
    magnitude =
        magnitude * kPowersOfTen[digits - 8] + LeadingDigitsValue(LoadWord(p + 8), digits - 8);
#endif
  p += digits;
  const long long converted =
      negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
  if (*p != '\0') return IntegerWithTail(p, converted, value);
  return IntegerValue(converted, value);
}

// A whole number in -9223372036854775807 .. 9223372036854775807 (the
// smallest 64-bit integer is bit64's NA), or NA, with white space around
// it; nothing else may follow the digits.
FieldStatus ParseInteger64(const char* text, int64_t* value);

// A number as strtod reads it (decimal, hexadecimal, inf, nan), or NA, with
// white space around it; a number followed by #INF or #IND is infinity or NaN.
FieldStatus ParseRealExact(const char* text, double* value);

// The same, with plain decimal texts converted without strtod when
// decimalFastPath (DecimalFastPathHolds(), asked once per column) is true.
FieldStatus ParseReal(const char* text, double* value, bool decimalFastPath);

// The same for a number written with a decimal comma: 1,5 is exactly the
// double of 1.5, and a text with a point is no such number.
FieldStatus ParseRealDecimalComma(const char* text, double* value, bool decimalFastPath);

namespace numbers_detail {

// mantissa * 10^exponent in integers, by one 64 x 64-bit product with a
// table of powers of ten, as in the Eisel-Lemire algorithm, but with a
// window test in place of its second product. Why the result is strtod's:
// - m, the mantissa shifted to a top bit of 1, is exact. S, the significand
//   of 10^e, is exact for e = 0..27 (5^27 < 2^63) and within 1/2 of
//   2^t / 5^-e below 0 (rounded to nearest; the table is checked entry by
//   entry against exact arithmetic in the unit tests).
// - So m * S is within m / 2 < 2^63 of the exact m * 10^e scaled, a 128-bit
//   number of at least 2^126. Its top 64 bits (a unit: 2^63 or 2^64 of it)
//   are therefore off by less than one unit from S's error, and by less than
//   one more from dropping the low bits: within two units of the exact
//   value's top 64 bits.
// - Rounding those 64 bits to 53 drops 11 bits, B; the exact value's would
//   be B +- 2. Only where that range holds the halfway point 0x400 can the
//   two round differently, so B within 3 of 0x400 hands the text on (exact
//   halfway cases, ties to even, included). Elsewhere a carry out of B
//   moves both the same way.
// - With |e| <= 27 and m < 2^64 the result is a normal double, so no
//   subnormal or overflow case arises.
constexpr int kScaledExponentLimit = 27;

// 10^e = significand * 2^binaryExponent, for e from -27 to 27.
struct DecimalScales {
  uint64_t significand[2 * kScaledExponentLimit + 1];
  int binaryExponent[2 * kScaledExponentLimit + 1];
  constexpr DecimalScales() : significand(), binaryExponent() {
    uint64_t fivePower = 1;  // 5^k
    for (int k = 0; k <= kScaledExponentLimit; ++k, fivePower *= 5) {
      // 10^k = 5^k * 2^k, with 5^k shifted to a top bit of 1.
      int shift = 0;
      while ((fivePower << shift) >> 63 == 0) ++shift;
      significand[kScaledExponentLimit + k] = fivePower << shift;
      binaryExponent[kScaledExponentLimit + k] = k - shift;
      if (k == 0) continue;
      // 10^-k = 2^-k * 2^-t * (2^t / 5^k): the quotient by long division, to
      // 64 bits with a top bit of 1, then rounded to nearest.
      uint64_t quotient = 0;
      uint64_t remainder = 1;
      int t = 0;
      while (quotient >> 63 == 0) {
        remainder *= 2;
        quotient *= 2;
        ++t;
        if (remainder >= fivePower) {
          remainder -= fivePower;
          quotient += 1;
        }
      }
      int exponent = -k - t;
      if (2 * remainder > fivePower) {
        if (++quotient == 0) {
          quotient = uint64_t{1} << 63;
          ++exponent;
        }
      }
      significand[kScaledExponentLimit - k] = quotient;
      binaryExponent[kScaledExponentLimit - k] = exponent;
    }
  }
};
inline constexpr DecimalScales kDecimalScales;

// (negative ? -1 : 1) * mantissa * 10^exponent for an exponent within
// kScaledExponentLimit; false when it cannot be had this way. No branch
// depends on the number: zero is chosen at the end.
FERROLUND_ALWAYS_INLINE bool ScaledValue(uint64_t mantissa, int exponent, bool negative,
                                         double* value) {
  const int index = exponent + kScaledExponentLimit;
  const int leadingZeros = __builtin_clzll(mantissa | 1);
  const WideProduct product =
      MultiplyWide(mantissa << leadingZeros, kDecimalScales.significand[index]);
  const int top = static_cast<int>(product.high >> 63);  // the product is 2^127 or more
  // The product's top 64 bits, whose top bit is 1.
  const uint64_t bits64 = (product.high << (1 - top)) | ((product.low >> 63) & (1 - top));
  const uint64_t below = bits64 & 0x7FF;  // the 11 bits a double drops
  if (((below + 3 - 0x400) & 0x7FF) <= 6) return false;
  // The 53 bits rounded, 2^52 to 2^53; 2^53 carries into the exponent field,
  // as the hidden bit is added to the exponent less one.
  const uint64_t rounded = (bits64 >> 11) + (below > 0x400);
  const int exponent2 = kDecimalScales.binaryExponent[index] - leadingZeros + 126 + top;
  const uint64_t magnitude = (static_cast<uint64_t>(exponent2 + 1023 - 1) << 52) + rounded;
  const uint64_t result = (mantissa == 0 ? 0 : magnitude) | (uint64_t{negative} << 63);
  std::memcpy(value, &result, sizeof result);
  return true;
}

// The first count (0 to 8) bytes of the word as digits, where a byte stands
// for its low nibble: a point then counts as 14 and the caller takes it out.
inline uint64_t LeadingNibblesValue(uint64_t word, int count) {
  const int half = 32 - 4 * count;
  return LanesValue(((word & 0x0F0F0F0F0F0F0F0FULL) << half) << half);
}

// The same for the first count (0 to 24) bytes at p, from which 24 bytes
// must be readable.
#if defined(FERROLUND_SSE2)
inline uint64_t NibblesValue(const char* p, int count) {
  const int head = count < 16 ? count : 16;
  const int tail = count - head;
  return LeadingNibblesValue16(p, head) * kPowersOfTen[tail] +
         LeadingNibblesValue(LoadWord(p + 16), tail);
}
#else
inline uint64_t NibblesValue(const char* p, int count) {
  const int head = count < 8 ? count : 8;
  const int middle = count - head < 8 ? count - head : 8;
  const int tail = count - head - middle;
  return (LeadingNibblesValue(LoadWord(p), head) * kPowersOfTen[middle] +
          LeadingNibblesValue(LoadWord(p + 8), middle)) *
             kPowersOfTen[tail] +
         LeadingNibblesValue(LoadWord(p + (tail > 0 ? 16 : 0)), tail);
}
#endif

// Bit k set when byte k of the 32 in first and second is ch.
inline uint64_t ByteBits(simd::Bytes first, simd::Bytes second, char ch) {
  return simd::Bits(simd::Equal(first, ch), simd::Equal(second, ch));
}

// Where the runs of a plain decimal text lie, from the bytes at p, just
// after its sign. Bytes beyond the text's end are read (a branch on its
// length mispredicted) but never decide anything.
struct DecimalRuns {
  // Bit k: byte k is no digit; the bits above the bytes read are set, so
  // that every scan ends.
  uint64_t nonDigits;
  int integerDigits;
  int point;          // 1 when a point follows the integer digits
  int digitsEnd;      // the byte after the fraction's digits
  bool exponentMark;  // an 'e' or 'E' there
};

#if defined(FERROLUND_SSE2) || defined(FERROLUND_NEON)
// 32 bytes, by two sixteen-byte compares per class of byte.
FERROLUND_ALWAYS_INLINE DecimalRuns ScanDecimalRuns(const char* p) {
  DecimalRuns runs;
  const simd::Bytes first = simd::Load(p);
  const simd::Bytes second = simd::Load(p + 16);
  runs.nonDigits = ~(uint64_t{DigitBits(first)} | (uint64_t{DigitBits(second)} << 16));
  runs.integerDigits = __builtin_ctzll(runs.nonDigits);
  const uint64_t points = ByteBits(first, second, '.');
  const uint64_t exponentMarks =
      ByteBits(simd::WithBits(first, 0x20), simd::WithBits(second, 0x20), 'e');
  runs.point = static_cast<int>((points >> runs.integerDigits) & 1);
  runs.digitsEnd = __builtin_ctzll(runs.nonDigits ^ (uint64_t(runs.point) << runs.integerDigits));
  runs.exponentMark = (exponentMarks >> runs.digitsEnd) & 1;
  return runs;
}
#else
// 24 bytes, the most that a fast-path number spans before its exponent, a
// word at a time. Only the digits are gathered into bits: the point and the
// exponent mark are one byte each, read where the runs end, which in words
// costs a third of gathering their bits too.
FERROLUND_ALWAYS_INLINE DecimalRuns ScanDecimalRuns(const char* p) {
  using simd::swar::DigitLanes;
  using simd::swar::Gather;
  DecimalRuns runs;
  runs.nonDigits = ~(uint64_t{Gather(DigitLanes(LoadWord(p)))} |
                     (uint64_t{Gather(DigitLanes(LoadWord(p + 8)))} << 8) |
                     (uint64_t{Gather(DigitLanes(LoadWord(p + 16)))} << 16));
  runs.integerDigits = __builtin_ctzll(runs.nonDigits);
  runs.point = p[runs.integerDigits] == '.';
  runs.digitsEnd = __builtin_ctzll(runs.nonDigits ^ (uint64_t(runs.point) << runs.integerDigits));
  runs.exponentMark = (p[runs.digitsEnd] | 0x20) == 'e';
  return runs;
}
#endif

}  // namespace numbers_detail

// The same as ParseReal for a text followed by kTextPadding readable bytes.
// Inline, it takes [+-]digits[.digits][(e|E)[+-]digits] with at most 19
// significant digits and a decimal exponent within 27 in one pass and one
// 128-bit product, with no branch that the text decides but whether it has
// an exponent: the runs are found by sixteen-byte compares (a word at a
// time where there are no vectors), and the digits are read sixteen and a
// word at a time on SSE2 (words alone elsewhere, NEON included) with the point among them,
// to be subtracted out afterwards.
// Anything else is handed to ParseReal.
namespace numbers_detail {
FERROLUND_ALWAYS_INLINE FieldStatus ParseRealPaddedInline(const char* text, double* value,
                                                          bool decimalFastPath) {
  if (!decimalFastPath) return ParseReal(text, value, decimalFastPath);
  const bool negative = *text == '-';
  const char* p = text + ((*text == '-') | (*text == '+'));
  const DecimalRuns runs = ScanDecimalRuns(p);
  const uint64_t nonDigits = runs.nonDigits;
  const int integerDigits = runs.integerDigits;
  const uint64_t point = runs.point;
  const int digitsEnd = runs.digitsEnd;
  const int fractionDigits = digitsEnd - integerDigits - static_cast<int>(point);
  const int digits = integerDigits + fractionDigits;
  // Leading zeros add nothing to the mantissa, which fits in 64 bits when
  // its significant digits do: beyond 19 digits, the first are to be "0."
  // and enough zeros after it, as in 0.00012345678901234567.
  const int excess = digits - 19;  // at most 5 in the 24 places taken
  const int zerosNeeded = excess < 0 ? 0 : excess < 6 ? excess : 6;
  const uint64_t zerosMask = (uint64_t{1} << (8 * zerosNeeded + 8)) - 1;
  const bool fewSignificant =
      (excess <= 0) | (((LoadWord(p) ^ 0x303030303030'2E30ULL) & zerosMask) == 0);
  // The exponent only where there is one: the columns of a file mostly all
  // have one or all have none, and working it out for every field cost
  // more than a mispredicted branch where they are mixed.
  int exponent = -fractionDigits;
  int end = digitsEnd;
  bool exponentDigitsFound = true;
  if (runs.exponentMark) {
    const char exponentSign = p[digitsEnd + 1];
    const int negativeExponent = -(exponentSign == '-');
    const int exponentStart = digitsEnd + 1 + ((exponentSign == '-') | (exponentSign == '+'));
    int exponentDigits = __builtin_ctzll(nonDigits >> exponentStart);
    exponentDigits = exponentDigits < 8 ? exponentDigits : 8;
    const int writtenExponent =
        static_cast<int>(LeadingDigitsValue(LoadWord(p + exponentStart), exponentDigits));
    exponent += (writtenExponent ^ negativeExponent) - negativeExponent;
    end = exponentStart + exponentDigits;
    exponentDigitsFound = exponentDigits != 0;
  }
  const bool plain =
      (digits > 0) & (digits + static_cast<int>(point) <= 24) & fewSignificant &
      exponentDigitsFound & (p[end] == '\0') &
      (static_cast<unsigned>(exponent + kScaledExponentLimit) <= 2 * kScaledExponentLimit);
  if (!plain) return ParseReal(text, value, decimalFastPath);
  // The number's characters up to its exponent, point included, as one
  // digit string of up to 24 characters, where the point stands for 14:
  // integer * 10^(f + 1) + 14 * 10^f + fraction for f fraction digits. The
  // mantissa, integer * 10^f + fraction, is the difference; the sums wrap,
  // the difference is exact.
  const uint64_t integer = integerDigits <= 8 ? LeadingDigitsValue(LoadWord(p), integerDigits)
                                              : NibblesValue(p, integerDigits);
  const uint64_t mantissa =
      NibblesValue(p, digitsEnd) - ((9 * integer + 14) * kPowersOfTen[fractionDigits] & -point);
  if (!ScaledValue(mantissa, exponent, negative, value))
    return ParseReal(text, value, decimalFastPath);
  return FieldStatus::Value;
}
}  // namespace numbers_detail

#if defined(FERROLUND_SSE2) || defined(FERROLUND_NEON)
FERROLUND_ALWAYS_INLINE FieldStatus ParseRealPadded(const char* text, double* value,
                                                    bool decimalFastPath) {
  return numbers_detail::ParseRealPaddedInline(text, value, decimalFastPath);
}
#else
// A call: in words the parse is long enough that inlined in the field loop
// it crowded the other letters' paths there (integer files read slower).
FieldStatus ParseRealPadded(const char* text, double* value, bool decimalFastPath);
#endif

// True when plain decimal texts may skip strtod: the locale's decimal point
// is '.' and the rounding mode is round-to-nearest, as the fast path
// assumes.
bool DecimalFastPathHolds();

#endif
