// The fast number paths against the exact paths: for every text all must
// give the same status and, bit for bit, the same value. Where the C library
// is glibc the exact real path is also held to its strtod; golden cases
// taken from it hold it to the same everywhere else.
#include <gtest/gtest.h>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "numbers.h"

namespace {

struct IntegerOutcome {
  FieldStatus status;
  int32_t value;
};

IntegerOutcome FastInteger(const std::string& text) {
  IntegerOutcome outcome{FieldStatus::Rejected, 12345};
  outcome.status = ParseInteger(text.c_str(), &outcome.value);
  return outcome;
}

// The text followed by its NUL and then padding of digits, which the padded
// parser reads but must not take for part of the number.
IntegerOutcome PaddedInteger(const std::string& text) {
  const std::string buffer = text + '\0' + std::string(kTextPadding, '7');
  IntegerOutcome outcome{FieldStatus::Rejected, 12345};
  outcome.status = ParseIntegerPadded(buffer.c_str(), &outcome.value);
  return outcome;
}

IntegerOutcome ExactInteger(const std::string& text) {
  IntegerOutcome outcome{FieldStatus::Rejected, 12345};
  outcome.status = ParseIntegerExact(text.c_str(), &outcome.value);
  return outcome;
}

struct RealOutcome {
  FieldStatus status;
  uint64_t bits;
};

RealOutcome Outcome(FieldStatus status, double value) {
  RealOutcome outcome{status, 0};
  std::memcpy(&outcome.bits, &value, sizeof value);
  return outcome;
}

RealOutcome FastReal(const std::string& text, bool decimalFastPath = true) {
  double value = 0.5;
  const FieldStatus status = ParseReal(text.c_str(), &value, decimalFastPath);
  return Outcome(status, value);
}

// Padded with digits, as PaddedInteger is, so that a scan that runs past
// the NUL takes them in.
RealOutcome PaddedReal(const std::string& text, bool decimalFastPath = true) {
  const std::string buffer = text + '\0' + std::string(kTextPadding, '7');
  double value = 0.5;
  const FieldStatus status = ParseRealPadded(buffer.c_str(), &value, decimalFastPath);
  return Outcome(status, value);
}

RealOutcome ExactReal(const std::string& text) {
  double value = 0.5;
  const FieldStatus status = ParseRealExact(text.c_str(), &value);
  return Outcome(status, value);
}

void ExpectSameInteger(const std::string& text) {
  const IntegerOutcome exact = ExactInteger(text);
  for (const IntegerOutcome& fast : {FastInteger(text), PaddedInteger(text)}) {
    EXPECT_EQ(fast.status, exact.status) << "'" << text << "'";
    EXPECT_EQ(fast.value, exact.value) << "'" << text << "'";
  }
}

#if defined(__GLIBC__)
// The exact path's rules around a number, with glibc's strtod reading it.
RealOutcome StrtodReal(const std::string& text) {
  double value = 0.5;
  const auto skip = [](const char* p) {
    while (IsFieldSpace(*p)) ++p;
    return p;
  };
  const char* start = skip(text.c_str());
  if (*start == '\0') return Outcome(FieldStatus::Rejected, value);
  char* end;
  const double converted = std::strtod(start, &end);
  const char* rest = skip(end);
  if (*rest == '\0') return Outcome(FieldStatus::Value, converted);
  if (std::strncmp(rest, "#INF", 4) == 0)
    return {FieldStatus::Value, converted < 0.0 ? 0xFFF0000000000000ULL : 0x7FF0000000000000ULL};
  if (std::strncmp(rest, "#IND", 4) == 0) return {FieldStatus::Value, 0x7FF8000000000000ULL};
  const bool na = rest[0] == 'N' && rest[1] == 'A' && (rest[2] == '\0' || IsFieldSpace(rest[2]));
  return Outcome(na ? FieldStatus::Missing : FieldStatus::Rejected, value);
}
#endif

void ExpectSameReal(const std::string& text) {
  const RealOutcome exact = ExactReal(text);
#if defined(__GLIBC__)
  const RealOutcome reference = StrtodReal(text);
  EXPECT_EQ(exact.status, reference.status) << "'" << text << "'";
  EXPECT_EQ(exact.bits, reference.bits) << "'" << text << "'";
#endif
  for (const RealOutcome& fast : {FastReal(text), PaddedReal(text)}) {
    EXPECT_EQ(fast.status, exact.status) << "'" << text << "'";
    EXPECT_EQ(fast.bits, exact.bits) << "'" << text << "'";
  }
}

// n * 2^k exactly, as the decimal digits d1 d2 ... of d1.d2... * 10^exponent;
// integer arithmetic alone, so the same text on every platform.
struct ExactDecimal {
  std::string digits;
  int exponent;
};

ExactDecimal Exactly(uint64_t n, int k) {
  // Base 10^9 limbs, the lowest first, multiplied by up to 2^13 or 5^13 at a time.
  std::vector<uint64_t> limbs = {n % 1000000000, n / 1000000000 % 1000000000,
                                 n / 1000000000000000000};
  const auto multiply = [&limbs](uint64_t factor) {
    uint64_t carry = 0;
    for (uint64_t& limb : limbs) {
      const uint64_t product = limb * factor + carry;
      limb = product % 1000000000;
      carry = product / 1000000000;
    }
    for (; carry != 0; carry /= 1000000000) limbs.push_back(carry % 1000000000);
  };
  for (int left = k < 0 ? -k : k; left > 0; left -= 13) {
    uint64_t factor = 1;
    for (int i = 0; i < left && i < 13; ++i) factor *= k < 0 ? 5 : 2;
    multiply(factor);
  }
  while (limbs.size() > 1 && limbs.back() == 0) limbs.pop_back();
  std::string digits = std::to_string(limbs.back());
  for (size_t i = limbs.size() - 1; i-- > 0;) {
    const std::string limb = std::to_string(limbs[i]);
    digits += std::string(9 - limb.size(), '0') + limb;
  }
  // n * 5^-k * 10^k for a negative k.
  const int exponent = static_cast<int>(digits.size()) - 1 + (k < 0 ? k : 0);
  return {digits, exponent};
}

std::string Scientific(const std::string& digits, int exponent) {
  return digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(exponent);
}

std::string Scientific(const ExactDecimal& number) {
  return Scientific(number.digits, number.exponent);
}

// The number to count significant digits, halves rounded up.
ExactDecimal Rounded(ExactDecimal number, size_t count) {
  if (number.digits.size() <= count) return number;
  const bool up = number.digits[count] >= '5';
  number.digits.resize(count);
  if (!up) return number;
  size_t i = count;
  while (i > 0 && number.digits[i - 1] == '9') number.digits[--i] = '0';
  if (i > 0) {
    ++number.digits[i - 1];
  } else {  // 99...9 up to 10...0
    number.digits[0] = '1';
    ++number.exponent;
  }
  return number;
}

// The rounding modes this platform has, round-to-nearest first.
std::vector<int> RoundingModes() {
  std::vector<int> modes = {FE_TONEAREST};
#if defined(FE_UPWARD)
  modes.push_back(FE_UPWARD);
#endif
#if defined(FE_DOWNWARD)
  modes.push_back(FE_DOWNWARD);
#endif
#if defined(FE_TOWARDZERO)
  modes.push_back(FE_TOWARDZERO);
#endif
  return modes;
}

struct GoldenCase {
  std::string text;
  FieldStatus status;
  uint64_t bits = 0;  // for FieldStatus::Value
};

// What glibc's strtod makes of each text under the exact path's rules,
// taken from it once, so that every platform is held to it.
const std::vector<GoldenCase>& GoldenCases() {
  using S = FieldStatus;
  // clang-format off
  static const std::vector<GoldenCase> cases = {
      // Hexadecimal forms; "0x" with no digit is 0 followed by 'x'.
      {"0x1.8p3", S::Value, 0x4028000000000000ULL},
      {"0X.8", S::Value, 0x3FE0000000000000ULL},
      {"-0x1P-2", S::Value, 0xBFD0000000000000ULL},
      {"0x10", S::Value, 0x4030000000000000ULL},
      {"0xA.8p-1", S::Value, 0x4015000000000000ULL},
      {"0x1p", S::Rejected},
      {"0x1p+", S::Rejected},
      {"0x1p#INF", S::Rejected},
      {"0x", S::Rejected},
      {"-0x#INF", S::Rejected},
      {"0x.p1", S::Rejected},
      {"0x.", S::Rejected},
      {"0x1.fffffffffffffp1023", S::Value, 0x7FEFFFFFFFFFFFFFULL},
      {"0x1.fffffffffffff7ffp1023", S::Value, 0x7FEFFFFFFFFFFFFFULL},
      {"0x1.fffffffffffff8p1023", S::Value, 0x7FF0000000000000ULL},
      {"0x1p1024", S::Value, 0x7FF0000000000000ULL},
      {"0x1.00000000000008p0", S::Value, 0x3FF0000000000000ULL},
      {"0x1.00000000000018p0", S::Value, 0x3FF0000000000002ULL},
      {"0x1.00000000000008" + std::string(200, '0') + "1p0", S::Value, 0x3FF0000000000001ULL},
      {"0x1" + std::string(255, '0'), S::Value, 0x7FB0000000000000ULL},
      {"0x0." + std::string(270, '0') + "1p1000", S::Value, 0x3AB0000000000000ULL},
      {"0x1p99999999999999999999", S::Value, 0x7FF0000000000000ULL},
      {"0x1p-99999999999999999999", S::Value, 0x0000000000000000ULL},
      {"-0x0p99999", S::Value, 0x8000000000000000ULL},
      // Subnormal hexadecimal forms: the last bit is 2^-1074, halfway rounds to even.
      {"0x1p-1074", S::Value, 0x0000000000000001ULL},
      {"0x1p-1075", S::Value, 0x0000000000000000ULL},
      {"0x1.8p-1074", S::Value, 0x0000000000000002ULL},
      {"0x0.fffffffffffff8p-1022", S::Value, 0x0010000000000000ULL},
      {"-0x1p-1080", S::Value, 0x8000000000000000ULL},
      // Correctly rounded; glibc before 2.38 drops the lowest bit of these two,
      // which take 54 bits (its bug 30220).
      {"0x1.00000000000008p-1075", S::Value, 0x0000000000000001ULL},
      {"0x1.00000000000018p-1023", S::Value, 0x0008000000000001ULL},
      // Decimal overflow, underflow and signed zeros.
      {"1e400", S::Value, 0x7FF0000000000000ULL},
      {"-1e400", S::Value, 0xFFF0000000000000ULL},
      {"1e-400", S::Value, 0x0000000000000000ULL},
      {"-1e-400", S::Value, 0x8000000000000000ULL},
      {"1e99999999999", S::Value, 0x7FF0000000000000ULL},
      {"-1e-99999999999", S::Value, 0x8000000000000000ULL},
      {"0e999999", S::Value, 0x0000000000000000ULL},
      {"-0", S::Value, 0x8000000000000000ULL},
      {"+0", S::Value, 0x0000000000000000ULL},
      {"-0.0e5", S::Value, 0x8000000000000000ULL},
      {"1.7976931348623157e308", S::Value, 0x7FEFFFFFFFFFFFFFULL},
      {"1.7976931348623158e308", S::Value, 0x7FEFFFFFFFFFFFFFULL},
      {"1.7976931348623159e308", S::Value, 0x7FF0000000000000ULL},
      {"2.2250738585072011e-308", S::Value, 0x000FFFFFFFFFFFFFULL},
      {"2.2250738585072014e-308", S::Value, 0x0010000000000000ULL},
      {"4.9e-324", S::Value, 0x0000000000000001ULL},
      {"2.4703282292062327e-324", S::Value, 0x0000000000000000ULL},
      {"2.4703282292062328e-324", S::Value, 0x0000000000000001ULL},
      // Long mantissas around halfway points: 2^-1075, DBL_MAX + half a unit,
      // 1 + 2^-53 (rounds down to even), 1 + 3 * 2^-53 (rounds up to even).
      {Scientific(Exactly(1, -1075)), S::Value, 0x0000000000000000ULL},
      {Scientific(Exactly(1, -1075).digits + "1", -324), S::Value, 0x0000000000000001ULL},
      {Scientific(Exactly(1, -1075).digits.substr(0, 700), -324), S::Value, 0x0000000000000000ULL},
      {Scientific(Exactly((1ULL << 54) - 1, 970)), S::Value, 0x7FF0000000000000ULL},
      {Scientific(Exactly((1ULL << 54) - 1, 970).digits.substr(0, 300), 308), S::Value, 0x7FEFFFFFFFFFFFFFULL},
      {Scientific(Exactly((1ULL << 53) + 1, -53)), S::Value, 0x3FF0000000000000ULL},
      {Scientific(Exactly((1ULL << 53) + 1, -53).digits + std::string(300, '0') + "1", 0), S::Value, 0x3FF0000000000001ULL},
      {Scientific(Exactly((1ULL << 53) + 1, -53).digits.substr(0, 53) + "4" + std::string(300, '9'), 0), S::Value, 0x3FF0000000000000ULL},
      {Scientific(Exactly((1ULL << 53) + 3, -53)), S::Value, 0x3FF0000000000002ULL},
      {"0." + std::string(400, '0') + "1e401", S::Value, 0x3FF0000000000000ULL},
      {"1" + std::string(400, '0') + "e-400", S::Value, 0x3FF0000000000000ULL},
      {"9007199254740993", S::Value, 0x4340000000000000ULL},
      {"1.2345678901234567e-300", S::Value, 0x01AA74FE1C1E8908ULL},
      {"123456789012345678901234567890", S::Value, 0x45F8EE90FF6C373EULL},
      // Partial exponents end before the 'e'.
      {"1e", S::Rejected},
      {"1e+", S::Rejected},
      {"1e-", S::Rejected},
      {"1e#INF", S::Rejected},
      {"1.e1", S::Value, 0x4024000000000000ULL},
      {"5.", S::Value, 0x4014000000000000ULL},
      {".5", S::Value, 0x3FE0000000000000ULL},
      {".", S::Rejected},
      {"-", S::Rejected},
      {"e5", S::Rejected},
      // Infinity; "infinit" is "inf" and then "init".
      {"inf", S::Value, 0x7FF0000000000000ULL},
      {"INF", S::Value, 0x7FF0000000000000ULL},
      {"-Inf", S::Value, 0xFFF0000000000000ULL},
      {"infinity", S::Value, 0x7FF0000000000000ULL},
      {"+INFINITY", S::Value, 0x7FF0000000000000ULL},
      {"-iNfInItY", S::Value, 0xFFF0000000000000ULL},
      {"infinit", S::Rejected},
      {"infx", S::Rejected},
      {"infinity#IND", S::Value, 0x7FF8000000000000ULL},
      // NaN, its sign, and the payload of nan(...).
      {"nan", S::Value, 0x7FF8000000000000ULL},
      {"NAN", S::Value, 0x7FF8000000000000ULL},
      {"-nan", S::Value, 0xFFF8000000000000ULL},
      {"nan(1954)", S::Value, 0x7FF80000000007A2ULL},
      {"-nan(1954)", S::Value, 0xFFF80000000007A2ULL},
      {"nan(0x10)", S::Value, 0x7FF8000000000010ULL},
      {"nan(0X1F)", S::Value, 0x7FF800000000001FULL},
      {"nan(010)", S::Value, 0x7FF8000000000008ULL},
      {"nan(08)", S::Value, 0x7FF8000000000000ULL},
      {"nan(abc)", S::Value, 0x7FF8000000000000ULL},
      {"nan(0x)", S::Value, 0x7FF8000000000000ULL},
      {"nan()", S::Value, 0x7FF8000000000000ULL},
      {"nan(_)", S::Value, 0x7FF8000000000000ULL},
      {"nan(0x7ffffffffffff)", S::Value, 0x7FFFFFFFFFFFFFFFULL},
      {"-nan(0x7ffffffffffff)", S::Value, 0xFFFFFFFFFFFFFFFFULL},
      {"nan(0x8000000000000)", S::Value, 0x7FF8000000000000ULL},
      {"nan(0x8000000000001)", S::Value, 0x7FF8000000000001ULL},
      {"nan(0xfff0000000000123)", S::Value, 0x7FF8000000000123ULL},
      {"-NaN(0x7FF0000000000001)", S::Value, 0xFFF8000000000001ULL},
      {"nan(18446744073709551616)", S::Value, 0x7FFFFFFFFFFFFFFFULL},
      {"nan(", S::Rejected},
      {"nan(12", S::Rejected},
      {"nan(1 )", S::Rejected},
      {"nan(1954)x", S::Rejected},
      {"nan(1954) ", S::Value, 0x7FF80000000007A2ULL},
      // White space (C's, for strtod) and the #INF / #IND / NA tails.
      {"", S::Rejected},
      {" ", S::Rejected},
      {"\v1", S::Value, 0x3FF0000000000000ULL},
      {" \t1.5\r\n", S::Value, 0x3FF8000000000000ULL},
      {"\f-2.5\v", S::Rejected},
      {"\vNA", S::Rejected},
      {"\xa0" "1", S::Rejected},
      {"1\v", S::Rejected},
      {"NA", S::Missing},
      {" NA ", S::Missing},
      {"12 NA", S::Missing},
      {"12NA", S::Missing},
      {"NAx", S::Rejected},
      {"-NA", S::Rejected},
      {"inf NA", S::Missing},
      {"1.#INF", S::Value, 0x7FF0000000000000ULL},
      {"-1.#INF", S::Value, 0xFFF0000000000000ULL},
      {"-0#INF", S::Value, 0x7FF0000000000000ULL},
      {"#INF", S::Value, 0x7FF0000000000000ULL},
      {"1.#INFxyz", S::Value, 0x7FF0000000000000ULL},
      {"1.#IND", S::Value, 0x7FF8000000000000ULL},
      {"-1.#IND", S::Value, 0x7FF8000000000000ULL},
      {"#IND", S::Value, 0x7FF8000000000000ULL},
      {"1.#QNAN", S::Rejected},
      {"1.#IN", S::Rejected},
      {"nan(1954)#INF", S::Value, 0x7FF0000000000000ULL},
      {"-inf#INF", S::Value, 0xFFF0000000000000ULL},
      {"nan(#INF", S::Rejected},
  };
  // clang-format on
  return cases;
}

// Random texts built from pieces that each path treats specially.
class TextMaker {
 public:
  explicit TextMaker(uint64_t seed) : m_random(seed) {}

