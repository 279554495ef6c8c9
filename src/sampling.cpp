#include "sampling.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>

#include "blocks.h"
#include "columns.h"
#include "csv.h"
#include "errors.h"
#include "text_input.h"

namespace {

constexpr size_t kBlockRecords = 100;
// A block that has not got its records within this many bytes keeps what it
// has, so that a few huge records cannot make the sample read the file.
constexpr unsigned long long kBlockBudget = 4 << 20;
// A block at an offset wants about a hundred records: a buffer the size of
// the full read's would read a megabyte for each.
constexpr size_t kOffsetBufferBytes = 64 << 10;
// The head's first block when the sample may stop after a few records; the
// blocks after it double.
constexpr size_t kFirstLimitedBlock = 16 << 10;
constexpr size_t kAllRecords = static_cast<size_t>(-1);
constexpr unsigned long long kNoBudget = static_cast<unsigned long long>(-1);

bool SeekTo(FILE* file, unsigned long long offset) {
#if defined(_WIN32)
  return _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

bool HasQuoteByte(const char* begin, const char* end) {
  return std::find_if(begin, end, [](char c) { return c == '"' || c == '\''; }) != end;
}

// One record as the sampler sees it, whichever cutter read it: every field,
// NUL-terminated and padded inside the cutter's buffer.
struct SampleRecord {
  std::vector<CsvField> fields;  // a plain line's fields are never quoted
  bool hasQuoteByte = false;
};

class RecordCursor {
 public:
  // Unreadable: a record the full read refuses; Failed: the stream or
  // source failed, and the full read raises that.
  enum class Outcome { Record, End, Unreadable, Failed };

  explicit RecordCursor(unsigned long long start) : m_start(start) {}
  virtual ~RecordCursor() = default;

  // On Record, record is valid until the next call.
  virtual Outcome next(SampleRecord* record) = 0;
  // Reads and drops the record cut off by a blind offset, an empty one too.
  virtual Outcome skipPartial() {
    SampleRecord ignored;
    return next(&ignored);
  }
  // Whether a record so far had a line end inside quotes.
  virtual bool quotedLineEnd() const { return false; }
  // next(), but End once limit records have been handed out.
  Outcome take(SampleRecord* record) {
    if (m_taken >= m_limit) return Outcome::End;
    const Outcome outcome = next(record);
    if (outcome == Outcome::Record) ++m_taken;
    return outcome;
  }
  void setLimit(long long limit) { m_limit = limit < 0 ? LLONG_MAX : limit; }
  // The file offset after the last record handed out.
  unsigned long long position() const { return m_start + consumed(); }
  // Where the cutter started, on its line 1.
  unsigned long long start() const { return m_start; }

 protected:
  virtual unsigned long long consumed() const = 0;

 private:
  unsigned long long m_start;
  long long m_taken = 0;
  long long m_limit = LLONG_MAX;
};

// The plain module's data lines, cut at every comma.
class PlainCursor : public RecordCursor {
 public:
  PlainCursor(FILE* file, unsigned long long start, int maxLineLength, size_t bufferBytes)
      : RecordCursor(start), m_source(file, maxLineLength, bufferBytes) {}

  // The fields as the full read cuts them: the NUL where the line feed stood
  // ends one more (empty) field, one at the end of the data does not.
  Outcome next(SampleRecord* record) override {
    DataLine line;
    const DataLineSource::Status status = m_source.next(&line);
    if (status == DataLineSource::Status::End) return Outcome::End;
    if (status == DataLineSource::Status::ReadError) return Outcome::Failed;
    if (status != DataLineSource::Status::Line) return Outcome::Unreadable;
    char* const stop = line.textEnd + line.endsAtLineFeed;
    record->fields.clear();
    for (char* pos = line.begin; pos < stop; pos = FieldEnd(pos) + 1)
      record->fields.push_back({pos, 0, false});
    record->hasQuoteByte = HasQuoteByte(line.begin, line.textEnd);
    return Outcome::Record;
  }

 protected:
  unsigned long long consumed() const override { return m_source.consumed(); }

 private:
  DataLineSource m_source;
};

// CSV-mode records.
class CsvCursor : public RecordCursor {
 public:
  CsvCursor(ByteSource& source, unsigned long long start, char delimiter, size_t bufferBytes)
      : RecordCursor(start), m_source(source, delimiter, 1, bufferBytes) {}

  CsvRecordSource& source() { return m_source; }

  // The rules of the data records, as the full read sets them after the first.
  void setDataRules(size_t columns, int maxLineLength, char comment) {
    if (comment != '\0') m_source.setComment(comment);
    m_skipEmpty = columns >= 2;
    m_source.setSkipEmptyLines(m_skipEmpty);
    m_source.setMaxRecordBytes(static_cast<size_t>(maxLineLength) - 1);
  }

  void forgetQuotedLineEnds() { m_quotedLineEnd = false; }

  Outcome next(SampleRecord* record) override {
    CsvRecord raw;
    const CsvRecordSource::Status status = m_source.next(&raw);
    if (status == CsvRecordSource::Status::End) return Outcome::End;
    if (status == CsvRecordSource::Status::ReadError) return Outcome::Failed;
    if (status != CsvRecordSource::Status::Record) return Outcome::Unreadable;
    if (m_source.line() - raw.line > 1) m_quotedLineEnd = true;
    ListCsvFields(raw, &record->fields);
    record->hasQuoteByte = raw.fields != nullptr || HasQuoteByte(raw.begin, raw.textEnd);
    return Outcome::Record;
  }

  // At an offset that is a line start the partial record is empty, and
  // must not be skipped over to the whole record behind it.
  Outcome skipPartial() override {
    m_source.setSkipEmptyLines(false);
    const Outcome outcome = RecordCursor::skipPartial();
    m_source.setSkipEmptyLines(m_skipEmpty);
    return outcome;
  }

  bool quotedLineEnd() const override { return m_quotedLineEnd; }

 protected:
  unsigned long long consumed() const override { return m_source.consumed(); }

 private:
  CsvRecordSource m_source;
  bool m_skipEmpty = true;
  bool m_quotedLineEnd = false;
};

// A field that is a whole number, [+-]digits with white space around it: where
// its digits are.
bool WholeNumberDigits(const char* text, const char** begin, const char** end) {
  const char* p = text;
  while (IsFieldSpace(*p)) ++p;
  if (*p == '-' || *p == '+') ++p;
  *begin = p;
  while (*p >= '0' && *p <= '9') ++p;
  *end = p;
  while (IsFieldSpace(*p)) ++p;
  return *p == '\0' && *end > *begin;
}

// A double holds every whole number of up to 15 digits; a longer one only
// when the double, written out, gives the digits back.
bool WholeNumberIsExact(const char* begin, const char* end) {
  if (end - begin <= 15) return true;
  const std::string digits(begin, end);
  double value;
  if (ParseRealExact(digits.c_str(), &value) != FieldStatus::Value) return false;
  char written[400];
  std::snprintf(written, sizeof written, "%.0f", value);
  return digits == written;
}

bool IsNumberLetter(char letter) { return letter == 'i' || letter == 'I' || letter == 'r'; }

// A number by the read's rules for 'r', decimal comma included.
bool IsNumber(const char* text, bool decimalComma) {
  double value;
  const FieldStatus status = decimalComma
                                 ? ParseRealDecimalComma(text, &value, DecimalFastPathHolds())
                                 : ParseRealExact(text, &value);
  return status == FieldStatus::Value;
}

// Settles each column as the first letter of kColumnLetters that takes every
// one of its sampled values and has seen one that is not missing. The
// number letters also take no whole number written with a leading zero
// (a code, whose zeros a number would lose), and 'r' no whole number that a
// double does not hold exactly; 'T' takes no column that mixes values with
// and without a zone. The plain rules keep their own letters and rules.
class ColumnSettler {
 public:
  // letters holds kSettled for each column to settle, else its letter.
  ColumnSettler(std::vector<std::string> names, std::string letters, const SampleOptions& options)
      : m_names(std::move(names)),
        m_letters(std::move(letters)),
        m_csv(options.csv),
        m_decimalComma(options.csv && options.decimalComma),
        m_encoding(options.csv ? options.encoding : TextEncoding::Native),
        m_missing(options.na) {
    const bool hint = options.csv && !options.decimalComma && options.delimiter != ',';
    m_columns.reserve(m_names.size());
    for (size_t i = 0; i < m_names.size(); ++i) {
      Column& column = m_columns.emplace_back();
      for (const ColumnLetter& row : kColumnLetters) {
        if (!row.settles || (!m_csv && !row.plainRules)) continue;
        if (row.letter == 'I' && !options.integer64) continue;
        column.candidates.push_back({&row, Values(row.type, m_decimalComma, m_encoding)});
      }
      if (hint)
        column.commaNumbers.emplace(Values(ValueVector::Real, /*decimalComma=*/true, m_encoding));
    }
  }

  // The text's final status: InvalidText for one the encoding refuses. A
  // column pinned or left out is not examined.
  FieldStatus take(size_t index, const char* text, bool quoted) {
    if (m_letters[index] != kSettled) return FieldStatus::Value;
    Column& column = m_columns[index];
    const bool last = index + 1 == m_columns.size();
    if (column.commaNumbers) checkDecimalComma(column, text, quoted);
    const char* digits = text;
    const char* digitsEnd = text;
    const bool whole = m_csv && WholeNumberDigits(text, &digits, &digitsEnd);
    const bool leadingZero = whole && digitsEnd - digits > 1 && *digits == '0';
    bool value = false;
    const Candidate* lastNonString = nullptr;
    for (Candidate& candidate : column.candidates) {
      if (!candidate.alive) continue;
      const FieldStatus status = classify(candidate.values, text, quoted, last);
      if (status == FieldStatus::InvalidText) return status;
      const char letter = candidate.row->letter;
      bool takes = status != FieldStatus::Rejected;
      if (takes && status == FieldStatus::Value && whole && letter != 's') {
        if (leadingZero) takes = false;
        if (letter == 'r' && !WholeNumberIsExact(digits, digitsEnd)) takes = false;
      }
      if (takes && status == FieldStatus::Value && letter == 'T') {
        DateTimeText dateTime;
        ScanDateTime(text, &dateTime);
        (dateTime.hasZone ? candidate.zoned : candidate.unzoned) = true;
        if (candidate.zoned && candidate.unzoned && candidate.firstZoneMix.empty())
          candidate.firstZoneMix = text;
      }
      if (!takes) {
        candidate.alive = false;
        if (letter != 's') lastNonString = &candidate;
        continue;
      }
      if (status == FieldStatus::Value) {
        candidate.sawValue = true;
        if (letter != 's') value = true;
      }
    }
    // A column that held values of another letter and is now left to 's', by
    // a value that is no number when a number letter was ruled out last
    // (a whole number that a double cannot hold is no stray value).
    if (lastNonString != nullptr && column.sawValue && !column.noted && !leadingZero &&
        onlyStringLeft(column) &&
        !(IsNumberLetter(lastNonString->row->letter) && IsNumber(text, m_decimalComma))) {
      column.noted = true;
      column.widenedBy =
          ColumnNote{0, std::string(), storedText(text, last), lastNonString->row->letter};
    }
    if (value) column.sawValue = true;
    return FieldStatus::Value;
  }

  void settle(SampleResult* result) const {
    result->colTypes.clear();
    for (size_t i = 0; i < m_columns.size(); ++i) {
      const Column& column = m_columns[i];
      if (m_letters[i] != kSettled) {
        result->colTypes.push_back(m_letters[i]);
        continue;
      }
      const int number = static_cast<int>(i + 1);
      const Candidate* chosen = nullptr;
      for (const Candidate& candidate : column.candidates) {
        if (!candidate.alive || !candidate.sawValue) continue;
        if (candidate.zoned && candidate.unzoned) {
          result->zonesMixed.push_back({number, m_names[i], candidate.firstZoneMix, 'T'});
          continue;
        }
        chosen = &candidate;
        break;
      }
      const char letter = chosen != nullptr ? chosen->row->letter : 's';
      result->colTypes.push_back(letter);
      if (chosen == nullptr && m_csv && result->sampledLines > 0)
        result->allMissing.push_back({number, m_names[i], "", 's'});
      if (column.widenedBy && letter == 's')
        result->widened.push_back(
            {number, m_names[i], column.widenedBy->value, column.widenedBy->letter});
      if (letter == 's' && column.commaNumbers && column.commaExample)
        result->decimalComma.push_back({number, m_names[i], *column.commaExample, 'r'});
    }
  }

 private:
  struct Candidate {
    Candidate(const ColumnLetter* letterRow, ValueVector first)
        : row(letterRow), values(std::move(first)) {}
    const ColumnLetter* row;
    ValueVector values;
    bool alive = true;
    bool sawValue = false;
    bool zoned = false;  // 'T' only: values with and without a zone seen
    bool unzoned = false;
    std::string firstZoneMix;
  };

  struct Column {
    std::vector<Candidate> candidates;
    bool sawValue = false;  // a value that is not missing for some letter but 's'
    bool noted = false;
    std::optional<ColumnNote> widenedBy;
    // While every value would be a number with a decimal comma: the column
    // read so; and the first such value that holds a comma.
    std::optional<ValueVector> commaNumbers;
    std::optional<std::string> commaExample;
  };

  static bool onlyStringLeft(const Column& column) {
    for (const Candidate& candidate : column.candidates)
      if (candidate.alive && candidate.row->letter != 's') return false;
    return true;
  }

  // A candidate's values are made with the read's own rules.
  static ValueVector Values(ValueVector::VectorType type, bool decimalComma,
                            TextEncoding encoding) {
    ValueVector values(type);
    values.setPaddedTexts();
    values.setTextEncoding(encoding);
    if (decimalComma) values.setDecimalComma();
    return values;
  }

  void checkDecimalComma(Column& column, const char* text, bool quoted) {
    const FieldStatus status = column.commaNumbers->processCsvField(text, quoted, m_missing);
    if (status == FieldStatus::Rejected)
      column.commaNumbers.reset();
    else if (status == FieldStatus::Value && !column.commaExample && std::strchr(text, ','))
      column.commaExample = text;
  }

  FieldStatus classify(ValueVector& values, const char* text, bool quoted, bool last) {
    return m_csv ? values.processCsvField(text, quoted, m_missing)
                 : values.processPlainField(text, last);
  }

  // The text as a string column keeps it: a plain line's last field loses
  // its line end.
  std::string storedText(const char* text, bool last) const {
    size_t length = std::strlen(text);
    if (!m_csv && last)
      while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
    return std::string(text, length);
  }

  std::vector<std::string> m_names;
  std::string m_letters;
  bool m_csv;
  bool m_decimalComma;
  TextEncoding m_encoding;
  MissingValues m_missing;
  std::vector<Column> m_columns;
};

// The field texts of one block's records, copied out of the cutter's buffer
// and kept until the block is known to be usable.
class BlockTexts {
 public:
  size_t records() const { return m_records; }

  // origin: where the record's cutter started.
  void add(const SampleRecord& record, size_t columns, unsigned long long origin) {
    for (size_t c = 0; c < columns; ++c) {
      const CsvField& field = record.fields[c];
      m_fields.push_back({m_bytes.size(), field.quoted, origin, field.line});
      m_bytes.insert(m_bytes.end(), field.text, field.text + std::strlen(field.text) + 1);
    }
    ++m_records;
    m_quotedRecords += record.hasQuoteByte;
  }

  void applyTo(ColumnSettler& settler, size_t columns, SampleResult* result) {
    // The parsers read whole words past a text's NUL: the texts after it,
    // and behind the last one this padding.
    m_bytes.insert(m_bytes.end(), kScanPadding, '\0');
    for (size_t i = 0; i < m_fields.size(); ++i) {
      const Field& field = m_fields[i];
      const FieldStatus status =
          settler.take(i % columns, m_bytes.data() + field.offset, field.quoted);
      if (status == FieldStatus::InvalidText && !result->invalidText)
        result->invalidText = {field.origin, field.line, static_cast<int>(i % columns) + 1};
    }
    result->sampledLines += m_records;
    result->quotedLines += m_quotedRecords;
    clear();
  }

  void clear() {
    m_bytes.clear();
    m_fields.clear();
    m_records = 0;
    m_quotedRecords = 0;
  }

 private:
  struct Field {
    size_t offset;
    bool quoted;
    unsigned long long origin;
    long long line;
  };
  std::vector<char> m_bytes;
  std::vector<Field> m_fields;
  size_t m_records = 0;
  long long m_quotedRecords = 0;
};

// count offsets spread evenly from `from`, the last about tailBytes before
// the end.
std::vector<unsigned long long> SpacedOffsets(unsigned long long from, unsigned long long end,
                                              int count, double tailBytes) {
  const unsigned long long whole = end > from ? end - from : 0;
  const double span = std::max(0.0, static_cast<double>(whole) - tailBytes);
  std::vector<unsigned long long> offsets;
  for (int i = 1; i <= count; ++i) {
    // A size near 2^64 (a damaged archive's claim) rounds up as a double:
    // the cast is made only below the whole span, where it cannot overflow.
    const double offset = std::floor(span * i / count);
    offsets.push_back(from + (offset >= static_cast<double>(whole)
                                  ? whole
                                  : static_cast<unsigned long long>(offset)));
  }
  return offsets;
}

// The bytes of a CSV-mode sample: the data from its start for the head,
// its size, and the data from an offset for each block there.
class CsvInput {
 public:
  virtual ~CsvInput() = default;
  virtual ByteSource& head() = 0;
  // Told before dataBytes(): the offsets that the sample asks for are
  // SpacedOffsets(from, dataBytes(), count, blockBytes), and each block reads
  // about blockBytes.
  virtual void expectBlocks(unsigned long long /*from*/, int /*count*/, double /*blockBytes*/) {}
  virtual unsigned long long dataBytes() = 0;
  // The offsets to read blocks at, in place of those asked for: where the
  // input has the data.
  virtual std::vector<unsigned long long> placeOffsets(std::vector<unsigned long long> offsets) {
    return offsets;
  }
  // Valid until the next call; offset is never less than the last call's.
  // nullptr when the data cannot be had from there.
  virtual ByteSource* from(unsigned long long offset) = 0;
  // Whether the source of the last from() failed only because the bytes it
  // kept of the data ended, not the data: its block just ends there.
  virtual bool cutShort() const { return false; }
};

// A file read as it is, seeked to each offset. The head, which may read
// the whole file in one pass, is polled.
class SeekingInput : public CsvInput {
 public:
  SeekingInput(FILE* file, ReadMonitor* monitor) : m_file(file), m_head(file) {
    if (monitor != nullptr) m_polledHead.emplace(m_head, *monitor, ReadPhase::Sampling);
  }

  ByteSource& head() override {
    return m_polledHead ? static_cast<ByteSource&>(*m_polledHead) : m_head;
  }
  unsigned long long dataBytes() override { return m_head.knownDataBytes(); }
  ByteSource* from(unsigned long long offset) override {
    if (!SeekTo(m_file, offset)) return nullptr;
    m_atOffset.emplace(m_file);
    return &*m_atOffset;
  }

 private:
  FILE* m_file;
  FileSource m_head;
  std::optional<PolledSource> m_polledHead;
  std::optional<FileSource> m_atOffset;
};

// Bytes in memory, a source over them from each offset.
class MemoryInput : public CsvInput {
 public:
  explicit MemoryInput(std::string_view bytes)
      : m_bytes(bytes), m_head(bytes.data(), bytes.size()) {}

  ByteSource& head() override { return m_head; }
  unsigned long long dataBytes() override { return m_bytes.size(); }
  ByteSource* from(unsigned long long offset) override {
    if (offset > m_bytes.size()) return nullptr;
    m_atOffset.emplace(m_bytes.data() + offset, m_bytes.size() - offset);
    return &*m_atOffset;
  }

 private:
  std::string_view m_bytes;
  MemorySource m_head;
  std::optional<MemorySource> m_atOffset;
};

// Reads and drops up to size bytes of the source, all of them but at its
// end: how many.
unsigned long long Drain(ByteSource& source, unsigned long long size) {
  static constexpr size_t kScratchBytes = 1 << 20;
  std::vector<char> scratch(static_cast<size_t>(std::min<unsigned long long>(size, kScratchBytes)));
  unsigned long long left = size;
  while (left > 0) {
    const size_t got = source.read(
        scratch.data(), static_cast<size_t>(std::min<unsigned long long>(left, scratch.size())));
    if (got == 0) break;
    left -= got;
  }
  return size - left;
}

// Data that can only be read forward, for cursors at offsets that never go
// back: the bytes read from the latest offset on are kept, since a cursor
// may start inside what the one before it read ahead.
class ForwardSource : public ByteSource {
 public:
  explicit ForwardSource(std::unique_ptr<ByteSource> source) : m_source(std::move(source)) {}

  // Reads from offset on, which is no less than the last call's.
  void restartAt(unsigned long long offset) {
    const unsigned long long keptEnd = m_keptStart + m_kept.size();
    if (offset < keptEnd) {
      m_kept.erase(m_kept.begin(),
                   m_kept.begin() + static_cast<std::ptrdiff_t>(offset - m_keptStart));
    } else {
      m_kept.clear();
      Drain(*m_source, offset - keptEnd);
    }
    m_keptStart = offset;
    m_next = 0;
    m_failure = m_source->failure();
  }

  size_t read(char* buffer, size_t size) override {
    size_t got = std::min(size, m_kept.size() - m_next);
    if (got > 0) std::memcpy(buffer, m_kept.data() + m_next, got);
    if (got < size && m_failure.empty()) {
      const size_t fresh = m_source->read(buffer + got, size - got);
      m_kept.insert(m_kept.end(), buffer + got, buffer + got + fresh);
      got += fresh;
      m_failure = m_source->failure();
    }
    m_next += got;
    return got;
  }

  unsigned long long fileBytesRead() const override { return m_source->fileBytesRead(); }
  unsigned long long fileBytes() const override { return m_source->fileBytes(); }
  Compression compression() const override { return m_source->compression(); }

 private:
  std::unique_ptr<ByteSource> m_source;
  std::vector<char> m_kept;  // the data from m_keptStart on, read so far
  unsigned long long m_keptStart = 0;
  size_t m_next = 0;  // in m_kept, where the next read starts
};

// Stretches of data read forward once, kept as it goes by: windows of a
// fixed size at multiples of a spacing that doubles (every other window is
// dropped) whenever there are twice as many as wanted, and the data's last
// bytes. After the pass the data's size is known and the windows lie evenly
// through it, so that a sample's blocks at offsets are read from memory.
class SpacedWindows {
 public:
  // Between 2 and 4 windows per block wanted keep the blocks' offsets close
  // to even; their bytes stay under kMostKeptBytes whatever sample_lines is.
  SpacedWindows(int blocks, double blockBytes) {
    const size_t wanted = static_cast<size_t>(std::max(blocks, 1));
    m_most = 4 * wanted;
    const double most = std::min<double>(kMostWindowBytes, kMostKeptBytes / m_most);
    m_windowBytes = static_cast<size_t>(std::clamp(2 * blockBytes + kLeastWindowBytes,
                                                   static_cast<double>(kLeastWindowBytes),
                                                   std::max<double>(most, kLeastWindowBytes)));
    m_spacing = m_windowBytes;
    m_tailBytes = static_cast<size_t>(std::min<double>(blockBytes, kMostKeptBytes)) + m_windowBytes;
  }

  // Windows to keep as well, each from the byte before an offset (ascending).
  void pin(const std::vector<unsigned long long>& offsets) {
    for (unsigned long long offset : offsets) m_pinned.push_back({offset > 0 ? offset - 1 : 0, {}});
  }
  // Reads source to its end or its failure: the bytes read.
  unsigned long long pass(ByteSource& source);

  // The bytes from offset on that lie in windows one after another.
  unsigned long long keptFrom(unsigned long long offset) const;
  // The start of the window nearest offset.
  unsigned long long nearestStart(unsigned long long offset) const;
  // Up to size kept bytes from offset on.
  size_t copy(unsigned long long offset, char* buffer, size_t size) const;

  unsigned long long dataBytes() const { return m_dataBytes; }
  size_t windowBytes() const { return m_windowBytes; }
  const std::string& failure() const { return m_failure; }

 private:
  static constexpr size_t kLeastWindowBytes = 16 << 10;
  static constexpr size_t kMostWindowBytes = 1 << 20;
  static constexpr double kMostKeptBytes = 64 << 20;
  static constexpr size_t kPassChunk = 1 << 20;

  struct Window {
    unsigned long long start;
    std::vector<char> bytes;
  };
  void keep(unsigned long long at, const char* bytes, size_t size);
  void keepPinned(unsigned long long at, const char* bytes, size_t size);
  const Window* windowAt(unsigned long long offset) const;

  size_t m_most = 0;
  size_t m_windowBytes = 0;
  unsigned long long m_spacing = 0;
  size_t m_tailBytes = 0;
  std::vector<Window> m_windows;  // ascending; the tail is the last once the pass ends
  std::vector<Window> m_pinned;
  unsigned long long m_dataBytes = 0;
  std::string m_failure;
};

unsigned long long SpacedWindows::pass(ByteSource& source) {
  struct Chunk {
    std::unique_ptr<char[]> bytes;
    size_t size;
  };
  // The last chunks read, at least m_tailBytes of them; one dropped is reused.
  std::deque<Chunk> recent;
  size_t recentBytes = 0;
  Chunk chunk{std::make_unique<char[]>(kPassChunk), 0};
  for (;;) {
    chunk.size = source.read(chunk.bytes.get(), kPassChunk);
    keep(m_dataBytes, chunk.bytes.get(), chunk.size);
    keepPinned(m_dataBytes, chunk.bytes.get(), chunk.size);
    m_dataBytes += chunk.size;
    recentBytes += chunk.size;
    const bool last = chunk.size < kPassChunk;
    recent.push_back(std::move(chunk));
    chunk.bytes.reset();
    while (recentBytes - recent.front().size >= m_tailBytes) {
      recentBytes -= recent.front().size;
      chunk = std::move(recent.front());
      recent.pop_front();
    }
    if (last) break;
    if (!chunk.bytes) chunk.bytes = std::make_unique<char[]>(kPassChunk);
  }
  m_failure = source.failure();
  Window tail{m_dataBytes - recentBytes, {}};
  tail.bytes.reserve(recentBytes);
  for (const Chunk& bytes : recent)
    tail.bytes.insert(tail.bytes.end(), bytes.bytes.get(), bytes.bytes.get() + bytes.size);
  while (!m_windows.empty() && m_windows.back().start >= tail.start) m_windows.pop_back();
  m_windows.push_back(std::move(tail));
  return m_dataBytes;
}

void SpacedWindows::keep(unsigned long long at, const char* bytes, size_t size) {
  const unsigned long long end = at + size;
  while (at < end) {
    const unsigned long long start = at / m_spacing * m_spacing;
    const unsigned long long windowEnd = start + m_windowBytes;
    if (at >= windowEnd) {
      at = start + m_spacing;
      continue;
    }
    if (m_windows.empty() || m_windows.back().start != start) {
      m_windows.push_back({start, {}});
      m_windows.back().bytes.reserve(m_windowBytes);
    }
    const size_t take = static_cast<size_t>(std::min(end, windowEnd) - at);
    const char* from = bytes + (at - (end - size));
    m_windows.back().bytes.insert(m_windows.back().bytes.end(), from, from + take);
    at += take;
    if (m_windows.size() >= m_most) {
      m_spacing *= 2;
      const auto odd = [this](const Window& window) { return window.start % m_spacing != 0; };
      m_windows.erase(std::remove_if(m_windows.begin(), m_windows.end(), odd), m_windows.end());
    }
  }
}

void SpacedWindows::keepPinned(unsigned long long at, const char* bytes, size_t size) {
  for (Window& window : m_pinned) {
    const unsigned long long begin = std::max(at, window.start + window.bytes.size());
    const unsigned long long end = std::min(at + size, window.start + m_windowBytes);
    if (begin < end)
      window.bytes.insert(window.bytes.end(), bytes + (begin - at), bytes + (end - at));
  }
}

const SpacedWindows::Window* SpacedWindows::windowAt(unsigned long long offset) const {
  for (const Window& window : m_pinned)
    if (offset >= window.start && offset - window.start < window.bytes.size()) return &window;
  for (const Window& window : m_windows)
    if (offset >= window.start && offset - window.start < window.bytes.size()) return &window;
  return nullptr;
}

unsigned long long SpacedWindows::keptFrom(unsigned long long offset) const {
  unsigned long long at = offset;
  for (const Window* window; (window = windowAt(at)) != nullptr;)
    at = window->start + window->bytes.size();
  return at - offset;
}

unsigned long long SpacedWindows::nearestStart(unsigned long long offset) const {
  unsigned long long best = 0, distance = static_cast<unsigned long long>(-1);
  for (const Window& window : m_windows) {
    const unsigned long long away =
        window.start > offset ? window.start - offset : offset - window.start;
    if (away < distance) {
      best = window.start;
      distance = away;
    }
  }
  return best;
}

size_t SpacedWindows::copy(unsigned long long offset, char* buffer, size_t size) const {
  size_t got = 0;
  for (const Window* window; got < size && (window = windowAt(offset + got)) != nullptr;) {
    const size_t at = static_cast<size_t>(offset + got - window->start);
    const size_t take = std::min(size - got, window->bytes.size() - at);
    std::memcpy(buffer + got, window->bytes.data() + at, take);
    got += take;
  }
  return got;
}

// The kept data from an offset: at the data's end it ends as the data did
// (with its failure, if the pass met one); where the kept bytes end before
// that, it fails and says it was cut short.
class WindowSource : public ByteSource {
 public:
  WindowSource(const SpacedWindows& windows, unsigned long long offset, Compression compression)
      : m_windows(windows), m_next(offset), m_compression(compression) {}

  size_t read(char* buffer, size_t size) override {
    if (!m_failure.empty()) return 0;
    const size_t got = m_windows.copy(m_next, buffer, size);
    m_next += got;
    if (got < size) {
      m_cutShort = m_next < m_windows.dataBytes();
      m_failure = m_cutShort ? "the sample's kept bytes end here" : m_windows.failure();
    }
    return got;
  }
  unsigned long long fileBytesRead() const override { return 0; }
  unsigned long long fileBytes() const override { return 0; }
  Compression compression() const override { return m_compression; }
  bool cutShort() const { return m_cutShort; }

 private:
  const SpacedWindows& m_windows;
  unsigned long long m_next;
  Compression m_compression;
  bool m_cutShort = false;
};

// Data read forward only, a compressed file's. Its size, when the source
// does not know it, takes one pass that also keeps the bytes the blocks at
// offsets read; otherwise those blocks come from a second source, which
// reads and drops the bytes before each.
class ForwardInput : public CsvInput {
 public:
  ForwardInput(std::unique_ptr<ByteSource> head, const SourceOpener& reopen)
      : m_head(std::move(head)), m_reopen(reopen) {}

  ByteSource& head() override { return *m_head; }

  void expectBlocks(unsigned long long from, int count, double blockBytes) override {
    m_from = from;
    m_blocks = count;
    m_blockBytes = blockBytes;
  }

  // A failure ends the pass, and the data, where it happens. The pass also
  // keeps the windows of the offsets that the size the file records gives,
  // so that when that size is the data's the blocks are those of the same
  // data in a file that seeks.
  unsigned long long dataBytes() override {
    if (m_head->knownDataBytes() > 0) return m_head->knownDataBytes();
    if (!m_windows) {
      m_windows.emplace(m_blocks, m_blockBytes);
      const unsigned long long recorded = m_head->recordedDataBytes();
      if (recorded > 0) m_windows->pin(SpacedOffsets(m_from, recorded, m_blocks, m_blockBytes));
      m_windows->pass(*m_reopen());
    }
    return m_windows->dataBytes();
  }

  // An offset whose block would soon run out of kept bytes moves to the
  // nearest window; a block there starts after the byte before it.
  std::vector<unsigned long long> placeOffsets(std::vector<unsigned long long> offsets) override {
    if (!m_windows || m_windows->dataBytes() == m_head->recordedDataBytes()) return offsets;
    for (unsigned long long& offset : offsets) {
      const unsigned long long seek = offset > 0 ? offset - 1 : 0;
      const unsigned long long kept = m_windows->keptFrom(seek);
      if (seek + kept < m_windows->dataBytes() && kept < m_windows->windowBytes() / 2)
        offset = m_windows->nearestStart(seek) + 1;
    }
    return offsets;
  }

  ByteSource* from(unsigned long long offset) override {
    if (m_windows) {
      m_atWindow.emplace(*m_windows, offset, m_head->compression());
      return &*m_atWindow;
    }
    if (!m_atOffsets) m_atOffsets.emplace(m_reopen());
    m_atOffsets->restartAt(offset);
    return &*m_atOffsets;
  }

  bool cutShort() const override { return m_atWindow && m_atWindow->cutShort(); }

 private:
  std::unique_ptr<ByteSource> m_head;
  const SourceOpener& m_reopen;
  unsigned long long m_from = 0;
  int m_blocks = 1;
  double m_blockBytes = 0;
  std::optional<SpacedWindows> m_windows;
  std::optional<WindowSource> m_atWindow;
  std::optional<ForwardSource> m_atOffsets;
};

// The bytes of a source one at a time, with one of lookahead, up to a
// budget: where a blind offset's block may start is looked for nearby.
class ByteScanner {
 public:
  ByteScanner(ByteSource& source, unsigned long long offset, unsigned long long budget)
      : m_source(source), m_offset(offset), m_left(budget) {}

  // The next byte, or -1 at the end of the data or of the budget.
  int next() {
    const int byte = peek();
    if (byte >= 0) {
      ++m_at;
      ++m_offset;
      --m_left;
    }
    return byte;
  }
  int peek() {
    if (m_left == 0) return -1;
    if (m_at == m_size) {
      m_size = m_source.read(m_chunk, sizeof m_chunk);
      m_at = 0;
      if (m_size == 0) return -1;
    }
    return static_cast<unsigned char>(m_chunk[m_at]);
  }
  // The offset of the byte next() returns next.
  unsigned long long offset() const { return m_offset; }
  // Whether next() stopped at the budget rather than at the data's end.
  bool overBudget() const { return m_left == 0; }

 private:
  ByteSource& m_source;
  unsigned long long m_offset;
  unsigned long long m_left;
  char m_chunk[4096];
  size_t m_at = 0;
  size_t m_size = 0;
};

// Consumes a double quote; true when it may close a quoted field, that is
// when no second quote follows it (a pair stands for one quote).
bool MayCloseQuote(ByteScanner& scanner) {
  if (scanner.peek() != '"') return true;
  scanner.next();
  return false;
}

// Where a block at a blind offset may start. Outside quotes, a record
// starts after the first line end; inside a quoted field, after the end of
// the record that its closing quote is in.
struct BlindStart {
  bool overBudget = false;           // no line end within the budget
  unsigned long long lineStart = 0;  // past the first line end
  // The first quote before that line end that may close a field: the
  // record from just after it ends where the quoted reading's block starts.
  std::optional<unsigned long long> closingQuote;
};

std::optional<BlindStart> ScanToLineStart(ByteSource& source, unsigned long long offset,
                                          unsigned long long budget) {
  ByteScanner scanner(source, offset, budget);
  BlindStart start;
  for (int byte; (byte = scanner.next()) >= 0;) {
    const unsigned long long at = scanner.offset() - 1;
    if (byte == '"' && MayCloseQuote(scanner) && !start.closingQuote) start.closingQuote = at;
    if (byte == '\n' || byte == '\r') {
      if (byte == '\r' && scanner.peek() == '\n') scanner.next();
      start.lineStart = scanner.offset();
      return start;
    }
  }
  if (!scanner.overBudget()) return std::nullopt;
  start.overBudget = true;
  return start;
}

// The first quote from offset on that may close a quoted field.
std::optional<unsigned long long> ScanToClosingQuote(ByteSource& source, unsigned long long offset,
                                                     unsigned long long budget) {
  ByteScanner scanner(source, offset, budget);
  for (int byte; (byte = scanner.next()) >= 0;)
    if (byte == '"' && MayCloseQuote(scanner)) return scanner.offset() - 1;
  return std::nullopt;
}

class Sampler {
 public:
  // The plain module's lines of a file that seeks.
  Sampler(FILE* file, const SampleOptions& options)
      : m_file(file), m_options(options), m_plainBytes(BytesLeft(file)) {
    m_options.csv = false;
  }
  // CSV-mode records.
  Sampler(CsvInput& input, const SampleOptions& options) : m_input(&input), m_options(options) {
    m_options.csv = true;
  }

  std::optional<SampleResult> run();

 private:
  enum class Stop { Enough, End, Refused, Failed };
  enum class Verdict { Use, Skip, Refuse };

  bool openHead();
  bool openPlainHead();
  bool openCsvHead();
  std::unique_ptr<RecordCursor> cursorAt(unsigned long long offset);
  Verdict check(const SampleRecord& record, bool sequentialPart);
  Stop readBlock(RecordCursor& cursor, size_t records, unsigned long long budget,
                 bool sequentialPart);
  Stop readToEnd();
  void apply() { m_texts.applyTo(*m_settler, m_columns, &m_result); }
  void sampleRest(size_t firstRecords, size_t blocks, size_t blockLines);
  void sampleAtOffsets(unsigned long long from, const std::vector<unsigned long long>& offsets,
                       size_t blockLines);
  Stop readBlindCsvBlock(unsigned long long seek, size_t records, unsigned long long budget,
                         unsigned long long* end);
  std::optional<unsigned long long> recordEndAfter(unsigned long long offset);
  Stop readCsvBlockAt(unsigned long long start, size_t records, unsigned long long budget,
                      unsigned long long* end);
  void sampleInOnePass(const std::vector<unsigned long long>& offsets, size_t blockLines);

  FILE* m_file = nullptr;       // the plain mode's
  CsvInput* m_input = nullptr;  // CSV mode's
  SampleOptions m_options;
  unsigned long long m_plainBytes = 0;
  size_t m_columns = 0;
  unsigned long long m_dataStart = 0;
  std::unique_ptr<RecordCursor> m_head;
  std::unique_ptr<ColumnSettler> m_settler;
  BlockTexts m_texts;
  SampleRecord m_record;
  SampleResult m_result;
};

std::optional<SampleResult> Sampler::run() {
  if (m_options.sampleLines < 1 || m_options.maxLineLength < 1 || !openHead()) return std::nullopt;
  const size_t lines = static_cast<size_t>(m_options.sampleLines);
  const size_t blocks = (lines + kBlockRecords - 1) / kBlockRecords;
  const size_t blockLines = (lines + blocks - 1) / blocks;
  const Stop first = readBlock(*m_head, blockLines, kBlockBudget, /*sequentialPart=*/true);
  const size_t firstRecords = m_texts.records();
  apply();
  if (first == Stop::Enough && firstRecords > 0) sampleRest(firstRecords, blocks, blockLines);
  m_settler->settle(&m_result);
  return m_result;
}

// After the first block: the whole file when it is not many more records
// than asked for, by the first block's bytes per record; else the other
// blocks from evenly spaced offsets.
void Sampler::sampleRest(size_t firstRecords, size_t blocks, size_t blockLines) {
  const unsigned long long from = m_head->position();
  const double recordBytes = static_cast<double>(from - m_dataStart) / firstRecords;
  if (m_options.csv)
    m_input->expectBlocks(from, static_cast<int>(blocks - 1), blockLines * recordBytes);
  unsigned long long dataBytes = m_options.csv ? m_input->dataBytes() : m_plainBytes;
  double fileRecords =
      (static_cast<double>(dataBytes) - static_cast<double>(m_dataStart)) / recordBytes;
  // Quotes are cut exactly only from the start: blind offsets would guess.
  bool onePass = m_options.csv && m_head->quotedLineEnd();
  // The records of a limited read are counted exactly only in one pass,
  // which the limit ends; its blocks spread over their expected bytes.
  const long long limit = m_options.choices.maxRecords;
  if (limit >= 0 && static_cast<double>(limit) < fileRecords) {
    fileRecords = static_cast<double>(limit);
    dataBytes = std::min<unsigned long long>(
        dataBytes, m_dataStart + static_cast<unsigned long long>(limit * recordBytes));
    onePass = true;
  }
  if (fileRecords <= 1.5 * m_options.sampleLines) {
    m_result.sequential = onePass;
    readToEnd();
    return;
  }
  std::vector<unsigned long long> offsets =
      SpacedOffsets(from, dataBytes, static_cast<int>(blocks - 1), blockLines * recordBytes);
  if (m_options.csv && !onePass) offsets = m_input->placeOffsets(std::move(offsets));
  m_result.sequential = onePass && !offsets.empty();
  if (onePass)
    sampleInOnePass(offsets, blockLines);
  else
    sampleAtOffsets(from, offsets, blockLines);
}

bool Sampler::openHead() { return m_options.csv ? openCsvHead() : openPlainHead(); }

// The module's own reading of the first line: its fields, with quotes,
// fix the columns; without a header it is read again as data.
bool Sampler::openPlainHead() {
  std::string line;
  if (!ReadInputLine(m_file, line)) return false;
  std::vector<std::string> fields;
  SplitLine(line, fields, ",", "\"'", "", /*skipEmpty=*/false);
  m_columns = fields.size();
  if (m_options.hasHeader) {
    m_dataStart = static_cast<unsigned long long>(std::max(0LL, FilePosition(m_file)));
  } else {
    if (!SeekTo(m_file, 0)) return false;
    fields = DefaultColumnNames(m_columns);
  }
  std::string letters = PlannedLetters(m_options.choices.columns, fields);
  m_settler = std::make_unique<ColumnSettler>(std::move(fields), std::move(letters), m_options);
  m_head = std::make_unique<PlainCursor>(m_file, m_dataStart, m_options.maxLineLength,
                                         BlockBuffer::kDefaultBlockSize);
  return true;
}

// The first record fixes the columns, as in the full CSV-mode read; without
// a header it is the first data record.
bool Sampler::openCsvHead() {
  auto cursor = std::make_unique<CsvCursor>(m_input->head(), 0, m_options.delimiter,
                                            BlockBuffer::kDefaultBlockSize);
  cursor->source().skipByteOrderMark();
  const ReadChoices& choices = m_options.choices;
  if (choices.maxRecords >= 0) cursor->source().startSmall(kFirstLimitedBlock);
  if (choices.comment != '\0') cursor->source().setComment(choices.comment);
  cursor->source().skipLines(choices.skipLines);
  const unsigned long long firstStart = cursor->position();
  // Only a header line has no limit.
  if (!m_options.hasHeader)
    cursor->source().setMaxRecordBytes(static_cast<size_t>(m_options.maxLineLength) - 1);
  if (cursor->next(&m_record) != RecordCursor::Outcome::Record) return false;
  m_columns = m_record.fields.size();
  cursor->setDataRules(m_columns, m_options.maxLineLength, choices.comment);
  std::vector<std::string> names;
  long long limit = choices.maxRecords;
  if (m_options.hasHeader) {
    for (const CsvField& field : m_record.fields) names.emplace_back(field.text);
    m_dataStart = cursor->position();
    // The head of the data decides on one pass, not the header's names.
    cursor->forgetQuotedLineEnds();
  } else {
    names = DefaultColumnNames(m_columns);
    m_dataStart = firstStart;
    if (limit != 0) m_texts.add(m_record, m_columns, cursor->start());
    if (limit > 0) --limit;
  }
  cursor->setLimit(limit);
  std::string letters = PlannedLetters(choices.columns, names);
  m_settler = std::make_unique<ColumnSettler>(std::move(names), std::move(letters), m_options);
  m_head = std::move(cursor);
  return true;
}

std::unique_ptr<RecordCursor> Sampler::cursorAt(unsigned long long offset) {
  if (!m_options.csv) {
    if (!SeekTo(m_file, offset)) return nullptr;
    return std::make_unique<PlainCursor>(m_file, offset, m_options.maxLineLength,
                                         kOffsetBufferBytes);
  }
  ByteSource* source = m_input->from(offset);
  if (source == nullptr) return nullptr;
  auto cursor =
      std::make_unique<CsvCursor>(*source, offset, m_options.delimiter, kOffsetBufferBytes);
  cursor->setDataRules(m_columns, m_options.maxLineLength, m_options.choices.comment);
  return cursor;
}

// What the full read makes of a record's field count: a short record ends
// it in both modes, a long one only in CSV mode (plain lines drop extra
// fields). A short line at a blind offset is just not used.
Sampler::Verdict Sampler::check(const SampleRecord& record, bool sequentialPart) {
  const size_t fields = record.fields.size();
  if (fields < m_columns) {
    ++m_result.narrowLines;
    return m_options.csv || sequentialPart ? Verdict::Refuse : Verdict::Skip;
  }
  if (fields > m_columns) {
    ++m_result.wideLines;
    if (m_options.csv) return Verdict::Refuse;
  }
  return Verdict::Use;
}

// Takes records into m_texts until it holds `records` or budget bytes have
// been read.
Sampler::Stop Sampler::readBlock(RecordCursor& cursor, size_t records, unsigned long long budget,
                                 bool sequentialPart) {
  const unsigned long long start = cursor.position();
  while (m_texts.records() < records) {
    if (cursor.position() - start >= budget) return Stop::Enough;
    const RecordCursor::Outcome outcome = cursor.take(&m_record);
    if (outcome == RecordCursor::Outcome::End) return Stop::End;
    if (outcome == RecordCursor::Outcome::Unreadable) return Stop::Refused;
    if (outcome == RecordCursor::Outcome::Failed) return Stop::Failed;
    const Verdict verdict = check(m_record, sequentialPart);
    if (verdict == Verdict::Refuse) return Stop::Refused;
    if (verdict == Verdict::Use) m_texts.add(m_record, m_columns, cursor.start());
  }
  return Stop::Enough;
}

// The rest of the head's pass, settled a block at a time so that a file
// larger than its first block promised is not held whole.
Sampler::Stop Sampler::readToEnd() {
  Stop stop;
  do {
    stop = readBlock(*m_head, kBlockRecords, kNoBudget, /*sequentialPart=*/true);
    apply();
  } while (stop == Stop::Enough);
  return stop;
}

// Each block starts at its offset after the partial record there, unless it
// starts where the previous one ended; the last one reads to the end. A CSV
// block finds its first record as readBlindCsvBlock says; a failing stream
// ends the sample, with the records read before it.
void Sampler::sampleAtOffsets(unsigned long long from,
                              const std::vector<unsigned long long>& offsets, size_t blockLines) {
  unsigned long long boundary = from;  // the end of the last record read
  for (size_t i = 0; i < offsets.size(); ++i) {
    const bool last = i + 1 == offsets.size();
    const unsigned long long start = std::max(offsets[i], boundary);
    const bool skip = start > boundary;
    // From the byte before, the partial record of an offset at a line start is empty.
    const unsigned long long seek = skip ? start - 1 : start;
    const size_t records = last ? kAllRecords : blockLines;
    const unsigned long long budget = last ? kNoBudget : kBlockBudget;
    if (m_options.csv) {
      unsigned long long end = seek;
      const Stop stop = skip ? readBlindCsvBlock(seek, records, budget, &end)
                             : readCsvBlockAt(start, records, budget, &end);
      if (stop == Stop::Refused) {
        m_texts.clear();
        ++m_result.blocksDropped;
      } else {
        apply();
      }
      if (end > seek) boundary = end;
      if (stop == Stop::End || stop == Stop::Failed) return;
      continue;
    }
    std::unique_ptr<RecordCursor> cursor = cursorAt(seek);
    if (!cursor) return;
    Stop stop = Stop::Enough;
    if (skip) {
      const RecordCursor::Outcome outcome = cursor->skipPartial();
      if (outcome == RecordCursor::Outcome::End || outcome == RecordCursor::Outcome::Failed) return;
      if (outcome == RecordCursor::Outcome::Unreadable) stop = Stop::Refused;
    }
    if (stop == Stop::Enough) stop = readBlock(*cursor, records, budget, /*sequentialPart=*/false);
    apply();
    if (cursor->position() > seek) boundary = cursor->position();
    if (stop == Stop::End || stop == Stop::Failed) return;
  }
}

// The block of records from start, a record start; *end is where its
// cursor stopped. Refused leaves its texts to be cleared.
Sampler::Stop Sampler::readCsvBlockAt(unsigned long long start, size_t records,
                                      unsigned long long budget, unsigned long long* end) {
  std::unique_ptr<RecordCursor> cursor = cursorAt(start);
  if (!cursor) return Stop::Failed;
  const Stop stop = readBlock(*cursor, records, budget, /*sequentialPart=*/false);
  *end = cursor->position();
  return stop == Stop::Failed && m_input->cutShort() ? Stop::Enough : stop;
}

// The end of the record that the bytes from offset end, cut as unquoted
// text: where a block starts after a quote that closed a field.
std::optional<unsigned long long> Sampler::recordEndAfter(unsigned long long offset) {
  std::unique_ptr<RecordCursor> cursor = cursorAt(offset);
  if (!cursor || cursor->skipPartial() != RecordCursor::Outcome::Record) return std::nullopt;
  return cursor->position();
}

// A block at a blind offset: the byte at seek may be inside a quoted field
// or not. The block is read from where a record starts if it is not, and
// when those records do not cut cleanly, from where one starts if it is; a
// block dropped is one that neither reading cuts. The sources are asked for
// ascending offsets only, as data read forward needs: the quoted reading
// never starts before the first line end.
Sampler::Stop Sampler::readBlindCsvBlock(unsigned long long seek, size_t records,
                                         unsigned long long budget, unsigned long long* end) {
  ByteSource* source = m_input->from(seek);
  if (source == nullptr) return Stop::Failed;
  const std::optional<BlindStart> outside = ScanToLineStart(*source, seek, kBlockBudget);
  if (!outside) return m_input->cutShort() ? Stop::Enough : Stop::End;
  // A record longer than a block's budget: the next block may do better.
  if (outside->overBudget) return Stop::Refused;
  std::optional<unsigned long long> inside;
  if (outside->closingQuote) inside = recordEndAfter(*outside->closingQuote + 1);
  const long long narrow = m_result.narrowLines, wide = m_result.wideLines;
  const Stop stop = readCsvBlockAt(outside->lineStart, records, budget, end);
  if (stop != Stop::Refused) return stop;
  if (!outside->closingQuote) {
    source = m_input->from(outside->lineStart);
    if (source == nullptr) return stop;
    const std::optional<unsigned long long> quote =
        ScanToClosingQuote(*source, outside->lineStart, kBlockBudget);
    if (quote) inside = recordEndAfter(*quote + 1);
  }
  if (!inside || *inside == outside->lineStart) return stop;
  // The first reading's short and long records were artefacts of its guess.
  m_texts.clear();
  m_result.narrowLines = narrow;
  m_result.wideLines = wide;
  return readCsvBlockAt(*inside, records, budget, end);
}

// One cutter through the whole file keeps the quote state exact: the
// records up to each offset are cut and checked but not sampled.
void Sampler::sampleInOnePass(const std::vector<unsigned long long>& offsets, size_t blockLines) {
  for (size_t i = 0; i < offsets.size(); ++i) {
    const bool last = i + 1 == offsets.size();
    while (m_head->position() < offsets[i]) {
      if (m_head->take(&m_record) != RecordCursor::Outcome::Record) return;
      if (check(m_record, /*sequentialPart=*/true) != Verdict::Use) return;
    }
    const Stop stop =
        last ? readToEnd() : readBlock(*m_head, blockLines, kBlockBudget, /*sequentialPart=*/true);
    apply();
    if (stop != Stop::Enough) return;
  }
}

int CountForR(long long count) { return static_cast<int>(std::min<long long>(count, INT_MAX)); }

SEXP Strings(const std::vector<const std::string*>& texts) {
  SEXP vector = PROTECT(Rf_allocVector(STRSXP, texts.size()));
  for (size_t i = 0; i < texts.size(); ++i)
    SET_STRING_ELT(vector, i,
                   Rf_mkCharLenCE(texts[i]->data(), static_cast<int>(texts[i]->size()), CE_NATIVE));
  UNPROTECT(1);  // vector
  return vector;
}

// Names a list from an array of as many names.
void SetNames(SEXP list, const char* const* names) {
  SEXP vector = PROTECT(Rf_allocVector(STRSXP, Rf_xlength(list)));
  for (R_xlen_t i = 0; i < Rf_xlength(list); ++i) SET_STRING_ELT(vector, i, Rf_mkChar(names[i]));
  Rf_setAttrib(list, R_NamesSymbol, vector);
  UNPROTECT(1);  // vector
}

SEXP NotesList(const std::vector<ColumnNote>& notes) {
  static const char* const kNames[] = {"column", "name", "value", "letter"};
  SEXP list = PROTECT(Rf_allocVector(VECSXP, 4));
  SEXP columns = Rf_allocVector(INTSXP, notes.size());
  SET_VECTOR_ELT(list, 0, columns);
  std::vector<const std::string*> names, values;
  std::vector<std::string> letters;
  for (size_t i = 0; i < notes.size(); ++i) {
    INTEGER(columns)[i] = notes[i].column;
    names.push_back(&notes[i].name);
    values.push_back(&notes[i].value);
    letters.emplace_back(1, notes[i].letter);
  }
  SET_VECTOR_ELT(list, 1, Strings(names));
  SET_VECTOR_ELT(list, 2, Strings(values));
  std::vector<const std::string*> letterTexts;
  for (const std::string& letter : letters) letterTexts.push_back(&letter);
  SET_VECTOR_ELT(list, 3, Strings(letterTexts));
  SetNames(list, kNames);
  UNPROTECT(1);  // list
  return list;
}

// Runs under unwind protection: an R allocation error leaves no C++ object
// behind it.
SEXP SampleList(const SampleResult& sample) {
  static const char* const kNames[] = {"col_types",    "sampled_lines", "blocks_dropped",
                                       "sequential",   "quoted_lines",  "wide_lines",
                                       "narrow_lines", "widened",       "decimal_comma",
                                       "zones_mixed",  "all_missing"};
  SEXP list = PROTECT(Rf_allocVector(VECSXP, 11));
  SET_VECTOR_ELT(list, 0, Rf_mkString(sample.colTypes.c_str()));
  SET_VECTOR_ELT(list, 1, Rf_ScalarInteger(CountForR(sample.sampledLines)));
  SET_VECTOR_ELT(list, 2, Rf_ScalarInteger(sample.blocksDropped));
  SET_VECTOR_ELT(list, 3, Rf_ScalarLogical(sample.sequential));
  SET_VECTOR_ELT(list, 4, Rf_ScalarInteger(CountForR(sample.quotedLines)));
  SET_VECTOR_ELT(list, 5, Rf_ScalarInteger(CountForR(sample.wideLines)));
  SET_VECTOR_ELT(list, 6, Rf_ScalarInteger(CountForR(sample.narrowLines)));
  SET_VECTOR_ELT(list, 7, NotesList(sample.widened));
  SET_VECTOR_ELT(list, 8, NotesList(sample.decimalComma));
  SET_VECTOR_ELT(list, 9, NotesList(sample.zonesMixed));
  SET_VECTOR_ELT(list, 10, NotesList(sample.allMissing));
  SetNames(list, kNames);
  UNPROTECT(1);  // list
  return list;
}

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

// A file as it is: CSV mode seeks through it like the plain mode.
std::optional<SampleResult> SampleFileAsItIs(const std::string& fileName,
                                             const SampleOptions& options) {
  std::unique_ptr<FILE, FileCloser> file(std::fopen(fileName.c_str(), "rb"));
  if (!file) return std::nullopt;
  return SampleColumnTypes(file.get(), options);
}

// The file's data as the CSV-mode read opens it, polled at each read when
// the options have a monitor.
std::unique_ptr<ByteSource> OpenPolledSource(const std::string& fileName,
                                             const SampleOptions& options) {
  std::unique_ptr<ByteSource> source = OpenSource(fileName, options.member, options.threads);
  if (options.monitor == nullptr) return source;
  return std::make_unique<PolledSource>(std::move(source), *options.monitor, ReadPhase::Sampling);
}

// Opens the file as the CSV-mode read does; compressed data is read forward,
// each of its passes polled.
std::optional<SampleResult> SampleCsvFile(const std::string& fileName,
                                          const SampleOptions& options) {
  const SourceOpener open = [&] { return OpenPolledSource(fileName, options); };
  std::unique_ptr<ByteSource> source = open();
  if (source->compression() != Compression::None)
    return SampleColumnTypes(std::move(source), open, options);
  source.reset();
  return SampleFileAsItIs(fileName, options);
}

// Bytes in memory, read as they are (CSV mode only).
std::optional<SampleResult> SampleText(const std::string& name, const SampleOptions& options) {
  const std::string_view text = *options.choices.text;
  OpenMemorySource(text.data(), text.size(), name, options.member);  // refuses compressed bytes
  MemoryInput input(text);
  return Sampler(input, options).run();
}

// The line ends before offset in the data, as the cutter counts them (LF,
// CRLF and a lone CR, quoted or not): the line of the first byte there,
// less one. A CR just before offset is left to the cutter that starts there
// when an LF follows it.
long long LineEndsBefore(ByteSource& source, unsigned long long offset) {
  std::vector<char> block(1 << 16);
  long long ends = 0;
  bool afterCr = false;
  unsigned long long done = 0;
  while (done < offset) {
    const size_t want =
        static_cast<size_t>(std::min<unsigned long long>(block.size(), offset - done));
    const size_t got = source.read(block.data(), want);
    if (got == 0) break;
    for (size_t i = 0; i < got; ++i) {
      const char ch = block[i];
      ends += ch == '\n' && !afterCr;
      ends += ch == '\r';
      afterCr = ch == '\r';
    }
    done += got;
  }
  if (afterCr) {
    char next;
    if (source.read(&next, 1) == 1 && next == '\n') --ends;
  }
  return ends;
}

[[noreturn]] void ThrowSampledInvalidText(const std::string& fileName, const SampleOptions& options,
                                          const SampleResult::Position& position) {
  long long line = position.line;
  if (position.origin > 0) {
    const std::optional<std::string_view>& text = options.choices.text;
    std::unique_ptr<ByteSource> source =
        text ? OpenMemorySource(text->data(), text->size(), fileName, options.member)
             : OpenPolledSource(fileName, options);
    line += LineEndsBefore(*source, position.origin);
  }
  ThrowInvalidUtf8(line, position.column);
}

}  // namespace

std::optional<SampleResult> SampleColumnTypes(FILE* file, const SampleOptions& options) {
  if (!options.csv) return Sampler(file, options).run();
  SeekingInput input(file, options.monitor);
  return Sampler(input, options).run();
}

std::optional<SampleResult> SampleColumnTypes(std::unique_ptr<ByteSource> source,
                                              const SourceOpener& reopen,
                                              const SampleOptions& options) {
  ForwardInput input(std::move(source), reopen);
  return Sampler(input, options).run();
}

Rcpp::RObject FerrolundSample(const std::string& fileName, const SampleOptions& options) {
  const std::optional<std::string_view>& text = options.choices.text;
  // What the sample reads from a pipe or a device would be gone for the read.
  if (!text && KindOfPath(fileName) == PathKind::Other) return Rcpp::LogicalVector::create(false);
  std::optional<SampleResult> sample;
  try {
    if (text)
      sample = SampleText(fileName, options);
    else
      sample = options.csv ? SampleCsvFile(fileName, options) : SampleFileAsItIs(fileName, options);
  } catch (const InputError&) {
    // The full read raises it, in its own words.
    return R_NilValue;
  }
  if (sample && sample->invalidText)
    ThrowSampledInvalidText(fileName, options, *sample->invalidText);
  // The settled types' message comes after the bar's line.
  if (options.monitor != nullptr) options.monitor->finish();
  if (!sample) return R_NilValue;
  return Rcpp::unwindProtect([&] { return SampleList(*sample); });
}
