#include "numbers.h"

#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

// The portable build has no x86 vector code, which fast_float takes whenever __SSE2__ is set.
#if defined(FERROLUND_PORTABLE)
#undef __SSE2__
#endif
#include "fast_float/fast_float.h"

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

uint64_t EightDigits(const char* p) { return LanesValue(LoadWord(p) - kByteThrees); }

// Appends the digits [begin, end) to value; the caller keeps it below 10^19.
// Always inline: it runs for every double.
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

// A plain decimal number, [+-]digits[.digits][(e|E)[+-]digits], scanned once.
struct DecimalText {
  const char* digits;  // after the sign
  const char* end;     // after the number
  bool negative;
  bool fewDigits;      // at most 19 significant digits, so that
  uint64_t mantissa;   // the number is exactly mantissa * 10^exponent
  long long exponent;  // wide: a fraction may have billions of digits
};

// False when the text at p does not start with a plain decimal number: a
// hexadecimal form, a word, a sign or point without digits, or an 'e' without
// exponent digits (where strtod stops before the 'e'). A scan of its own on
// this hot path, which needs none of what ScanDecimalDigits keeps.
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

constexpr uint64_t kSignBit = uint64_t{1} << 63;
constexpr uint64_t kInfinityBits = 0x7FF0000000000000ULL;
constexpr uint64_t kQuietNaNBits = 0x7FF8000000000000ULL;
constexpr uint64_t kNaNPayloadMask = (uint64_t{1} << 51) - 1;