  std::string pick(const std::vector<std::string>& choices) {
    return choices[below(choices.size())];
  }
  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(m_random); }
  bool chance(double p) { return std::bernoulli_distribution(p)(m_random); }

  std::string digits(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += static_cast<char>('0' + below(10));
    return text;
  }
  // Mostly short runs, sometimes up to 30 digits, sometimes leading zeros.
  std::string digitRun(size_t longest) {
    std::string run = chance(0.15) ? std::string(below(4) + 1, '0') : std::string();
    return run + digits(chance(0.8) ? below(longest + 1) : below(31));
  }

  // Tables of texts, kept packed.
  // clang-format off
  std::string around(const std::string& number) {
    static const std::vector<std::string> before = {"", "", "", " ", "\t", "\n", "\r",
                                                    "  ", "\v", "\f", "\xa0"};
    static const std::vector<std::string> after = {"", "", "", "", " ", "\n", "\r\n", "\t ",
                                                   "NA", " NA", "NA x", "NAN", "#INF",
                                                   "#IND", "#INFxyz", "#QNAN", "#IN", "x",
                                                   " x", "e", "E+", ".", ",", "\v", "\f"};
    return pick(before) + number + pick(after);
  }

  std::string sign() { return pick({"", "", "", "-", "+", "--", "+-", "-+", " -", "- "}); }

