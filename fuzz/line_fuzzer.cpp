// Fuzz target for the parts of the reader that need no R: the line reader,
// the field splitter and the number parsers (the integer one also in its
// padded form), each checked against a plain reference written from their
// documented rules.
//
// Input: byte 0 chooses the splitter's settings, byte 1 the stream's
// behaviour (bit 0 a read error after the last byte, the others the stdio
// buffer's size); the rest is the text.
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "memory_stream.h"
#include "numbers.h"
#include "text_input.h"

namespace {

using Fields = std::vector<std::string>;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "oracle mismatch: %s\n", what);
    std::abort();
  }
}

bool InSet(const std::string& set, char ch) { return set.find(ch) != std::string::npos; }

// Lines as the reader must deliver them: cut at each line feed, one carriage
// return before it dropped, the text cut at its first NUL byte.
std::vector<std::string> ReferenceLines(const char* bytes, size_t size) {
  std::vector<std::string> lines;
  size_t begin = 0;
  while (begin < size) {
    const void* found = std::memchr(bytes + begin, '\n', size - begin);
    const size_t end = found ? static_cast<const char*>(found) - bytes : size;
    std::string line(bytes + begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line.resize(std::strlen(line.c_str()));
    lines.push_back(line);
    begin = end + 1;
  }
  return lines;
}

// The splitter's rules, one character at a time. After a delimiter that is
// directly followed by a terminator the empty field is emitted.
Fields ReferenceSplit(const std::string& line, const std::string& delimiters,
                      const std::string& quotes, const std::string& terminators, bool skipEmpty) {
  Fields out;
  auto emit = [&](const std::string& field) {
    if (!(skipEmpty && field.empty())) out.push_back(field);
  };
  const size_t n = line.size();
  size_t i = 0;
  for (;;) {
    while (i < n && InSet(delimiters, line[i])) {
      emit("");
      ++i;
    }
    if (i == n) {
      emit("");
      return out;
    }
    std::string field;
    bool byDelimiter = false;
    while (i < n && !byDelimiter) {
      const char ch = line[i];
      if (InSet(delimiters, ch)) {
        byDelimiter = true;
        ++i;
      } else if (InSet(terminators, ch)) {
        break;
      } else if (InSet(quotes, ch)) {
        size_t j = i + 1;
        while (j < n && line[j] != ch) field.push_back(line[j++]);
        i = j < n ? j + 1 : n;
      } else {
        field.push_back(ch);
        ++i;
      }
    }
    emit(field);
    if (!byDelimiter) return out;
  }
}

bool IsFieldSpaceRef(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

const char* SkipSpace(const char* p) {
  while (IsFieldSpaceRef(*p)) ++p;
  return p;
}

bool NaMarker(const char* p) {
  return p[0] == 'N' && p[1] == 'A' && (p[2] == '\0' || IsFieldSpaceRef(p[2]));
}

// Integers by hand, as strtol reads them (its own white-space skip, a sign,
// decimal digits), so that a faster parser is held to the same answers.
FieldStatus ReferenceInteger(const char* text, int32_t* value) {
  const char* start = SkipSpace(text);
  if (*start == '\0') return FieldStatus::Rejected;
  const char* p = start;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  const char* digits = p;
  long long magnitude = 0;
  while (*p >= '0' && *p <= '9') {
    if (magnitude <= INT_MAX) magnitude = magnitude * 10 + (*p - '0');
    ++p;
  }
  const char* rest = SkipSpace(p == digits ? start : p);
  if (*rest == '\0') {
    if (magnitude > INT_MAX) return FieldStatus::Rejected;
    *value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return FieldStatus::Value;
  }
  return NaMarker(rest) ? FieldStatus::Missing : FieldStatus::Rejected;
}

uint64_t Bits(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

// glibc before 2.38 drops the last bit of some hexadecimal subnormals that
// need 54 bits; the package rounds them correctly, one unit away.
bool OldGlibcHexSubnormal(const char* start, double expected, double value) {
  const char* p = start + (*start == '-' || *start == '+');
  if (p[0] != '0' || (p[1] | 0x20) != 'x' || std::signbit(expected) != std::signbit(value))
    return false;
  const uint64_t a = Bits(std::fabs(expected)), b = Bits(std::fabs(value));
  return (a < b ? a : b) < 0x0010000000000000ULL && (a < b ? b - a : a - b) == 1;
}

// Reals: strtod itself decides the number; the rules around it are checked,
// through the decimal fast path wherever this process allows it.
void CheckReal(const char* text) {
  static const bool decimalFastPath = DecimalFastPathHolds();
  double value = 12345.0;
  const FieldStatus status = ParseReal(text, &value, decimalFastPath);
  // The padded parser must agree, though its padding is digits.
  const std::string padded = std::string(text) + '\0' + std::string(kTextPadding, '7');
  double paddedValue = 12345.0;
  Check(ParseRealPadded(padded.c_str(), &paddedValue, decimalFastPath) == status &&
            Bits(paddedValue) == Bits(value),
        "real: padded");
  const char* start = SkipSpace(text);
  if (*start == '\0')
    return Check(status == FieldStatus::Rejected && value == 12345.0, "real: empty");
  char* end;
  const double expected = std::strtod(start, &end);
  const char* rest = SkipSpace(end);
  if (*rest == '\0')
    return Check(status == FieldStatus::Value && (Bits(value) == Bits(expected) ||
                                                  OldGlibcHexSubnormal(start, expected, value)),
                 "real: value");
  if (rest[0] == '#' && rest[1] == 'I' && rest[2] == 'N') {
    const double inf = std::numeric_limits<double>::infinity();
    if (rest[3] == 'F')
      return Check(status == FieldStatus::Value && value == (expected < 0.0 ? -inf : inf),
                   "real: #INF");
    if (rest[3] == 'D')
      return Check(status == FieldStatus::Value && Bits(value) == 0x7FF8000000000000ULL,
                   "real: #IND");
    return Check(status == FieldStatus::Rejected, "real: #IN?");
  }
  Check(status == (NaMarker(rest) ? FieldStatus::Missing : FieldStatus::Rejected), "real: rest");
}

// Bytes for the padding behind a padded text's NUL, taken from the input in
// turn: mostly digits, which the sixteen-byte loads must not count as part
// of the number, else the bytes that end a field or are out of the ordinary.
class PaddingBytes {
 public:
  void reset(const uint8_t* data, size_t size) {
    m_data = data;
    m_size = size;
    m_next = 0;
  }
  char next() {
    static const char kSpecial[] = "0123456789 \t\r\n+-NA\0\xF9\xFA\xFF/:";
    const uint8_t byte = m_size == 0 ? 0 : m_data[m_next++ % m_size];
    switch (byte & 3) {
      case 0:
        return static_cast<char>(byte);
      case 3:
        return kSpecial[(byte >> 2) % (sizeof kSpecial - 1)];
      default:
        return static_cast<char>('0' + (byte >> 2) % 10);
    }
  }

 private:
  const uint8_t* m_data = nullptr;
  size_t m_size = 0;
  size_t m_next = 0;
};

PaddingBytes padding;

// The padded parser sees the text with exactly kTextPadding bytes after its
// NUL, in a block of its own, so that a load past them is a heap overflow.
void CheckPaddedInteger(const char* text, FieldStatus expectedStatus, int32_t expected) {
  const size_t length = std::strlen(text);
  std::vector<char> padded(length + 1 + kTextPadding);
  std::memcpy(padded.data(), text, length + 1);
  for (size_t i = length + 1; i < padded.size(); ++i) padded[i] = padding.next();
  int32_t value = 12345;
  const FieldStatus status = ParseIntegerPadded(padded.data(), &value);
  Check(status == expectedStatus, "padded integer: status");
  if (status == FieldStatus::Value) Check(value == expected, "padded integer: value");
  if (status == FieldStatus::Rejected) Check(value == 12345, "padded integer: value touched");
}

void CheckInteger(const char* text) {
  int32_t value = 12345, expected = 12345;
  const FieldStatus status = ParseInteger(text, &value);
  const FieldStatus expectedStatus = ReferenceInteger(text, &expected);
  Check(status == expectedStatus, "integer: status");
  if (status == FieldStatus::Value) Check(value == expected, "integer: value");
  CheckPaddedInteger(text, expectedStatus, expected);
}

void CheckFields(const std::string& line, const std::string& delimiters, const std::string& quotes,
                 const std::string& terminators, bool skipEmpty) {
  Fields fields{"stale"};
  SplitLine(line, fields, delimiters, quotes, terminators, skipEmpty);
  Check(fields == ReferenceSplit(line, delimiters, quotes, terminators, skipEmpty), "split");
  if (quotes.empty() && terminators.empty() && !skipEmpty && delimiters == ",") {
    std::string joined;
    for (size_t i = 0; i < fields.size(); ++i) joined += (i ? "," : "") + fields[i];
    Check(joined == line, "split: join");
  }
  for (const std::string& field : fields) {
    CheckInteger(field.c_str());
    CheckReal(field.c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const char* const kQuotes[] = {"", "\"'", "\"", "'"};
  const std::string delimiters = (data[0] & 1) ? ",;" : ",";
  const std::string quotes = kQuotes[(data[0] >> 1) & 3];
  const std::string terminators = (data[0] & 8) ? "#" : "";
  const bool skipEmpty = (data[0] & 16) != 0;
  const bool failAtEnd = (data[1] & 1) != 0;
  const char* text = reinterpret_cast<const char*>(data + 2);
  const size_t length = size - 2;
  padding.reset(data, size);

  const size_t bufferSize = data[1] >> 1;  // 0: the default buffer
  MemoryStream stream{text, length, 0, failAtEnd};
  FILE* file = OpenMemoryStream(&stream, /*seekable=*/true, bufferSize);
  const std::vector<std::string> expected = ReferenceLines(text, length);
  std::string line = "stale";
  size_t count = 0;
  while (ReadInputLine(file, line)) {
    Check(count < expected.size() && line == expected[count], "line");
    ++count;
    CheckFields(line, delimiters, quotes, terminators, skipEmpty);
  }
  Check(count == expected.size(), "line count");
  Check(count == 0 ? line == "stale" : line == expected.back(), "line after the end");
  std::fclose(file);
  Check(!ReadInputLine(nullptr, line), "null stream");

  // The splitter also takes text the line reader never delivers: NUL bytes.
  CheckFields(std::string(text, length), delimiters, quotes, terminators, skipEmpty);
  return 0;
}
