// Field text to Date and date-time values, with the proleptic Gregorian
// calendar checked and the seconds converted exactly. Needs no R: the caller
// maps FieldStatus::Missing to R's NA, and a time zone's offsets come in as
// a table that the R side learned before the read.
//
// The forms, with spaces and tabs allowed around them as around numbers:
//   date       YYYY-MM-DD
//   date-time  YYYY-MM-DD(T| )HH:MM[:SS[.F]][Z|(+|-)HH[[:]MM]]
// with 1 to 9 fraction digits F, hours 00-23, minutes and seconds 00-59.
#ifndef FERROLUND_DATES_H
#define FERROLUND_DATES_H

#include <cstdint>
#include <string>
#include <vector>

#include "numbers.h"

// Days since 1970-01-01 of a day of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);

// A date as days since 1970-01-01, as as.Date() makes it. Never Missing:
// the caller's missing-value texts decide that.
FieldStatus ParseDate(const char* text, double* days);

// A date-time as the text writes it, before any time zone is applied.
struct DateTimeText {
  int64_t wallSeconds;  // the written date and time as seconds since the epoch, read as UTC
  uint32_t fraction;    // the fraction's digits as a whole number
  int fractionDigits;   // 0 to 9
  bool hasZone;
  int32_t zoneOffset;  // seconds east of UTC, when hasZone
};

// False, leaving *dateTime unspecified, when the text is not of the form.
bool ScanDateTime(const char* text, DateTimeText* dateTime);

// What a time zone makes of a local time.
enum class LocalTimeStatus { Unique, Skipped, Repeated };

// A time zone's UTC offsets: the instants (seconds since the epoch, UTC)
// from which each offset holds, learned from R for a span of years. Before
// the span the first offset holds; after it the zone's rules repeat every
// 400 years, the Gregorian calendar's cycle, as every zone's rules for the
// future do. The default zone is UTC.
class TimeZone {
 public:
  TimeZone() = default;
  // offsets has one more element than transitions: offsets[0] holds
  // before transitions[0]. spanEnd is where the learned span ends.
  TimeZone(std::string name, std::vector<int64_t> transitions, std::vector<int32_t> offsets,
           int64_t spanEnd);

  // As R's tzone attribute names it.
  const std::string& name() const { return m_name; }

  bool isUtc() const { return m_transitions.empty() && m_offsets.front() == 0; }

  // The UTC instant of a local time, when the zone has exactly one.
  LocalTimeStatus toUtc(int64_t local, int64_t* utc) const;

 private:
  LocalTimeStatus resolveInSpan(int64_t local, int64_t* utc) const;

  std::string m_name = "UTC";
  std::vector<int64_t> m_transitions;
  std::vector<int32_t> m_offsets{0};
  int64_t m_spanEnd = 0;
};

// The double nearest to the exact number wholeSeconds + fraction / 10^digits,
// as a correctly rounded parser reads the same decimal text.
double ExactSeconds(int64_t wholeSeconds, uint32_t fraction, int digits);

// A date-time as double seconds since 1970-01-01 UTC: a value with a zone
// is converted by its offset, one without is read in zone. Rejected both for
// a text that is not of the form and for a local time that the zone skips
// or repeats; LocalTimeProblem tells them apart.
FieldStatus ParseDateTime(const char* text, const TimeZone& zone, double* seconds);

// For the message about a rejected date-time: Skipped or Repeated when the
// text is of the form but its local time is not unique in zone, else Unique.
LocalTimeStatus LocalTimeProblem(const char* text, const TimeZone& zone);

#endif