  std::string integerText() {
    static const std::vector<std::string> edges = {
        "2147483647", "2147483648", "2147483646", "-2147483647", "-2147483648", "-2147483649",
        "4294967295", "4294967296", "9223372036854775807", "9223372036854775808",
        "18446744073709551615", "18446744073709551616", "999999999999999999",
        "1000000000000000000", "0", "00", "0000000000000000000002147483647", "NA", "-", "+"};
    if (chance(0.3)) return around(chance(0.5) ? pick(edges) : sign() + pick(edges));
    return around(sign() + digitRun(11));
  }

  std::string realText() {
    static const std::vector<std::string> words = {
        "inf", "INF", "Inf", "infinity", "Infinity", "infinit", "nan", "NaN", "nan(123)",
        "nan()", "nan(", "0x10", "0x1.8p3", "0X1P-1074", "0x", "0x.p1", "0x1p", "1e400",
        "1e-400", "4.9e-324", "2.4703282292062327e-324", "2.4703282292062328e-324",
        "2.2250738585072011e-308", "2.2250738585072014e-308", "1.7976931348623157e308",
        "1.7976931348623158e308", "1.7976931348623159e308", "9007199254740993",
        "9007199254740992.5", "9007199254740993.0000000000000000001", "0.1", ".5", "5.", ".",
        "e5", "1e", "1e+", "1e-", "1.5e+3", "1E5", "0e999999", "1e99999999999", "1e-99999999999",
        "123456789012345678901234567890", "0.000000000000000000000000000001"};
    // clang-format on
    if (chance(0.2)) return around(sign() + pick(words));
    std::string number = sign() + digitRun(20);
    if (chance(0.7)) number += "." + digitRun(20);
    if (chance(0.4)) {
      number += pick({"e", "E"}) + pick({"", "-", "+"});
      number += chance(0.7) ? std::to_string(below(30)) : std::to_string(below(400));
    }
    return around(number);
  }

