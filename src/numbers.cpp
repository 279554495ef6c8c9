#include "numbers.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>

static_assert(sizeof(int32_t) == 4, "32-bit integers expected");
static_assert(std::numeric_limits<double>::is_iec559, "IEEE doubles expected");

namespace {

const char* SkipFieldSpace(const char* p) {
  while (IsFieldSpace(*p)) ++p;
  return p;
}

// "NA" followed by the end of the text or white space; what follows is not
// examined, so "NA x" is a missing value too.
bool StartsWithNaMarker(const char* p) {
  return p[0] == 'N' && p[1] == 'A' && (p[2] == '\0' || IsFieldSpace(p[2]));
}

double QuietNaN() {
  const uint64_t bits = 0x7FF8000000000000ULL;
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

FieldStatus ParseInteger(const char* text, int32_t* value) {
  const char* start = SkipFieldSpace(text);
  if (*start == '\0') return FieldStatus::Rejected;
  char* end;
  // strtoll saturates at the 64-bit limits, which lie outside the accepted
  // range, so no errno check is needed.
  const long long converted = std::strtoll(start, &end, 10);
  const char* rest = SkipFieldSpace(end);
  if (*rest == '\0') {
    // -2147483648 is R's NA code and cannot be stored as a number.
    if (converted < -INT_MAX || converted > INT_MAX) return FieldStatus::Rejected;
    *value = static_cast<int32_t>(converted);
    return FieldStatus::Value;
  }
  return StartsWithNaMarker(rest) ? FieldStatus::Missing : FieldStatus::Rejected;
}

FieldStatus ParseReal(const char* text, double* value) {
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
