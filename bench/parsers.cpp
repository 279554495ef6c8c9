// Per-field costs of the number parsers, the field cutter and the block
// marking, outside R: a change to one of them can be measured in a minute.
//   bash bench/parsers [file.csv ...]   the default build and the portable one
// Texts are drawn as in bench/generate.R (integers of 1 to 10 digits, reals
// of 15 to 17 significant digits, a fifth in exponent form) and laid out as
// the block reader lays them out: NUL-terminated, padded behind.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "blocks.h"
#include "fast_float/fast_float.h"
#include "numbers.h"

namespace {

// All texts back to back in one buffer. The starts are offsets, not pointers, because the buffer
// moves as it grows.
struct Fields {
  std::vector<char> bytes;
  std::vector<size_t> starts;
};

// Texts "12" and "345" give the bytes 12 NUL 345 NUL and the starts 0 and 3.
Fields Lay(const std::vector<std::string>& texts) {
  Fields fields;
  for (const std::string& text : texts) {
    fields.starts.push_back(fields.bytes.size());
    fields.bytes.insert(fields.bytes.end(), text.begin(), text.end());
    fields.bytes.push_back('\0');
  }
  // The padding follows the last NUL only, so that a parser or FieldEnd reading ahead from the
  // last field stays inside the buffer.
  fields.bytes.resize(fields.bytes.size() + kScanPadding, '\0');
  return fields;
}

// Draws the number of digits first, so short numbers are as frequent as long ones. With three
// digits, value becomes 100 and gains 0 to 899.
std::vector<std::string> IntegerTexts(size_t n, std::mt19937_64& random) {
  std::vector<std::string> texts;
  for (size_t i = 0; i < n; ++i) {
    const int digits = 1 + random() % 10;
    long long value = 1;
    for (int d = 1; d < digits; ++d) value *= 10;
    value += random() % (value * 9);
    // Ten digits can reach 9999999999, beyond int32_t, so such values are moved into the last
    // thousand up to its maximum. The sign comes later, which keeps the lowest at -2147483647.
    if (value > 2147483647) value = 2147483647 - random() % 1000;
    texts.push_back((random() % 4 == 0 ? "-" : "") + std::to_string(value));
  }
  return texts;
}

std::vector<std::string> RealTexts(size_t n, std::mt19937_64& random) {
  std::vector<std::string> texts;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  char text[64];
  for (size_t i = 0; i < n; ++i) {
    // The powers run from -6 to 9. The cast comes before the subtraction, which would otherwise
    // wrap around in unsigned arithmetic.
    double value = unit(random) * std::pow(10.0, static_cast<int>(random() % 16) - 6);
    if (random() % 10 < 3) value = -value;
    const int precision = 15 + random() % 3;
    // %e counts the digits behind the point and %g the significant ones, hence precision - 1 here
    // for the same length. %g also turns to exponent form by itself for values below 1e-4.
    if (random() % 5 == 0)
      std::snprintf(text, sizeof text, "%.*e", precision - 1, value);
    else
      std::snprintf(text, sizeof text, "%.*g", precision, value);
    texts.push_back(text);
  }
  return texts;
}

// Times five passes over all fields and keeps the fastest, the one least disturbed by other work.
// The fields must not be empty, since the time is divided by their number.
template <typename Step>
double NanosecondsPerField(const Fields& fields, Step step) {
  double best = 1e30;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (size_t at : fields.starts) step(fields.bytes.data() + at);
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count() / fields.starts.size());
  }
  return best;
}

}  // namespace

// The block reader over a whole file: marking, line finding, and the
// refills, per megabyte.
double MillisecondsPerMegabyte(const char* path) {
  // A megabyte is 1e6 bytes here. A result of 0 means that the file could not be opened.
  double best = 1e30;
  for (int round = 0; round < 5; ++round) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return 0;
    const auto start = std::chrono::steady_clock::now();
    DataLineSource source(file, 1 << 20);
    DataLine line;
    // Any status but Line ends the pass, a refused long line included, so the time is divided by
    // the bytes consumed and not by the file's size.
    while (source.next(&line) == DataLineSource::Status::Line) {
    }
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count() / (source.consumed() / 1e6));
    std::fclose(file);
  }
  return best;
}

int main(int argc, char** argv) {
  // The fixed seed makes runs comparable. Both sets draw from this one generator, so changing the
  // integers changes the reals too.
  std::mt19937_64 random(42);
  const size_t n = 2000000;
  const Fields integers = Lay(IntegerTexts(n, random));
  const Fields reals = Lay(RealTexts(n, random));
  // Each step adds its result to this volatile, so that the compiler cannot drop the calls being
  // timed.
  volatile int64_t sink = 0;
  const bool fast = DecimalFastPathHolds();

  std::printf("%-28s %6.2f ns\n", "ParseIntegerPadded",
              NanosecondsPerField(integers, [&](const char* p) {
                int32_t value;
                ParseIntegerPadded(p, &value);
                sink = sink + value;
              }));
  std::printf("%-28s %6.2f ns\n", "ParseRealPadded", NanosecondsPerField(reals, [&](const char* p) {
                double value;
                ParseRealPadded(p, &value, fast);
                // The reals stay within 1e9 in magnitude, so this cast cannot overflow.
                sink = sink + static_cast<int64_t>(value);
              }));
  std::printf("%-28s %6.2f ns\n", "ParseReal", NanosecondsPerField(reals, [&](const char* p) {
                double value;
                ParseReal(p, &value, fast);
                sink = sink + static_cast<int64_t>(value);
              }));
  std::printf("%-28s %6.2f ns\n", "fast_float::from_chars",
              NanosecondsPerField(reals, [&](const char* p) {
                double value;
                // The sign is taken off and put back by hand, and the end is found with strlen;
                // both are part of the time measured.
                const bool negative = *p == '-';
                const char* digits = p + negative;
                fast_float::from_chars(digits, digits + std::strlen(digits), value);
                sink = sink + static_cast<int64_t>(negative ? -value : value);
              }));
  std::printf("%-28s %6.2f ns\n", "FieldEnd (integer fields)",
              NanosecondsPerField(integers, [&](const char* p) {
                sink = sink + (FieldEnd(const_cast<char*>(p)) - p);
              }));
  for (int i = 1; i < argc; ++i)
    std::printf("%-28s %6.3f ms/MB\n", "DataLineSource", MillisecondsPerMegabyte(argv[i]));
  return 0;
}