 private:
  std::mt19937_64 m_random;
};

TEST(NumberFastPaths, AreOnInAnOrdinarySession) { EXPECT_TRUE(DecimalFastPathHolds()); }

// x86 only: double arithmetic there follows the SSE control register, which
// can be set apart from the x87 mode.
#if defined(__SSE2__)
TEST(NumberFastPaths, AreOffWhenDoublesRoundOtherwise) {
  const unsigned int saved = _MM_GET_ROUNDING_MODE();
  _MM_SET_ROUNDING_MODE(_MM_ROUND_UP);
  const bool holds = DecimalFastPathHolds();
  _MM_SET_ROUNDING_MODE(saved);
  EXPECT_FALSE(holds);
}
#endif

TEST(NumberFastPaths, AreOffUnderEveryOtherRoundingMode) {
  const std::vector<int> modes = RoundingModes();
  if (modes.size() == 1) GTEST_SKIP() << "no other rounding mode here";
  const int saved = std::fegetround();
  for (size_t i = 1; i < modes.size(); ++i) {
    ASSERT_EQ(std::fesetround(modes[i]), 0);
    const bool holds = DecimalFastPathHolds();
    std::fesetround(saved);
    EXPECT_FALSE(holds) << "rounding mode " << modes[i];
  }
}

