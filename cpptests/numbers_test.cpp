// The fast number paths against the exact strtoll / strtod paths: for every
// text both must give the same status and, bit for bit, the same value.
#include <gtest/gtest.h>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include <cmath>
#include <cstdio>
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

RealOutcome FastReal(const std::string& text) {
  double value = 0.5;
  const FieldStatus status = ParseReal(text.c_str(), &value, /*decimalFastPath=*/true);
  return Outcome(status, value);
}

// Padded with digits, as PaddedInteger is, so that a scan that runs past
// the NUL takes them in.
RealOutcome PaddedReal(const std::string& text) {
  const std::string buffer = text + '\0' + std::string(kTextPadding, '7');
  double value = 0.5;
  const FieldStatus status = ParseRealPadded(buffer.c_str(), &value, /*decimalFastPath=*/true);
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

void ExpectSameReal(const std::string& text) {
  const RealOutcome exact = ExactReal(text);
  for (const RealOutcome& fast : {FastReal(text), PaddedReal(text)}) {
    EXPECT_EQ(fast.status, exact.status) << "'" << text << "'";
    EXPECT_EQ(fast.bits, exact.bits) << "'" << text << "'";
  }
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

#if defined(__SSE2__)
TEST(NumberFastPaths, AreOffWhenDoublesRoundOtherwise) {
  const unsigned int saved = _MM_GET_ROUNDING_MODE();
  _MM_SET_ROUNDING_MODE(_MM_ROUND_UP);
  const bool holds = DecimalFastPathHolds();
  _MM_SET_ROUNDING_MODE(saved);
  EXPECT_FALSE(holds);
}
#endif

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
// wrong, and they lie in the fast paths' range.
TEST(NumberFastPaths, NearHalfwayPointsMatchStrtod) {
  std::mt19937_64 random(5);
  char text[64];
  for (int i = 0; i < 100000; ++i) {
    const double value = std::ldexp(static_cast<double>(random() >> 11), -53) *
                         std::pow(10.0, static_cast<int>(random() % 36) - 8);
    const long double midpoint =
        (static_cast<long double>(value) + std::nextafter(value, 2.0 * value + 1.0)) / 2;
    std::snprintf(text, sizeof text, "%.*Le", 15 + static_cast<int>(random() % 4), midpoint);
    ExpectSameReal(text);
  }
}

}  // namespace
