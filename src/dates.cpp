#include "dates.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <utility>

namespace {

using numbers_detail::IsDigit;
using numbers_detail::SkipFieldSpace;

constexpr int64_t kSecondsPerDay = 86400;
// The Gregorian calendar repeats, weekdays included, every 400 years.
constexpr int64_t kFourHundredYears = 146097 * kSecondsPerDay;
// No zone is more than a day from UTC: the intervals searched around a local time.
constexpr int64_t kZoneReach = 2 * kSecondsPerDay;

// Two digits at p; the first test stops at a NUL, so no byte past the text is read.
bool TwoDigits(const char* p, unsigned* value) {
  if (!IsDigit(p[0]) || !IsDigit(p[1])) return false;
  *value = static_cast<unsigned>(p[0] - '0') * 10 + static_cast<unsigned>(p[1] - '0');
  return true;
}

bool IsLeapYear(unsigned year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

unsigned DaysInMonth(unsigned year, unsigned month) {
  static const unsigned char kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// YYYY-MM-DD at p, a day of the calendar: its days since the epoch.
bool ScanDate(const char* p, int64_t* days) {
  unsigned century, yearOfCentury, month, day;
  if (!TwoDigits(p, &century) || !TwoDigits(p + 2, &yearOfCentury) || p[4] != '-' ||
      !TwoDigits(p + 5, &month) || p[7] != '-' || !TwoDigits(p + 8, &day))
    return false;
  const unsigned year = century * 100 + yearOfCentury;
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  *days = DaysFromCivil(year, month, day);
  return true;
}

// HH:MM[:SS[.F]] at *p, ranges checked; *p moves past it.
bool ScanTime(const char** p, DateTimeText* dateTime) {
  const char* q = *p;
  unsigned hours, minutes, seconds = 0;
  if (!TwoDigits(q, &hours) || q[2] != ':' || !TwoDigits(q + 3, &minutes)) return false;
  if (hours > 23 || minutes > 59) return false;
  q += 5;
  dateTime->fraction = 0;
  dateTime->fractionDigits = 0;
  if (*q == ':') {
    if (!TwoDigits(q + 1, &seconds) || seconds > 59) return false;
    q += 3;
    if (*q == '.') {
      const char* digits = ++q;
      uint32_t fraction = 0;
      for (; IsDigit(*q) && q - digits < 10; ++q) fraction = fraction * 10 + (*q - '0');
      const int count = static_cast<int>(q - digits);
      if (count == 0 || count > 9) return false;
      dateTime->fraction = fraction;
      dateTime->fractionDigits = count;
    }
  }
  dateTime->wallSeconds += hours * 3600 + minutes * 60 + seconds;
  *p = q;
  return true;
}

// [Z|(+|-)HH[[:]MM]] at *p; *p moves past it.
bool ScanZone(const char** p, DateTimeText* dateTime) {
  const char* q = *p;
  dateTime->hasZone = false;
  dateTime->zoneOffset = 0;
  if (*q == 'Z') {
    dateTime->hasZone = true;
    *p = q + 1;
    return true;
  }
  if (*q != '+' && *q != '-') return true;
  unsigned hours, minutes = 0;
  if (!TwoDigits(q + 1, &hours)) return false;
  q += 3;
  if (*q == ':') {
    if (!TwoDigits(q + 1, &minutes)) return false;
    q += 3;
  } else if (IsDigit(*q)) {
    if (!TwoDigits(q, &minutes)) return false;
    q += 2;
  }
  if (hours > 23 || minutes > 59) return false;
  const int32_t offset = static_cast<int32_t>(hours * 3600 + minutes * 60);
  dateTime->hasZone = true;
  dateTime->zoneOffset = **p == '-' ? -offset : offset;
  *p = q;
  return true;
}

}  // namespace

// Howard Hinnant's days_from_civil: March-based years, so that the leap day
// ends a year, in eras of 400 years.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

FieldStatus ParseDate(const char* text, double* days) {
  const char* p = SkipFieldSpace(text);
  int64_t value;
  if (!ScanDate(p, &value) || *SkipFieldSpace(p + 10) != '\0') return FieldStatus::Rejected;
  *days = static_cast<double>(value);
  return FieldStatus::Value;
}

bool ScanDateTime(const char* text, DateTimeText* dateTime) {
  const char* p = SkipFieldSpace(text);
  int64_t days;
  if (!ScanDate(p, &days) || (p[10] != 'T' && p[10] != ' ')) return false;
  dateTime->wallSeconds = days * kSecondsPerDay;
  p += 11;
  if (!ScanTime(&p, dateTime) || !ScanZone(&p, dateTime)) return false;
  return *SkipFieldSpace(p) == '\0';
}

TimeZone::TimeZone(std::string name, std::vector<int64_t> transitions, std::vector<int32_t> offsets,
                   int64_t spanEnd)
    : m_name(std::move(name)),
      m_transitions(std::move(transitions)),
      m_offsets(std::move(offsets)),
      m_spanEnd(spanEnd) {}

LocalTimeStatus TimeZone::toUtc(int64_t local, int64_t* utc) const {
  if (isUtc()) {
    *utc = local;
    return LocalTimeStatus::Unique;
  }
  if (local < m_spanEnd || m_transitions.empty()) return resolveInSpan(local, utc);
  const int64_t cycles = (local - m_spanEnd) / kFourHundredYears + 1;
  const LocalTimeStatus status = resolveInSpan(local - cycles * kFourHundredYears, utc);
  *utc += cycles * kFourHundredYears;
  return status;
}

// Offset k holds for the instants from transition k - 1 (none for the
// first) to transition k (none for the last). A local time is the instant
// local - offset in each of these intervals that contains it: none in a
// gap, two where the clocks were turned back.
LocalTimeStatus TimeZone::resolveInSpan(int64_t local, int64_t* utc) const {
  const size_t count = m_transitions.size();
  size_t k = static_cast<size_t>(
      std::upper_bound(m_transitions.begin(), m_transitions.end(), local - kZoneReach) -
      m_transitions.begin());
  int found = 0;
  for (; k <= count; ++k) {
    const int64_t start = k == 0 ? INT64_MIN : m_transitions[k - 1];
    if (start > local + kZoneReach) break;
    const int64_t end = k == count ? INT64_MAX : m_transitions[k];
    const int64_t instant = local - m_offsets[k];
    if (instant >= start && instant < end) {
      *utc = instant;
      ++found;
    }
  }
  if (found == 0) return LocalTimeStatus::Skipped;
  return found == 1 ? LocalTimeStatus::Unique : LocalTimeStatus::Repeated;
}

double ExactSeconds(int64_t wholeSeconds, uint32_t fraction, int digits) {
  if (digits == 0 || fraction == 0) return static_cast<double>(wholeSeconds);
  // |value| = integer + rest / 10^digits, both parts non-negative.
  const uint64_t scale = numbers_detail::kPowersOfTen[digits];
  const bool negative = wholeSeconds < 0;
  const uint64_t integer =
      negative ? static_cast<uint64_t>(-(wholeSeconds + 1)) : static_cast<uint64_t>(wholeSeconds);
  const uint64_t rest = negative ? scale - fraction : fraction;
  double value;
  // One product where the digits fit in 64 bits: every date to the year 2554 at nine digits.
  if (integer <= (UINT64_MAX - scale) / scale &&
      numbers_detail::ScaledValue(integer * scale + rest, -digits, negative, &value))
    return value;
  char text[48];
  std::snprintf(text, sizeof text, "%s%" PRIu64 ".%0*" PRIu64, negative ? "-" : "", integer, digits,
                rest);
  ParseRealExact(text, &value);
  return value;
}

FieldStatus ParseDateTime(const char* text, const TimeZone& zone, double* seconds) {
  DateTimeText dateTime;
  if (!ScanDateTime(text, &dateTime)) return FieldStatus::Rejected;
  int64_t whole = dateTime.wallSeconds;
  if (dateTime.hasZone)
    whole -= dateTime.zoneOffset;
  else if (!zone.isUtc() && zone.toUtc(whole, &whole) != LocalTimeStatus::Unique)
    return FieldStatus::Rejected;
  *seconds = ExactSeconds(whole, dateTime.fraction, dateTime.fractionDigits);
  return FieldStatus::Value;
}

LocalTimeStatus LocalTimeProblem(const char* text, const TimeZone& zone) {
  DateTimeText dateTime;
  int64_t utc;
  if (!ScanDateTime(text, &dateTime) || dateTime.hasZone) return LocalTimeStatus::Unique;
  return zone.toUtc(dateTime.wallSeconds, &utc);
}