// Every path, in every rounding mode, gives the golden outcome: the exact
// path rounds to nearest in integers alone, and DecimalFastPathHolds keeps
// the fast paths, whose one double operation rounds by the mode, to
// round-to-nearest.
TEST(NumberExactPath, GoldenCasesInEveryRoundingMode) {
  const int saved = std::fegetround();
  for (int mode : RoundingModes()) {
    std::vector<RealOutcome> outcomes;
    ASSERT_EQ(std::fesetround(mode), 0);
    const bool decimalFastPath = DecimalFastPathHolds();
    for (const GoldenCase& golden : GoldenCases())
      for (const RealOutcome& outcome :
           {ExactReal(golden.text), FastReal(golden.text, decimalFastPath),
            PaddedReal(golden.text, decimalFastPath)})
        outcomes.push_back(outcome);
    std::fesetround(saved);
    auto outcome = outcomes.begin();
    for (const GoldenCase& golden : GoldenCases())
      for (const char* path : {"exact", "fast", "padded"}) {
        // A number that is not taken leaves the value as it was, 0.5.
        const uint64_t bits =
            golden.status == FieldStatus::Value ? golden.bits : 0x3FE0000000000000ULL;
        EXPECT_EQ(outcome->status, golden.status)
            << path << " '" << golden.text << "', mode " << mode;
        EXPECT_EQ(outcome->bits, bits) << path << " '" << golden.text << "', mode " << mode;
        ++outcome;
      }
  }
}

