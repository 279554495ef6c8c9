#include "sampling.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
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

long long Tell(FILE* file) {
#if defined(_WIN32)
  return _ftelli64(file);
#else
  return ftello(file);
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
  enum class Outcome { Record, End, Unreadable };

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
  CsvCursor(FILE* file, unsigned long long start, size_t bufferBytes)
      : RecordCursor(start), m_source(file, ',', 1, bufferBytes) {}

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

char TypeLetter(ValueVector::VectorType type) {
  return type == ValueVector::Integer ? 'i' : type == ValueVector::Real ? 'r' : 's';
}

// Widens each column as its values come: 'i', then 'r', then 's'.
class ColumnSettler {
 public:
  ColumnSettler(std::vector<std::string> names, bool csv, const std::vector<std::string>& na)
      : m_names(std::move(names)), m_csv(csv), m_missing(na), m_columns(m_names.size()) {}

  void take(size_t index, const char* text, bool quoted) {
    Column& column = m_columns[index];
    const bool last = index + 1 == m_columns.size();
    FieldStatus status = classify(column, text, quoted, last);
    // Only the number types reject: the same text is tried as the next one.
    while (status == FieldStatus::Rejected) {
      const bool hadNumber = column.sawValue;
      column.type = column.type == ValueVector::Integer ? ValueVector::Real : ValueVector::String;
      column.values = ValueVector(column.type);
      column.values.setPaddedTexts();
      status = classify(column, text, quoted, last);
      if (column.type == ValueVector::String && status == FieldStatus::Value && hadNumber)
        column.widenedBy = storedText(text, last);
    }
    if (status == FieldStatus::Value) column.sawValue = true;
  }

  // A column without a value that is not missing is read as strings.
  void settle(SampleResult* result) const {
    result->colTypes.clear();
    for (size_t i = 0; i < m_columns.size(); ++i) {
      const Column& column = m_columns[i];
      result->colTypes.push_back(column.sawValue ? TypeLetter(column.type) : 's');
      if (column.widenedBy)
        result->widened.push_back({static_cast<int>(i + 1), m_names[i], *column.widenedBy});
    }
  }

 private:
  struct Column {
    Column() { values.setPaddedTexts(); }
    ValueVector::VectorType type = ValueVector::Integer;
    ValueVector values{ValueVector::Integer};
    bool sawValue = false;
    std::optional<std::string> widenedBy;
  };

  FieldStatus classify(Column& column, const char* text, bool quoted, bool last) {
    return m_csv ? column.values.processCsvField(text, quoted, m_missing)
                 : column.values.processPlainField(text, last);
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

class Sampler {
 public:
  Sampler(FILE* file, const SampleOptions& options)
      : m_file(file), m_options(options), m_fileBytes(BytesLeft(file)) {}

  std::optional<SampleResult> run();

 private:
  enum class Stop { Enough, End, Refused };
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

  FILE* m_file;
  const SampleOptions& m_options;
  unsigned long long m_fileBytes;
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
  const double fileRecords =
      (static_cast<double>(m_fileBytes) - static_cast<double>(m_dataStart)) / recordBytes;
  // Quotes are cut exactly only from the start: blind offsets would guess.
  const bool onePass = m_options.csv && m_head->quotedLineEnd();
  if (fileRecords <= 1.5 * m_options.sampleLines) {
    m_result.sequential = onePass;
    readToEnd();
    return;
  }
  const std::vector<unsigned long long> offsets =
      SpacedOffsets(from, m_fileBytes, static_cast<int>(blocks - 1), blockLines * recordBytes);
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
    m_dataStart = static_cast<unsigned long long>(std::max(0LL, Tell(m_file)));
  } else {
    if (!SeekTo(m_file, 0)) return false;
    fields = DefaultColumnNames(m_columns);
  }
  m_settler = std::make_unique<ColumnSettler>(std::move(fields), false, m_options.na);
  m_head = std::make_unique<PlainCursor>(m_file, m_dataStart, m_options.maxLineLength,
                                         BlockBuffer::kDefaultBlockSize);
  return true;
}

// The first record fixes the columns, as in the full CSV-mode read; without
// a header it is the first data record.
bool Sampler::openCsvHead() {
  auto cursor = std::make_unique<CsvCursor>(m_file, 0, BlockBuffer::kDefaultBlockSize);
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
  m_settler = std::make_unique<ColumnSettler>(std::move(names), true, m_options.na);
  m_head = std::move(cursor);
  return true;
}

std::unique_ptr<RecordCursor> Sampler::cursorAt(unsigned long long offset) {
  if (!SeekTo(m_file, offset)) return nullptr;
  if (!m_options.csv)
    return std::make_unique<PlainCursor>(m_file, offset, m_options.maxLineLength,
                                         kOffsetBufferBytes);
  auto cursor = std::make_unique<CsvCursor>(m_file, offset, kOffsetBufferBytes);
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
// block whose records do not cut cleanly guessed the quotes wrong there.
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
      if (outcome == RecordCursor::Outcome::End) return;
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
    if (stop == Stop::End) return;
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

SEXP WidenedList(const std::vector<WidenedColumn>& widened) {
  static const char* const kNames[] = {"column", "name", "value"};
  SEXP list = PROTECT(Rf_allocVector(VECSXP, 3));
  SEXP columns = Rf_allocVector(INTSXP, widened.size());
  SET_VECTOR_ELT(list, 0, columns);
  std::vector<const std::string*> names, values;
  for (size_t i = 0; i < widened.size(); ++i) {
    INTEGER(columns)[i] = widened[i].column;
    names.push_back(&widened[i].name);
    values.push_back(&widened[i].value);
  }
  SET_VECTOR_ELT(list, 1, Strings(names));
  SET_VECTOR_ELT(list, 2, Strings(values));
  SetNames(list, kNames);
  UNPROTECT(1);  // list
  return list;
}

// Runs under unwind protection: an R allocation error leaves no C++ object
// behind it.
SEXP SampleList(const SampleResult& sample) {
  static const char* const kNames[] = {"col_types",    "sampled_lines", "blocks_dropped",
                                       "sequential",   "quoted_lines",  "wide_lines",
                                       "narrow_lines", "widened"};
  SEXP list = PROTECT(Rf_allocVector(VECSXP, 8));
  SET_VECTOR_ELT(list, 0, Rf_mkString(sample.colTypes.c_str()));
  SET_VECTOR_ELT(list, 1, Rf_ScalarInteger(CountForR(sample.sampledLines)));
  SET_VECTOR_ELT(list, 2, Rf_ScalarInteger(sample.blocksDropped));
  SET_VECTOR_ELT(list, 3, Rf_ScalarLogical(sample.sequential));
  SET_VECTOR_ELT(list, 4, Rf_ScalarInteger(CountForR(sample.quotedLines)));
  SET_VECTOR_ELT(list, 5, Rf_ScalarInteger(CountForR(sample.wideLines)));
  SET_VECTOR_ELT(list, 6, Rf_ScalarInteger(CountForR(sample.narrowLines)));
  SET_VECTOR_ELT(list, 7, WidenedList(sample.widened));
  SetNames(list, kNames);
  UNPROTECT(1);  // list
  return list;
}

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

// A pipe or a device: what the sample reads would be gone for the read, and
// opening a pipe waits for its writer. Asked of the path, before any open.
bool IsStream(const std::string& fileName) {
#if defined(_WIN32)
  struct _stat64 status;
  if (_stat64(fileName.c_str(), &status) != 0) return false;
  const unsigned type = status.st_mode & _S_IFMT;
  return type != _S_IFREG && type != _S_IFDIR;
#else
  struct stat status;
  if (stat(fileName.c_str(), &status) != 0) return false;
  return !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
#endif
}

}  // namespace

std::optional<SampleResult> SampleColumnTypes(FILE* file, const SampleOptions& options) {
  return Sampler(file, options).run();
}

Rcpp::RObject FerrolundSample(const std::string& fileName, const SampleOptions& options) {
  if (IsStream(fileName)) return Rcpp::LogicalVector::create(false);
  std::optional<SampleResult> sample;
  {
    std::unique_ptr<FILE, FileCloser> file(std::fopen(fileName.c_str(), "rb"));
    if (!file) return R_NilValue;
    sample = SampleColumnTypes(file.get(), options);
  }
  if (!sample) return R_NilValue;
  return Rcpp::unwindProtect([&] { return SampleList(*sample); });
}