double FromBits(uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

uint64_t ToBits(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// C's isspace in the C locale: space and \t \n \v \f \r.
bool IsCSpace(char ch) { return ch == ' ' || static_cast<unsigned char>(ch - '\t') <= '\r' - '\t'; }

// A letter in lower case; only ever compared with lower-case letters, which
// no other byte turns into.
char Lowered(char ch) { return static_cast<char>(ch | 0x20); }

// True when text starts with word (in lower case), in any letter case.
bool StartsWithWord(const char* text, const char* word) {
  for (; *word != '\0'; ++text, ++word)
    if (Lowered(*text) != *word) return false;
  return true;
}

// The value of a digit or letter (10 for 'a' or 'A' up to 35), else 36.
int DigitValue(char ch) {
  if (IsDigit(ch)) return ch - '0';
  const char lowered = Lowered(ch);
  return lowered >= 'a' && lowered <= 'z' ? lowered - 'a' + 10 : 36;
}

// A written exponent, [+-]digits, at p; false when it has no digit. Capped
// far beyond what the digits of any line (fewer than 2^31) can offset, so
// a capped exponent never reaches the fast paths and still overflows or
// underflows.
bool ScanExponent(const char* p, long long* exponent, const char** end) {
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (!IsDigit(*p)) return false;
  long long value = 0;
  for (; IsDigit(*p); ++p)
    if (value < kExponentCap) value = value * 10 + (*p - '0');
  *exponent = negative ? -value : value;
  *end = p;
  return true;
}

// The part of a decimal number after its sign, digits[.digits][(e|E)[+-]digits]:
// the number is its digits, point left out, times 10^exponent.
struct DecimalDigits {
  const char* integer;
  const char* integerEnd;
  const char* fraction;  // after the point, or integerEnd when there is none
  const char* fractionEnd;
  const char* end;     // after the number
  long long exponent;  // wide: a fraction may have billions of digits
};

// False when there is no digit before the exponent, where strtod finds no
// number. An 'e' without exponent digits after it is not part of the number.
bool ScanDecimalDigits(const char* p, DecimalDigits* number) {
  number->integer = p;
  number->integerEnd = SkipDigits(p);
  number->fraction = number->integerEnd;
  number->fractionEnd = number->integerEnd;
  if (*number->integerEnd == '.') {
    number->fraction = number->integerEnd + 1;
    number->fractionEnd = SkipDigits(number->fraction);
  }
  if (number->integerEnd == p && number->fractionEnd == number->fraction) return false;
  number->end = number->fractionEnd;
  long long exponent = 0;
  if (Lowered(*number->end) == 'e') ScanExponent(number->end + 1, &exponent, &number->end);
  number->exponent = exponent - (number->fractionEnd - number->fraction);
  return true;
}

// The significant digits: from the first that is not a leading zero, in the
// integer part or, when that is all zeros, in the fraction.
struct SignificantDigits {
  const char* first;
  const char* firstFraction;
  long long count;
};

SignificantDigits Significant(const DecimalDigits& number) {
  SignificantDigits digits;
  digits.first = SkipZeros(number.integer, number.integerEnd);
  digits.firstFraction = digits.first == number.integerEnd
                             ? SkipZeros(number.fraction, number.fractionEnd)
                             : number.fraction;
  digits.count = (number.integerEnd - digits.first) + (number.fractionEnd - digits.firstFraction);
  return digits;
}

// The value of the first count significant digits (at most 19).
uint64_t LeadingValue(const DecimalDigits& number, const SignificantDigits& digits, int count) {
  const long long integerDigits = number.integerEnd - digits.first;
  const int fromInteger = static_cast<int>(integerDigits < count ? integerDigits : count);
  const uint64_t value = AppendDigits(0, digits.first, digits.first + fromInteger);
  return AppendDigits(value, digits.firstFraction, digits.firstFraction + (count - fromInteger));
}

// The number, correctly rounded to nearest, overflowing to infinity and
// underflowing to zero, in integer arithmetic alone (fast_float's), so in
// any rounding mode. fast_float is given the digits as already scanned: its
// own scan caps the written exponent low enough that a long run of zeros
// can offset it.
double DecimalMagnitude(const DecimalDigits& number) {
  const SignificantDigits digits = Significant(number);
  fast_float::parsed_number_string pns;
  pns.valid = true;
  pns.negative = false;
  pns.lastmatch = number.end;
  pns.integer = fast_float::byte_span(number.integer,
                                      static_cast<size_t>(number.integerEnd - number.integer));
  pns.fraction = fast_float::byte_span(number.fraction,
                                       static_cast<size_t>(number.fractionEnd - number.fraction));
  // Beyond 19 digits, the first 19 and their exponent: fast_float rounds
  // from them when the rest cannot matter and reads the spans when it can.
  pns.too_many_digits = digits.count > 19;
  const int taken = pns.too_many_digits ? 19 : static_cast<int>(digits.count);
  pns.mantissa = LeadingValue(number, digits, taken);
  pns.exponent = number.exponent + (digits.count - taken);
  double value = 0.0;
  fast_float::from_chars_advanced(pns, value);
  return value;
}

// mantissa * 2^exponent (plus a little when sticky) rounded to nearest even
// as a double: subnormal below 2^-1022, infinite from 2^1024 on.
uint64_t BinaryBits(uint64_t mantissa, long long exponent, bool sticky) {
  if (mantissa == 0) return 0;
  for (; mantissa >> 63 == 0; --exponent) mantissa <<= 1;
  const long long top = exponent + 63;  // the exponent of the leading bit
  if (top > 1023) return kInfinityBits;
  if (top < -1075) return 0;  // below half the least subnormal
  // 53 bits, or as many as reach down to a subnormal's last, 2^-1074.
  const int kept = top >= -1022 ? 53 : static_cast<int>(top + 1075);
  const uint64_t head = kept == 0 ? 0 : mantissa >> (64 - kept);
  const uint64_t dropped = mantissa << kept;  // at the top of the word
  const uint64_t half = uint64_t{1} << 63;
  const bool up = dropped > half || (dropped == half && (sticky || (head & 1) != 0));
  // A carry out of the kept bits carries into the exponent field, as it must.
  const uint64_t rounded = head + up;
  return top >= -1022 ? (static_cast<uint64_t>(top + 1022) << 52) + rounded : rounded;
}

// A hexadecimal number after its "0x", [digits][.digits][(p|P)[+-]digits],
// the exponent one of 2. False when it has no digit. Sixteen significant
// digits are kept, 61 bits or more; the rest only tell whether the number
// lies above what those give.
bool ScanHexadecimal(const char* p, uint64_t* bits, const char** end) {
  uint64_t mantissa = 0;
  long long exponent = 0;
  bool sticky = false;
  const char* const digits = p;
  int digit;
  for (; (digit = DigitValue(*p)) < 16; ++p) {
    if (mantissa >> 60 == 0) {
      mantissa = mantissa << 4 | static_cast<unsigned>(digit);
    } else {
      exponent += 4;
      sticky |= digit != 0;
    }
  }
  bool anyDigit = p != digits;
  if (*p == '.')
    for (++p; (digit = DigitValue(*p)) < 16; ++p) {
      anyDigit = true;
      if (mantissa >> 60 == 0) {
        mantissa = mantissa << 4 | static_cast<unsigned>(digit);
        exponent -= 4;
      } else {
        sticky |= digit != 0;
      }
    }
  if (!anyDigit) return false;
  long long written = 0;
  if (Lowered(*p) != 'p' || !ScanExponent(p + 1, &written, end)) *end = p;
  *bits = BinaryBits(mantissa, exponent + written, sticky);
  return true;
}

// strtoull(text, base 0) of [begin, end), a run of letters, digits and '_',
// when it reads the whole run: 0x for hexadecimal, a leading 0 for octal,
// the largest value when it overflows.
bool WholeUnsigned(const char* begin, const char* end, uint64_t* value) {
  int base = 10;
  if (begin < end && *begin == '0') {
    base = 8;
    if (Lowered(begin[1]) == 'x' && DigitValue(begin[2]) < 16) {
      base = 16;
      begin += 2;
    }
  }
  uint64_t result = 0;
  bool overflow = false;
  for (; begin < end; ++begin) {
    const unsigned digit = static_cast<unsigned>(DigitValue(*begin));
    if (digit >= static_cast<unsigned>(base)) return false;
    if (result > (std::numeric_limits<uint64_t>::max() - digit) / static_cast<unsigned>(base))
      overflow = true;
    else
      result = result * static_cast<unsigned>(base) + digit;
  }
  *value = overflow ? std::numeric_limits<uint64_t>::max() : result;
  return true;
}

// After "nan": an optional (n-char-sequence), whose number, when it has
// one, sets the low 51 bits of the quiet NaN. Unclosed, it is not part of
// the number.
uint64_t NaNBits(const char* p, const char** end) {
  *end = p;
  if (*p != '(') return kQuietNaNBits;
  const char* close = p + 1;
  while (DigitValue(*close) < 36 || *close == '_') ++close;
  if (*close != ')') return kQuietNaNBits;
  *end = close + 1;
  uint64_t payload;
  if (!WholeUnsigned(p + 1, close, &payload)) return kQuietNaNBits;
  return kQuietNaNBits | (payload & kNaNPayloadMask);
}

// An unsigned number at p: hexadecimal, decimal, inf[inity] or nan[(...)].
// "0x" without a hexadecimal digit after it is the number 0.
bool ScanUnsignedNumber(const char* p, uint64_t* bits, const char** end) {
  if (p[0] == '0' && Lowered(p[1]) == 'x' && ScanHexadecimal(p + 2, bits, end)) return true;
  DecimalDigits decimal;
  if (ScanDecimalDigits(p, &decimal)) {
    *bits = ToBits(DecimalMagnitude(decimal));
    *end = decimal.end;
    return true;
  }
  if (StartsWithWord(p, "inf")) {
    *bits = kInfinityBits;
    *end = p + (StartsWithWord(p + 3, "inity") ? 8 : 3);
    return true;
  }
  if (StartsWithWord(p, "nan")) {
    *bits = NaNBits(p + 3, end);
    return true;
  }
  return false;
}

// The number at text as glibc's strtod reads it in the C locale, rounding
// to nearest, the same on every platform (the C libraries of others read
// hexadecimal forms, NaN payloads and underflow their own ways). *end is
// after the number, or text itself when there is none.
double ReadNumber(const char* text, const char** end) {
  const char* p = text;
  while (IsCSpace(*p)) ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  uint64_t bits;
  if (!ScanUnsignedNumber(p, &bits, end)) {
    *end = text;
    return 0.0;
  }
  return FromBits(bits | (negative ? kSignBit : 0));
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

FieldStatus ParseInteger64(const char* text, int64_t* value) {
  const char* p = SkipFieldSpace(text);
  if (StartsWithNaMarker(p))
    return *SkipFieldSpace(p + 2) == '\0' ? FieldStatus::Missing : FieldStatus::Rejected;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  const char* digits = p;
  p = SkipZeros(p, SkipDigits(p));
  const char* significant = p;
  p = SkipDigits(p);
  // 19 digits hold every value up to the limit, and cannot wrap.
  if (p == digits || p - significant > 19 || *SkipFieldSpace(p) != '\0')
    return FieldStatus::Rejected;
  const uint64_t magnitude = AppendDigits(0, significant, p);
  if (magnitude > uint64_t{INT64_MAX}) return FieldStatus::Rejected;
  *value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return FieldStatus::Value;
}

FieldStatus ParseRealExact(const char* text, double* value) {
  const char* start = SkipFieldSpace(text);
  if (*start == '\0') return FieldStatus::Rejected;
  const char* end;
  const double converted = ReadNumber(start, &end);
  const char* rest = SkipFieldSpace(end);
  if (*rest == '\0') {
    *value = converted;
    return FieldStatus::Value;
  }
  if (rest[0] == '#' && rest[1] == 'I' && rest[2] == 'N') {
    // The number before '#' only gives the sign of an infinity.
    if (rest[3] == 'F') {
      *value = FromBits(kInfinityBits | (converted < 0.0 ? kSignBit : 0));
      return FieldStatus::Value;
    }
    if (rest[3] == 'D') {
      *value = FromBits(kQuietNaNBits);
      return FieldStatus::Value;
    }
    return FieldStatus::Rejected;
  }
  return StartsWithNaMarker(rest) ? FieldStatus::Missing : FieldStatus::Rejected;
}

// Only a plain decimal number with nothing but white space after it takes the
// fast path; NA, the #INF / #IND forms and every other text go the exact way.
FieldStatus ParseReal(const char* text, double* value, bool decimalFastPath) {
  if (decimalFastPath) {
    DecimalText number;
    if (ScanDecimal(SkipFieldSpace(text), &number) && *SkipFieldSpace(number.end) == '\0') {
      double magnitude;
      if (!SmallDecimalValue(number, &magnitude) && !ScaledDecimalValue(number, &magnitude)) {
        // Scanned again, the way the exact path scans, for the rarer numbers.
        DecimalDigits digits;
        ScanDecimalDigits(number.digits, &digits);
        magnitude = DecimalMagnitude(digits);
      }
      *value = number.negative ? -magnitude : magnitude;
      return FieldStatus::Value;
    }
  }
  return ParseRealExact(text, value);
}

bool DecimalFastPathHolds() {
  // 1 + DBL_MIN and 1 - DBL_MIN both give 1 only when rounding to nearest.
  // This asks the arithmetic itself, which on x86-64 follows the SSE
  // control register, not the x87 mode that fegetround reports.
  volatile double tiny = DBL_MIN;
  return tiny + 1.0 == 1.0 - tiny;
}

#if !defined(FERROLUND_SSE2) && !defined(FERROLUND_NEON)
FieldStatus ParseRealPadded(const char* text, double* value, bool decimalFastPath) {
  return numbers_detail::ParseRealPaddedInline(text, value, decimalFastPath);
}
#endif

FieldStatus ParseRealDecimalComma(const char* text, double* value, bool decimalFastPath) {
  // Numbers are short: the copy stays on the stack but for absurd texts.
  char local[128];
  std::string heap;
  const size_t length = std::strlen(text);
  char* copy = local;
  if (length >= sizeof local) {
    heap.resize(length + 1);
    copy = &heap[0];
  }
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '.') return FieldStatus::Rejected;
    copy[i] = text[i] == ',' ? '.' : text[i];
  }
  copy[length] = '\0';
  return ParseReal(copy, value, decimalFastPath);
}