TEST(NumberFastPaths, IntegersMatchStrtoll) {
  for (const char* text :
       {"",      " ",          "42",          " 42 ",       "+7",          "-0",
        "007",   "2147483647", "-2147483647", "2147483648", "-2147483648", "12NA",
        "12 NA", "NA",         " NA\n",       "NAN",        "4.5",         "1e3",
        "0x10",  "\v5",        "5\v",         "1 2",        "-",           "+-1"})
    ExpectSameInteger(text);
  TextMaker maker(1);
  for (int i = 0; i < 300000; ++i) ExpectSameInteger(maker.integerText());
  // Every value near the 32-bit edges and around powers of ten.
  // Every length of digit run either side of the padded parser's 8 and 16.
  for (int length = 1; length <= 20; ++length)
    for (const char* digit : {"1", "9"}) {
      std::string run;
      for (int i = 0; i < length; ++i) run += digit;
      ExpectSameInteger(run);
      ExpectSameInteger("-" + run + " ");
      ExpectSameInteger(std::string(length, '0') + "5");
    }
  for (long long edge : {0LL, 2147483647LL, 1000000000LL, 999999999999999999LL})
    for (long long delta = -300; delta <= 300; ++delta)
      for (const char* sign : {"", "-", "+"})
        ExpectSameInteger(sign + std::to_string(edge + delta));
}

TEST(NumberFastPaths, RealsMatchStrtod) {
  TextMaker maker(2);
  for (int i = 0; i < 300000; ++i) ExpectSameReal(maker.realText());
}

