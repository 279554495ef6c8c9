// The date and date-time parsers without R: the calendar against a day
// count, the seconds against strtod of the same decimal text (correctly
// rounded in glibc), and a time zone's gaps and repeats on a table of its own.
#include "dates.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "logicals.h"

namespace {

uint64_t Bits(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// The decimal text of wholeSeconds + fraction / 10^digits.
std::string DecimalText(int64_t wholeSeconds, uint32_t fraction, int digits) {
  char text[64];
  if (wholeSeconds >= 0 || fraction == 0) {
    std::snprintf(text, sizeof text, "%" PRId64 ".%0*u", wholeSeconds, digits, fraction);
  } else {
    uint64_t scale = 1;
    for (int i = 0; i < digits; ++i) scale *= 10;
    std::snprintf(text, sizeof text, "-%" PRIu64 ".%0*" PRIu64,
                  static_cast<uint64_t>(-(wholeSeconds + 1)), digits, scale - fraction);
  }
  return text;
}

TEST(Dates, DaysFollowTheProlepticGregorianCalendar) {
  // Counted day by day from the epoch, both ways, across four centuries.
  int64_t days = 0;
  int year = 1970, month = 1, day = 1;
  auto monthLength = [](int y, int m) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
  };
  for (; year < 2371; ++days) {
    ASSERT_EQ(DaysFromCivil(year, month, day), days) << year << "-" << month << "-" << day;
    if (++day > monthLength(year, month)) {
      day = 1;
      if (++month > 12) {
        month = 1;
        ++year;
      }
    }
  }
  EXPECT_EQ(DaysFromCivil(1, 1, 1), -719162);
  EXPECT_EQ(DaysFromCivil(9999, 12, 31), 2932896);
  EXPECT_EQ(DaysFromCivil(1900, 3, 1), -25508);
}

TEST(Dates, SecondsAreTheDoubleNearestTheExactDecimal) {
  std::mt19937_64 random(20261225);
  // Every year of the range, 1 to 9 digits: both the one-product path and
  // the text path (nine digits after 2554) are held to strtod.
  std::uniform_int_distribution<int64_t> seconds(-62167219200LL, 253402300799LL);
  for (int i = 0; i < 200000; ++i) {
    const int64_t whole = seconds(random);
    const int digits = 1 + static_cast<int>(random() % 9);
    uint32_t scale = 1;
    for (int k = 0; k < digits; ++k) scale *= 10;
    const uint32_t fraction = static_cast<uint32_t>(random() % scale);
    const std::string text = DecimalText(whole, fraction, digits);
    ASSERT_EQ(Bits(ExactSeconds(whole, fraction, digits)), Bits(std::strtod(text.c_str(), nullptr)))
        << text;
  }
}

TEST(Dates, DateTimeFormsAndZones) {
  const struct {
    const char* text;
    bool ok;
    double seconds;
  } cases[] = {
      {"1970-01-01 00:00", true, 0},
      {"1970-01-01T00:00:00.5Z", true, 0.5},
      {"1970-01-01T00:00:00+01", true, -3600},
      {"1970-01-01T00:00:00-0130", true, 5400},
      {"1970-01-01T00:00:00+23:59", true, -86340},
      {"1969-12-31T23:59:59.999999999", true, -1e-9},
      {"1970-01-01T00:00:00.0000000001", false, 0},
      {"1970-01-01T24:00", false, 0},
      {"1970-01-01T00:00:60", false, 0},
      {"1970-01-01T00:00:00+24:00", false, 0},
      {"1970-01-01T00:00:00+01:60", false, 0},
      {"1970-01-01T00:00:00+1", false, 0},
      {"1970-01-01T00:00:00Z ", true, 0},
      {"1970-01-01T00:00:00 Z", false, 0},
  };
  const TimeZone utc;
  for (const auto& c : cases) {
    double seconds = 12345;
    const FieldStatus status = ParseDateTime(c.text, utc, &seconds);
    EXPECT_EQ(status, c.ok ? FieldStatus::Value : FieldStatus::Rejected) << c.text;
    EXPECT_EQ(Bits(seconds), Bits(c.ok ? c.seconds : 12345)) << c.text;
  }
}

TEST(Dates, ZoneTellsGapsAndRepeatsAndRepeatsItsRules) {
  // +1 h from 1000 on, back to 0 from 5000 on; the span ends at 10000.
  const TimeZone zone("Test/Zone", {1000, 5000}, {0, 3600, 0}, 10000);
  int64_t utc = 0;
  EXPECT_EQ(zone.toUtc(500, &utc), LocalTimeStatus::Unique);
  EXPECT_EQ(utc, 500);
  EXPECT_EQ(zone.toUtc(1500, &utc), LocalTimeStatus::Skipped);  // 1000..4600 local skipped
  EXPECT_EQ(zone.toUtc(4600, &utc), LocalTimeStatus::Unique);
  EXPECT_EQ(utc, 1000);
  EXPECT_EQ(zone.toUtc(5000, &utc), LocalTimeStatus::Repeated);  // 5000..8600 local twice
  EXPECT_EQ(zone.toUtc(8600, &utc), LocalTimeStatus::Unique);
  EXPECT_EQ(utc, 8600);
  // After the span, the local time 400 Gregorian years earlier decides.
  const int64_t cycle = 146097LL * 86400;
  EXPECT_EQ(zone.toUtc(8600 + 3 * cycle, &utc), LocalTimeStatus::Unique);
  EXPECT_EQ(utc, 8600 + 3 * cycle);
  EXPECT_EQ(LocalTimeProblem("1970-01-01 00:25", zone), LocalTimeStatus::Skipped);
  EXPECT_EQ(LocalTimeProblem("1970-01-01 00:25Z", zone), LocalTimeStatus::Unique);
  double seconds;
  EXPECT_EQ(ParseDateTime("1970-01-01 01:30", zone, &seconds), FieldStatus::Rejected);
  EXPECT_EQ(ParseDateTime("1970-01-01 02:30", zone, &seconds), FieldStatus::Value);
  EXPECT_EQ(seconds, 9000);
}

TEST(Logicals, WordsOnly) {
  int32_t value = 7;
  EXPECT_EQ(ParseLogical("\tFalse ", &value), FieldStatus::Value);
  EXPECT_EQ(value, 0);
  for (const char* text : {"", "1", "TRUEx", "tRUE", "NA"})
    EXPECT_EQ(ParseLogical(text, &value), FieldStatus::Rejected) << text;
}

}  // namespace
