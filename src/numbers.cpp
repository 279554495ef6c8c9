#include "numbers.h"

#include <cfenv>
#include <cfloat>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

#include "fast_float/fast_float.h"

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

static_assert(sizeof(int32_t) == 4, "32-bit integers expected");
static_assert(std::numeric_limits<double>::is_iec559, "IEEE doubles expected");
// The decimal fast path relies on single correctly rounded double operations.
static_assert(FLT_EVAL_METHOD == 0, "double arithmetic in double precision expected");
#ifdef __FAST_MATH__
#error "the decimal fast path needs strict IEEE arithmetic"
#endif

namespace {

using numbers_detail::IntegerValue;
using numbers_detail::IsDigit;
using numbers_detail::kByteThrees;
using numbers_detail::kLittleEndian;
using numbers_detail::kScaledExponentLimit;
using numbers_detail::LanesValue;
using numbers_detail::LoadWord;
using numbers_detail::ScaledValue;
using numbers_detail::SkipFieldSpace;
using numbers_detail::StartsWithNaMarker;

double QuietNaN() {
  const uint64_t bits = 0x7FF8000000000000ULL;
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// A plain decimal number, [+-]digits[.digits][(e|E)[+-]digits], scanned once.
struct DecimalText {
  const char* digits;  // after the sign
  const char* end;     // after the number
  bool negative;
  bool fewDigits;      // at most 19 significant digits, so that
  uint64_t mantissa;   // the number is exactly mantissa * 10^exponent
  long long exponent;  // wide: a fraction may have billions of digits
};

uint64_t EightDigits(const char* p) { return LanesValue(LoadWord(p) - kByteThrees); }

// Appends the digits [begin, end) to value; the caller keeps it below 10^19.
// As a call it took 12% of the time of reading a file of doubles.
FERROLUND_ALWAYS_INLINE uint64_t AppendDigits(uint64_t value, const char* begin, const char* end) {
  if (kLittleEndian)
    for (; end - begin >= 8; begin += 8) value = value * 100000000 + EightDigits(begin);
  for (; begin < end; ++begin) value = value * 10 + static_cast<unsigned>(*begin - '0');
  return value;
}

const char* SkipZeros(const char* begin, const char* end) {
  while (begin < end && *begin == '0') ++begin;
  return begin;
}

const char* SkipDigits(const char* p) {
  while (IsDigit(*p)) ++p;
  return p;
}

constexpr long long kExponentCap = 1000000000000000LL;

// False when the text at p does not start with a plain decimal number: a
// hexadecimal form, a word, a sign or point without digits, or an 'e' without
// exponent digits (where strtod stops before the 'e').
bool ScanDecimal(const char* p, DecimalText* number) {
  number->negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  number->digits = p;
  const char* integerEnd = SkipDigits(p);
  const char* fraction = integerEnd;
  const char* fractionEnd = integerEnd;
  if (*integerEnd == '.') {
    fraction = integerEnd + 1;
    fractionEnd = SkipDigits(fraction);
  }
  if (integerEnd == p && fractionEnd == fraction) return false;
  p = fractionEnd;
  long long exponent = 0;
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    const bool negativeExponent = *q == '-';
    if (*q == '-' || *q == '+') ++q;
    if (!IsDigit(*q)) return false;
    // Capped far beyond what the fraction digits of any line (fewer than
    // 2^31) can offset, so a capped exponent never reaches the fast paths.
    for (; IsDigit(*q); ++q)
      if (exponent < kExponentCap) exponent = exponent * 10 + (*q - '0');
    if (negativeExponent) exponent = -exponent;
    p = q;
  }
  number->end = p;
  // Leading zeros are not significant, in the integer part or, when that is
  // all zeros, in the fraction.
  const char* first = SkipZeros(number->digits, integerEnd);
  const char* firstFraction = first == integerEnd ? SkipZeros(fraction, fractionEnd) : fraction;
  const long long significant = (integerEnd - first) + (fractionEnd - firstFraction);
  number->fewDigits = significant <= 19;
  number->mantissa = number->fewDigits ? AppendDigits(AppendDigits(0, first, integerEnd),
                                                      firstFraction, fractionEnd)
                                       : 0;
  number->exponent = exponent - (fractionEnd - fraction);
  return true;
}

// Clinger's fast path: exact when the mantissa and the power of ten are both
// exact doubles, as one IEEE multiplication or division then rounds
// correctly, as strtod does.
bool SmallDecimalValue(const DecimalText& number, double* value) {
  static const double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (!number.fewDigits) return false;
  if (number.mantissa == 0) {
    *value = 0.0;
    return true;
  }
  if (number.mantissa > (uint64_t{1} << 53) || number.exponent < -22 || number.exponent > 22)
    return false;
  const double mantissa = static_cast<double>(number.mantissa);
  *value = number.exponent < 0 ? mantissa / kPowersOfTen[-number.exponent]
                               : mantissa * kPowersOfTen[number.exponent];
  return true;
}

// The 16 to 19 digit mantissas that one double operation cannot take.
bool ScaledDecimalValue(const DecimalText& number, double* value) {
  if (!number.fewDigits || number.exponent < -kScaledExponentLimit ||
      number.exponent > kScaledExponentLimit)
    return false;
  return ScaledValue(number.mantissa, static_cast<int>(number.exponent), /*negative=*/false, value);
}

// std::from_chars rounds correctly too; out-of-range results (where it leaves
// the value unset) and anything it reads differently go to strtod.
bool FromCharsValue(const DecimalText& number, double* value) {
  const std::from_chars_result result = std::from_chars(number.digits, number.end, *value);
  return result.ec == std::errc() && result.ptr == number.end;
}

}  // namespace