// Every place of the point and the end in a run of up to 34 digits, with
// and without leading zeros, either side of the padded parser's 16-byte
// loads and its limits of 19 significant digits and two exponent digits.
TEST(NumberFastPaths, EveryPointPlaceAndLengthMatchesStrtod) {
  for (const std::string run :
       {"9876543210987654321098765432109876", "0000098765432109876543210987654321"})
    for (size_t length = 1; length <= run.size(); ++length)
      for (size_t point = 0; point <= length + 1; ++point) {
        std::string number = run.substr(0, length);
        if (point <= length) number.insert(point, ".");
        for (const char* exponent : {"", "e5", "E-3", "e+12", "e-27", "e030", "e1x", "e", "e-"})
          for (const char* sign : {"", "-", "+"}) ExpectSameReal(sign + number + exponent);
      }
}

// A long fraction offsets the exponent: both must be counted in full, or an
// overflowing number lands in the fast paths' range as a small finite value.
TEST(NumberFastPaths, LongFractionsAgainstLargeExponentsMatchStrtod) {
  for (size_t zeros : {99990, 99998, 99999, 100000, 1000000})
    for (const char* exponent : {"e1000000", "e100000", "e99999", "e-5", "e1000000000000000000"})
      for (const char* sign : {"", "-"})
        ExpectSameReal(sign + ("0." + std::string(zeros, '0') + "5" + exponent));
}

TEST(NumberFastPaths, PrintedDoublesMatchStrtod) {
  // Random bit patterns cover subnormals, huge exponents and every digit count.
  std::mt19937_64 random(3);
  char text[64];
  for (int i = 0; i < 200000; ++i) {
    const uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    const int precision = 1 + static_cast<int>(random() % 20);
    std::snprintf(text, sizeof text, random() % 2 ? "%.*g" : "%.*e", precision, value);
    ExpectSameReal(text);
  }
  // Values of the benchmark's magnitude, at 15 to 19 significant digits.
  for (int i = 0; i < 200000; ++i) {
    const double value = std::ldexp(static_cast<double>(random() >> 11), -53) *
                         std::pow(10.0, static_cast<int>(random() % 40) - 20);
    std::snprintf(text, sizeof text, "%.*g", 15 + static_cast<int>(random() % 5), value);
    ExpectSameReal(text);
  }
}

// Decimal texts that lie exactly halfway between two doubles, or one unit of
// the last digit beside such a point: only exact rounding gets them right.
TEST(NumberFastPaths, HalfwayPointsMatchStrtod) {
  std::mt19937_64 random(4);
  for (int i = 0; i < 20000; ++i) {
    // (2^53 + odd) * 2^k is halfway between two doubles; dividing by 2^j
    // and writing it with j decimals keeps it exact.
    const int k = static_cast<int>(random() % 10);
    const int j = static_cast<int>(random() % 5);
    unsigned long long halfway = ((1ULL << 53) + 2 * (random() % (1ULL << 20)) + 1) << k;
    for (int d = 0; d < j; ++d) halfway *= 5;  // times 10^j / 2^j
    if (halfway >= 10000000000000000000ULL) continue;
    for (long long delta : {-1LL, 0LL, 1LL}) {
      std::string digits = std::to_string(halfway + delta);
      if (j > 0) digits.insert(digits.size() - j, ".");
      ExpectSameReal(digits);
      ExpectSameReal("-" + digits + "e-7");
      ExpectSameReal(digits + "e5");
    }
  }
}

// The decimals of 16 to 19 digits nearest to the midpoints between doubles:
// a conversion that rounds twice (to a wider format first) gets some of them
// wrong, and they lie in the fast paths' range. The midpoints are worked out
// exactly, so that the texts are the same on every platform.
TEST(NumberFastPaths, NearHalfwayPointsMatchStrtod) {
  std::mt19937_64 random(5);
  for (int i = 0; i < 100000; ++i) {
    // m * 2^e, about 10^-8 to 10^27, and the next double, (m + 1) * 2^e.
    const uint64_t m = (random() >> 11) | (uint64_t{1} << 52);
    const int e = static_cast<int>(random() % 118) - 80;
    const ExactDecimal midpoint = Exactly(2 * m + 1, e - 1);
    ExpectSameReal(Scientific(Rounded(midpoint, 16 + random() % 4)));
  }
}

}  // namespace
