#include "sampling.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "blocks.h"
#include "columns.h"
#include "csv.h"
#include "text_input.h"

namespace {

constexpr size_t kBlockRecords = 100;
// A block that has not got its records within this many bytes keeps what it
// has, so that a few huge records cannot make the sample read the file.
constexpr unsigned long long kBlockBudget = 4 << 20;
// A block at an offset wants about a hundred records: a buffer the size of
// the full read's would read a megabyte for each.
constexpr size_t kOffsetBufferBytes = 64 << 10;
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
  // The file offset after the last record handed out.
  unsigned long long position() const { return m_start + consumed(); }

 protected:
  virtual unsigned long long consumed() const = 0;

 private:
  unsigned long long m_start;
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
  void setDataRules(size_t columns, int maxLineLength) {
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
  ColumnSettler(std::vector<std::string> names, const SampleOptions& options)
      : m_names(std::move(names)),
        m_csv(options.csv),
        m_decimalComma(options.csv && options.decimalComma),
        m_missing(options.na) {
    const bool hint = options.csv && !options.decimalComma && options.delimiter != ',';
    m_columns.reserve(m_names.size());
    for (size_t i = 0; i < m_names.size(); ++i) {
      Column& column = m_columns.emplace_back();
      for (const ColumnLetter& row : kColumnLetters) {
        if (!row.settles || (!m_csv && !row.plainRules)) continue;
        if (row.letter == 'I' && !options.integer64) continue;
        column.candidates.push_back({&row, Values(row.type, m_decimalComma)});
      }
      if (hint) column.commaNumbers.emplace(Values(ValueVector::Real, /*decimalComma=*/true));
    }
  }

  void take(size_t index, const char* text, bool quoted) {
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
  }

  void settle(SampleResult* result) const {
    result->colTypes.clear();
    for (size_t i = 0; i < m_columns.size(); ++i) {
      const Column& column = m_columns[i];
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
  static ValueVector Values(ValueVector::VectorType type, bool decimalComma) {
    ValueVector values(type);
    values.setPaddedTexts();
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
  bool m_csv;
  bool m_decimalComma;
  MissingValues m_missing;
  std::vector<Column> m_columns;
};

// The field texts of one block's records, copied out of the cutter's buffer
// and kept until the block is known to be usable.
class BlockTexts {
 public:
  size_t records() const { return m_records; }

  void add(const SampleRecord& record, size_t columns) {
    for (size_t c = 0; c < columns; ++c) {
      const CsvField& field = record.fields[c];
      m_fields.push_back({m_bytes.size(), field.quoted});
      m_bytes.insert(m_bytes.end(), field.text, field.text + std::strlen(field.text) + 1);
    }
    ++m_records;
    m_quotedRecords += record.hasQuoteByte;
  }

  void applyTo(ColumnSettler& settler, size_t columns, SampleResult* result) {
    // The parsers read whole words past a text's NUL: the texts after it,
    // and behind the last one this padding.
    m_bytes.insert(m_bytes.end(), kScanPadding, '\0');
    for (size_t i = 0; i < m_fields.size(); ++i)
      settler.take(i % columns, m_bytes.data() + m_fields[i].offset, m_fields[i].quoted);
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
  const double span =
      std::max(0.0, static_cast<double>(end) - static_cast<double>(from) - tailBytes);
  std::vector<unsigned long long> offsets;
  for (int i = 1; i <= count; ++i)
    offsets.push_back(from + static_cast<unsigned long long>(std::floor(span * i / count)));
  return offsets;
}

// The bytes of a CSV-mode sample: the data from its start for the head,
// its size, and the data from an offset for each block there.
class CsvInput {
 public:
  virtual ~CsvInput() = default;
  virtual ByteSource& head() = 0;
  virtual unsigned long long dataBytes() = 0;
  // Valid until the next call; offset is never less than the last call's.
  // nullptr when the data cannot be had from there.
  virtual ByteSource* from(unsigned long long offset) = 0;
};

// A file read as it is, seeked to each offset.
class SeekingInput : public CsvInput {
 public:
  explicit SeekingInput(FILE* file) : m_file(file), m_head(file) {}

  ByteSource& head() override { return m_head; }
  unsigned long long dataBytes() override { return m_head.knownDataBytes(); }
  ByteSource* from(unsigned long long offset) override {
    if (!SeekTo(m_file, offset)) return nullptr;
    m_atOffset.emplace(m_file);
    return &*m_atOffset;
  }

 private:
  FILE* m_file;
  FileSource m_head;
  std::optional<FileSource> m_atOffset;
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

// Data read forward only, a compressed file's: the blocks at offsets come
// from a second source, which reads and drops the bytes before each.
class ForwardInput : public CsvInput {
 public:
  ForwardInput(std::unique_ptr<ByteSource> head, const SourceOpener& reopen)
      : m_head(std::move(head)), m_reopen(reopen) {}

  ByteSource& head() override { return *m_head; }

  // A counting pass when the source does not know it; a failure ends the
  // count, and the data, where it happens.
  unsigned long long dataBytes() override {
    if (m_head->knownDataBytes() > 0) return m_head->knownDataBytes();
    if (!m_counted) m_counted = Drain(*m_reopen(), static_cast<unsigned long long>(-1));
    return *m_counted;
  }

  ByteSource* from(unsigned long long offset) override {
    if (!m_atOffsets) m_atOffsets.emplace(m_reopen());
    m_atOffsets->restartAt(offset);
    return &*m_atOffsets;
  }

 private:
  std::unique_ptr<ByteSource> m_head;
  const SourceOpener& m_reopen;
  std::optional<unsigned long long> m_counted;
  std::optional<ForwardSource> m_atOffsets;
};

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
  const unsigned long long dataBytes = m_options.csv ? m_input->dataBytes() : m_plainBytes;
  const double recordBytes = static_cast<double>(from - m_dataStart) / firstRecords;
  const double fileRecords =
      (static_cast<double>(dataBytes) - static_cast<double>(m_dataStart)) / recordBytes;
  // Quotes are cut exactly only from the start: blind offsets would guess.
  const bool onePass = m_options.csv && m_head->quotedLineEnd();
  if (fileRecords <= 1.5 * m_options.sampleLines) {
    m_result.sequential = onePass;
    readToEnd();
    return;
  }
  const std::vector<unsigned long long> offsets =
      SpacedOffsets(from, dataBytes, static_cast<int>(blocks - 1), blockLines * recordBytes);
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
  m_settler = std::make_unique<ColumnSettler>(std::move(fields), m_options);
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
  const unsigned long long firstStart = cursor->position();
  // Only a header line has no limit.
  if (!m_options.hasHeader)
    cursor->source().setMaxRecordBytes(static_cast<size_t>(m_options.maxLineLength) - 1);
  if (cursor->next(&m_record) != RecordCursor::Outcome::Record) return false;
  m_columns = m_record.fields.size();
  cursor->setDataRules(m_columns, m_options.maxLineLength);
  std::vector<std::string> names;
  if (m_options.hasHeader) {
    for (const CsvField& field : m_record.fields) names.emplace_back(field.text);
    m_dataStart = cursor->position();
    // The head of the data decides on one pass, not the header's names.
    cursor->forgetQuotedLineEnds();
  } else {
    names = DefaultColumnNames(m_columns);
    m_dataStart = firstStart;
    m_texts.add(m_record, m_columns);
  }
  m_settler = std::make_unique<ColumnSettler>(std::move(names), m_options);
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
  cursor->setDataRules(m_columns, m_options.maxLineLength);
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
    const RecordCursor::Outcome outcome = cursor.next(&m_record);
    if (outcome == RecordCursor::Outcome::End) return Stop::End;
    if (outcome == RecordCursor::Outcome::Unreadable) return Stop::Refused;
    if (outcome == RecordCursor::Outcome::Failed) return Stop::Failed;
    const Verdict verdict = check(m_record, sequentialPart);
    if (verdict == Verdict::Refuse) return Stop::Refused;
    if (verdict == Verdict::Use) m_texts.add(m_record, m_columns);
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
// block whose records do not cut cleanly guessed the quotes wrong there; a
// failing stream ends the sample, with the records read before it.
void Sampler::sampleAtOffsets(unsigned long long from,
                              const std::vector<unsigned long long>& offsets, size_t blockLines) {
  unsigned long long boundary = from;  // the end of the last record read
  for (size_t i = 0; i < offsets.size(); ++i) {
    const bool last = i + 1 == offsets.size();
    const unsigned long long start = std::max(offsets[i], boundary);
    const bool skip = start > boundary;
    // From the byte before, the partial record of an offset at a line start is empty.
    const unsigned long long seek = skip ? start - 1 : start;
    std::unique_ptr<RecordCursor> cursor = cursorAt(seek);
    if (!cursor) return;
    Stop stop = Stop::Enough;
    if (skip) {
      const RecordCursor::Outcome outcome = cursor->skipPartial();
      if (outcome == RecordCursor::Outcome::End || outcome == RecordCursor::Outcome::Failed) return;
      if (outcome == RecordCursor::Outcome::Unreadable) stop = Stop::Refused;
    }
    if (stop == Stop::Enough)
      stop = readBlock(*cursor, last ? kAllRecords : blockLines, last ? kNoBudget : kBlockBudget,
                       /*sequentialPart=*/false);
    if (stop == Stop::Refused && m_options.csv) {
      m_texts.clear();
      ++m_result.blocksDropped;
    } else {
      apply();
    }
    if (cursor->position() > seek) boundary = cursor->position();
    if (stop == Stop::End || stop == Stop::Failed) return;
  }
}

// One cutter through the whole file keeps the quote state exact: the
// records up to each offset are cut and checked but not sampled.
void Sampler::sampleInOnePass(const std::vector<unsigned long long>& offsets, size_t blockLines) {
  for (size_t i = 0; i < offsets.size(); ++i) {
    const bool last = i + 1 == offsets.size();
    while (m_head->position() < offsets[i]) {
      if (m_head->next(&m_record) != RecordCursor::Outcome::Record) return;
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

// Opens the file as the CSV-mode read does; compressed data is read forward.
std::optional<SampleResult> SampleCsvFile(const std::string& fileName,
                                          const SampleOptions& options) {
  const SourceOpener open = [&] { return OpenSource(fileName, options.member); };
  std::unique_ptr<ByteSource> source = open();
  if (source->compression() != Compression::None)
    return SampleColumnTypes(std::move(source), open, options);
  source.reset();
  return SampleFileAsItIs(fileName, options);
}

}  // namespace

std::optional<SampleResult> SampleColumnTypes(FILE* file, const SampleOptions& options) {
  if (!options.csv) return Sampler(file, options).run();
  SeekingInput input(file);
  return Sampler(input, options).run();
}

std::optional<SampleResult> SampleColumnTypes(std::unique_ptr<ByteSource> source,
                                              const SourceOpener& reopen,
                                              const SampleOptions& options) {
  ForwardInput input(std::move(source), reopen);
  return Sampler(input, options).run();
}

Rcpp::RObject FerrolundSample(const std::string& fileName, const SampleOptions& options) {
  // What the sample reads from a pipe or a device would be gone for the read.
  if (KindOfPath(fileName) == PathKind::Other) return Rcpp::LogicalVector::create(false);
  std::optional<SampleResult> sample;
  try {
    sample = options.csv ? SampleCsvFile(fileName, options) : SampleFileAsItIs(fileName, options);
  } catch (const InputError&) {
    // The full read raises it, in its own words.
    return R_NilValue;
  }
  if (!sample) return R_NilValue;
  return Rcpp::unwindProtect([&] { return SampleList(*sample); });
}