FieldStatus ParseIntegerExact(const char* text, int32_t* value) {
  const char* start = SkipFieldSpace(text);
  if (*start == '\0') return FieldStatus::Rejected;
  char* end;
  // strtoll saturates at the 64-bit limits, which lie outside the accepted
  // range, so no errno check is needed.
  const long long converted = std::strtoll(start, &end, 10);
  return IntegerWithTail(end, converted, value);
}

FieldStatus IntegerWithTail(const char* tail, long long converted, int32_t* value) {
  const char* rest = SkipFieldSpace(tail);
  if (*rest == '\0') return IntegerValue(converted, value);
  return StartsWithNaMarker(rest) ? FieldStatus::Missing : FieldStatus::Rejected;
}

FieldStatus ParseRealExact(const char* text, double* value) {
  const char* start = SkipFieldSpace(text);
  if (*start == '\0') return FieldStatus::Rejected;
  char* end;
  const double converted = std::strtod(start, &end);
  const char* rest = SkipFieldSpace(end);
  if (*rest == '\0') {
    *value = converted;
    return FieldStatus::Value;
  }
  if (rest[0] == '#' && rest[1] == 'I' && rest[2] == 'N') {
    // The number before '#' only gives the sign of an infinity.
    if (rest[3] == 'F') {
      const double inf = std::numeric_limits<double>::infinity();
      *value = converted < 0.0 ? -inf : inf;
      return FieldStatus::Value;
    }
    if (rest[3] == 'D') {
      *value = QuietNaN();
      return FieldStatus::Value;
    }
    return FieldStatus::Rejected;
  }
  return StartsWithNaMarker(rest) ? FieldStatus::Missing : FieldStatus::Rejected;
}

// Only a plain decimal number with nothing but white space after it takes the
// fast path; NA, the #INF / #IND forms and every other text go to strtod.
FieldStatus ParseReal(const char* text, double* value, bool decimalFastPath) {
  if (decimalFastPath) {
    DecimalText number;
    if (ScanDecimal(SkipFieldSpace(text), &number) && *SkipFieldSpace(number.end) == '\0') {
      double magnitude;
      if (SmallDecimalValue(number, &magnitude) || ScaledDecimalValue(number, &magnitude) ||
          FromCharsValue(number, &magnitude)) {
        *value = number.negative ? -magnitude : magnitude;
        return FieldStatus::Value;
      }
    }
  }
  return ParseRealExact(text, value);
}

namespace {

// fegetround reports the x87 rounding mode; double arithmetic on x86-64 rounds
// by the SSE control register, which can be changed on its own.
bool SseRoundsToNearest() {
#if defined(__SSE2__)
  return (_mm_getcsr() & _MM_ROUND_MASK) == _MM_ROUND_NEAREST;
#else
  return true;
#endif
}

}  // namespace

bool DecimalFastPathHolds() {
  const char* point = std::localeconv()->decimal_point;
  return point[0] == '.' && point[1] == '\0' && std::fegetround() == FE_TONEAREST &&
         SseRoundsToNearest();
}

FieldStatus ParseRealWithFastFloat(const char* text, double* value) {
  const bool negative = *text == '-';
  const char* digits = text + ((*text == '-') | (*text == '+'));
  // Only decimal numbers: fast_float reads nan(...) without its payload.
  if (IsDigit(*digits) || *digits == '.') {
    double magnitude;
    const fast_float::from_chars_result result =
        fast_float::from_chars(digits, digits + std::strlen(digits), magnitude);
    if (result.ec == std::errc() && *result.ptr == '\0') {
      *value = negative ? -magnitude : magnitude;
      return FieldStatus::Value;
    }
  }
  return ParseReal(text, value, DecimalFastPathHolds());
}
