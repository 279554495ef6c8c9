#include "reader.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "blocks.h"
#include "csv.h"
#include "errors.h"
#include "parallel_read.h"
#include "text_input.h"
#include "workers.h"

namespace {

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<FILE, FileCloser>;

// Hands each field of one line to its column. A field ends at the next NUL;
// the one after the text's end, where the line feed stood, is one more
// (empty) field only when the line ends with a line feed, as the text with
// its line feed held one more character there.
void CutLine(const DataLine& line, int lineNumber, const std::string& columnSpec,
             std::vector<ValueVector>& columns) {
  const int n = static_cast<int>(columns.size());
  char* const stop = line.textEnd + line.endsAtLineFeed;
  char* pos = line.begin;
  ValueVector* column = columns.data();
  for (int c = 0; c < n; ++c, ++column) {
    if (pos >= stop) Throw("Not enough columns on line %d", lineNumber);
    char* field = pos;
    char* end = FieldEnd(pos);
    pos = end + 1;
    if (!column->processWithCheck(field, /*lastColumn=*/c == n - 1)) {
      // The message quotes the text as the file has it, line feed included;
      // the byte after it belongs to the next line, which is never read now.
      if (line.endsAtLineFeed && end == line.textEnd) {
        end[0] = '\n';
        end[1] = '\0';
      }
      Throw("Unable to interpret '%s' (line %d, col %d) as type '%c'", field, lineNumber, c + 1,
            columnSpec[c]);
    }
  }
}

constexpr unsigned long long kSampleBytes = 1 << 18;

// Once a sample of the file has been read, each column reserves room for the
// whole file in proportion: growing by doubling would copy every column and
// hold up to twice its size. Pages reserved but never filled cost nothing.
void ReserveFromSample(std::vector<ValueVector>& columns, unsigned long long sampleBytes,
                       unsigned long long fileBytes) {
  const double factor = 1.05 * static_cast<double>(fileBytes) / static_cast<double>(sampleBytes);
  if (factor <= 1.0) return;
  for (ValueVector& column : columns) column.reserveForGrowth(factor);
}

// The data's size as far as it is known by now: a compressed file's is
// its size scaled by the compression seen so far.
unsigned long long ExpectedDataBytes(const BlockBuffer& buffer) {
  const ByteSource& input = buffer.source();
  if (input.compression() == Compression::None || input.knownDataBytes() > 0)
    return input.knownDataBytes();
  if (input.fileBytesRead() == 0) return 0;
  return static_cast<unsigned long long>(static_cast<double>(input.fileBytes()) *
                                         static_cast<double>(buffer.dataBytesRead()) /
                                         static_cast<double>(input.fileBytesRead()));
}

// Once per record: the columns reserve their room once, when a sample of
// the data has been handed out.
void ReserveOnceSampled(const BlockBuffer& source, std::vector<ValueVector>& columns,
                        bool* reserved) {
  if (*reserved || source.consumed() < kSampleBytes) return;
  ReserveFromSample(columns, source.consumed(), ExpectedDataBytes(source));
  *reserved = true;
}

std::vector<ValueVector> MakeColumns(const std::string& columnSpec) {
  std::vector<ValueVector> columns(columnSpec.size(), ValueVector(ValueVector::Ignore));
  for (size_t i = 0; i < columnSpec.size(); ++i) {
    ValueVector::VectorType type;
    if (!TypeFromLetter(columnSpec[i], &type)) Throw("Invalid column type '%c'", columnSpec[i]);
    columns[i].setType(type);
  }
  return columns;
}

// The list of the kept columns' names, made at its full length at once.
Rcpp::List NamedList(const std::vector<std::string>& columnNames, const std::string& columnSpec) {
  std::vector<const char*> keptNames;
  for (size_t i = 0; i < columnNames.size(); ++i)
    if (columnSpec[i] != '.') keptNames.push_back(columnNames[i].c_str());
  return Rcpp::List(Rcpp::unwindProtect(
      [](void* data) {
        const std::vector<const char*>& names = *static_cast<std::vector<const char*>*>(data);
        SEXP list = PROTECT(Rf_allocVector(VECSXP, names.size()));
        SEXP vector = PROTECT(Rf_allocVector(STRSXP, names.size()));
        for (size_t i = 0; i < names.size(); ++i) SET_STRING_ELT(vector, i, Rf_mkChar(names[i]));
        Rf_setAttrib(list, R_NamesSymbol, vector);
        UNPROTECT(2);  // vector, list
        return list;
      },
      &keptNames));
}

// Delivers the kept columns in file order, each native column released as
// soon as R has its copy, and names the list after them. Each column is
// appended to a list of its own and moved into the result, which is made at
// its full length at once: appending to the result itself copies the list
// every time, 5 ms for a file of 1000 columns.
Rcpp::List AssembleResult(std::vector<ValueVector>& columns,
                          const std::vector<std::string>& columnNames,
                          const std::string& columnSpec) {
  Rcpp::List result = NamedList(columnNames, columnSpec);
  R_xlen_t kept = 0;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columnSpec[i] == '.') continue;
    Rcpp::List one;
    columns[i].addColumnToList(one);
    columns[i] = ValueVector(ValueVector::Ignore);
    SET_VECTOR_ELT(result, kept++, one[0]);
  }
  return result;
}

// The same for columns read in batches of rows: each column's batches, in
// order, become one R vector, its numbers copied by the workers at their
// batches' row offsets and its strings made on this thread.
Rcpp::List AssembleBatches(std::vector<std::vector<ValueVector>*>& batches,
                           const std::vector<std::string>& columnNames,
                           const std::string& columnSpec, WorkerPool& pool,
                           const std::function<void()>& poll) {
  Rcpp::List result = NamedList(columnNames, columnSpec);
  R_xlen_t kept = 0;
  std::vector<const ValueVector*> parts(batches.size());
  std::vector<size_t> offsets(batches.size());
  for (size_t i = 0; i < columnSpec.size(); ++i) {
    if (columnSpec[i] == '.') continue;
    size_t rows = 0;
    for (size_t b = 0; b < batches.size(); ++b) {
      parts[b] = &(*batches[b])[i];
      offsets[b] = rows;
      rows += parts[b]->size();
    }
    Rcpp::List one;
    void* numbers = ValueVector::addConcatenatedToList(one, parts);
    if (numbers != nullptr) {
      DrainOnExit drain(pool);
      pool.start(parts.size(), [&](size_t b) { parts[b]->copyNumbers(numbers, offsets[b]); });
      pool.wait(poll, kPollSeconds);
    }
    for (std::vector<ValueVector>* batch : batches) (*batch)[i] = ValueVector(ValueVector::Ignore);
    SET_VECTOR_ELT(result, kept++, one[0]);
  }
  return result;
}

void CheckColumnSpec(const std::string& columnSpec) {
  if (columnSpec.find_first_not_of('.') == std::string::npos)
    Throw("All columns will be ignored by the given column specification");
}

void WriteThreadNotice() {
  // The established wording, typos and the platform name included: callers match it.
  Rcpp::Rcerr << "Parellel interpretation of numbers is not available on Win32 platform, "
                 "reverting to single thread"
              << std::endl;
}

void CheckArguments(int maxLineLength, int numThreads) {
  if (numThreads < 1) Throw("Number of threads must be at least one");
  if (maxLineLength < 1) Throw("Maximum line length must be larger than 0 (is %d)", maxLineLength);
}

// The file's data, decompressed if the file is compressed; a file that
// cannot be read so fails with its complete message.
std::unique_ptr<ByteSource> OpenInput(const std::string& fileName, const std::string& member) {
  try {
    return OpenSource(fileName, member);
  } catch (const InputError& error) {
    Throw("%s", error.what());
  }
}

FileHandle OpenFile(const std::string& fileName) {
  FileHandle file(std::fopen(fileName.c_str(), "rb"));
  if (!file) Throw("Unable to open file '%s'", fileName.c_str());
  return file;
}

// The lines of a file past INT_MAX cannot be named in a message.
int LineNumber(long long line, const std::string& fileName) {
  if (line > INT_MAX) Throw("Too many lines in file '%s'", fileName.c_str());
  return static_cast<int>(line);
}

[[noreturn]] void ThrowCsvProblem(const CsvProblem& problem, const std::string& fileName) {
  const int line = LineNumber(problem.line, fileName);
  switch (problem.kind) {
    case CsvProblem::Kind::Unterminated:
      Throw("Unterminated quoted field starting on line %d, col %d", line, problem.column);
    case CsvProblem::Kind::AfterQuote:
      Throw("Unexpected character after the closing quote (line %d, col %d)", line, problem.column);
    case CsvProblem::Kind::NulByte:
      Throw("NUL byte in field (line %d, col %d)", line, problem.column);
  }
  throw Rcpp::exception("Internal error: unknown CSV problem");
}

// The next record, or false at the end of the file; every other outcome is
// the read's error.
bool NextCsvRecord(CsvRecordSource& source, CsvRecord* record, const std::string& fileName,
                   int maxLineLength) {
  switch (source.next(record)) {
    case CsvRecordSource::Status::Record:
      LineNumber(record->line, fileName);
      return true;
    case CsvRecordSource::Status::End:
      return false;
    case CsvRecordSource::Status::TooLong:
      Throw("Line %d is longer than the maximum line length (%d)",
            LineNumber(source.line(), fileName), maxLineLength);
    case CsvRecordSource::Status::ReadError:
      // A compressed file's data says why it ended early.
      if (source.source().failure().empty() || source.source().compression() == Compression::None)
        Throw("Unable to read line %d from file '%s'", LineNumber(source.line(), fileName),
              fileName.c_str());
      Throw("Unable to read line %d from file '%s': %s", LineNumber(source.line(), fileName),
            fileName.c_str(), source.source().failure().c_str());
    case CsvRecordSource::Status::Malformed:
      ThrowCsvProblem(source.problem(), fileName);
  }
  throw Rcpp::exception("Internal error: unknown record status");
}

[[noreturn]] void ThrowUninterpretable(const char* text, long long line, int column,
                                       const std::string& columnSpec) {
  Throw("Unable to interpret '%s' (line %d, col %d) as type '%c'", text,
        static_cast<int>(std::min<long long>(line, INT_MAX)), column + 1, columnSpec[column]);
}

[[noreturn]] void ThrowTooManyFields(long long line, size_t fields, size_t columns) {
  Throw("Too many columns on line %d (%u fields; the first line has %u)", static_cast<int>(line),
        static_cast<unsigned>(fields), static_cast<unsigned>(columns));
}

// Hands each field of one record to its column: a record must have exactly
// as many fields as the first line.
void CutCsvRecord(const CsvRecord& record, const std::string& columnSpec,
                  std::vector<ValueVector>& columns, const MissingValues& missing) {
  const size_t n = columns.size();
  if (record.fields != nullptr) {
    const std::vector<CsvField>& fields = *record.fields;
    if (fields.size() < n) Throw("Not enough columns on line %d", static_cast<int>(record.line));
    if (fields.size() > n) ThrowTooManyFields(record.line, fields.size(), n);
    for (size_t c = 0; c < n; ++c)
      if (columns[c].processCsvField(fields[c].text, fields[c].quoted, missing) ==
          FieldStatus::Rejected)
        ThrowUninterpretable(fields[c].text, fields[c].line, static_cast<int>(c), columnSpec);
    return;
  }
  char* pos = record.begin;
  char* end = pos;
  ValueVector* column = columns.data();
  for (size_t c = 0; c < n; ++c, ++column) {
    if (pos > record.textEnd) Throw("Not enough columns on line %d", static_cast<int>(record.line));
    char* field = pos;
    end = FieldEnd(pos);
    pos = end + 1;
    if (column->processCsvField(field, /*quoted=*/false, missing) == FieldStatus::Rejected)
      ThrowUninterpretable(field, record.line, static_cast<int>(c), columnSpec);
  }
  if (end != record.textEnd) {
    size_t fields = n + 1;
    for (char* p = pos; p < record.textEnd; ++p) fields += *p == '\0';
    ThrowTooManyFields(record.line, fields, n);
  }
}

std::vector<std::string> RecordTexts(const CsvRecord& record) {
  std::vector<CsvField> fields;
  ListCsvFields(record, &fields);
  std::vector<std::string> texts;
  for (const CsvField& field : fields) texts.emplace_back(field.text);
  return texts;
}

std::vector<ValueVector> MakeCsvColumns(const std::string& columnSpec,
                                        const CsvReadOptions& options) {
  std::vector<ValueVector> columns = MakeColumns(columnSpec);
  for (ValueVector& column : columns) {
    column.setPaddedTexts();
    if (options.decimalComma) column.setDecimalComma();
  }
  return columns;
}

// Keeps a copy of the bytes a source hands out while the first record is
// cut, so that the ones after it can go on to the threaded read.
class HeadRecorder : public ByteSource {
 public:
  explicit HeadRecorder(ByteSource& input) : m_input(input) {}
  size_t read(char* buffer, size_t size) override {
    const size_t got = m_input.read(buffer, size);
    m_bytes.append(buffer, got);
    m_failure = m_input.failure();
    return got;
  }
  unsigned long long fileBytesRead() const override { return m_input.fileBytesRead(); }
  unsigned long long fileBytes() const override { return m_input.fileBytes(); }
  unsigned long long knownDataBytes() const override { return m_input.knownDataBytes(); }
  Compression compression() const override { return m_input.compression(); }
  // The bytes handed out from offset on.
  std::string bytesFrom(unsigned long long offset) const { return m_bytes.substr(offset); }

 private:
  ByteSource& m_input;
  std::string m_bytes;
};

// Cuts the ranges of a threaded read into batches of columns with the
// serial read's own record and field functions, so that a failure is the
// one the serial read raises for that record. parse() runs on the workers.
class CsvRangeParser : public RangeParser {
 public:
  CsvRangeParser(const std::string& fileName, const std::string& columnSpec,
                 const MissingValues& missing, int maxLineLength, bool skipEmptyLines,
                 const CsvReadOptions& options)
      : m_fileName(fileName),
        m_columnSpec(columnSpec),
        m_missing(missing),
        m_maxLineLength(maxLineLength),
        m_skipEmptyLines(skipEmptyLines),
        m_options(options) {}

  void addBatches(size_t count) override {
    for (size_t i = 0; i < count; ++i)
      m_batches.push_back(
          std::make_unique<std::vector<ValueVector>>(MakeCsvColumns(m_columnSpec, m_options)));
  }

  long long parse(ByteSource& bytes, long long firstLine, long long rows, size_t batch,
                  RangeFailure* failure) override {
    std::vector<ValueVector>& columns = *m_batches[batch];
    CsvRecordSource source(bytes, m_options.delimiter, firstLine, m_options.blockSize);
    source.setSkipEmptyLines(m_skipEmptyLines);
    source.setMaxRecordBytes(static_cast<size_t>(m_maxLineLength) - 1);
    long long stored = 0;
    bool cutting = true;
    try {
      // Exact room, so that no column is copied as it grows.
      for (ValueVector& column : columns) column.reserveNumbers(static_cast<size_t>(rows));
      CsvRecord record;
      for (;;) {
        cutting = true;
        if (!NextCsvRecord(source, &record, m_fileName, m_maxLineLength)) return stored;
        cutting = false;
        CutCsvRecord(record, m_columnSpec, columns, m_missing);
        ++stored;
      }
    } catch (...) {
      failure->error = std::current_exception();
      failure->cutRefused = cutting;
      failure->recordOffset = static_cast<size_t>(source.consumed());
      return -1;
    }
  }

  void appendBatches(std::vector<std::vector<ValueVector>*>* batches) {
    for (std::unique_ptr<std::vector<ValueVector>>& batch : m_batches)
      batches->push_back(batch.get());
  }

 private:
  const std::string& m_fileName;
  const std::string& m_columnSpec;
  const MissingValues& m_missing;
  int m_maxLineLength;
  bool m_skipEmptyLines;
  const CsvReadOptions& m_options;
  std::vector<std::unique_ptr<std::vector<ValueVector>>> m_batches;
};

// Whether the read may use threads: any source of a regular file, which
// the serial read can open again when the threaded one asks for it, of at
// least two chunks (a smaller one is read before its threads would start).
bool ThreadsApply(const std::string& fileName, const ByteSource& input, int numThreads,
                  const CsvReadOptions& options) {
  return numThreads > 1 && input.fileBytes() >= 2 * options.chunkBytes &&
         KindOfPath(fileName) == PathKind::Regular;
}

}  // namespace

void ReadDataLines(FILE* file, const std::string& fileName, const std::string& columnSpec,
                   int maxLineLength, int firstLineNumber, std::vector<ValueVector>& columns) {
  for (ValueVector& column : columns) column.setPaddedTexts();
  DataLineSource source(file, maxLineLength);
  bool reserved = false;
  // Wider than lineNumber so that the line after number 2147483647 is seen.
  long long nextLineNumber = firstLineNumber;
  for (;;) {
    DataLine line;
    const DataLineSource::Status status = source.next(&line);
    if (status == DataLineSource::Status::End) return;
    if (nextLineNumber > INT_MAX) Throw("Too many lines in file '%s'", fileName.c_str());
    const int lineNumber = static_cast<int>(nextLineNumber);
    if (status == DataLineSource::Status::TooLong)
      Throw("Line %d is longer than the maximum line length (%d)", lineNumber, maxLineLength);
    if (status == DataLineSource::Status::ReadError)
      Throw("Unable to read line %d from file '%s'", lineNumber, fileName.c_str());
    CutLine(line, lineNumber, columnSpec, columns);
    ++nextLineNumber;
    ReserveOnceSampled(source, columns, &reserved);
  }
}

Rcpp::List ReadOpenFile(FILE* file, const std::string& fileName, std::string columnSpec,
                        int maxLineLength, bool hasHeader, int numThreads) {
  std::vector<std::string> columnNames;
  columnSpec = GetColumnSpecAndColumnNames(fileName, file, columnSpec, hasHeader, columnNames);
  if (columnSpec.empty()) Throw("No columns found in file '%s'", fileName.c_str());
  CheckColumnSpec(columnSpec);
  if (numThreads != 1) WriteThreadNotice();
  std::vector<ValueVector> columns = MakeColumns(columnSpec);
  ReadDataLines(file, fileName, columnSpec, maxLineLength, /*firstLineNumber=*/hasHeader ? 2 : 1,
                columns);
  return AssembleResult(columns, columnNames, columnSpec);
}

Rcpp::List Ferrolund(std::string fileName, std::string columnSpec, int maxLineLength,
                     bool hasHeader, int numThreads) {
  CheckArguments(maxLineLength, numThreads);
  FileHandle file = OpenFile(fileName);
  return ReadOpenFile(file.get(), fileName, std::move(columnSpec), maxLineLength, hasHeader,
                      numThreads);
}

Rcpp::List FerrolundCsv(std::string fileName, std::string columnSpec, bool hasHeader,
                        const MissingValues& missing, int maxLineLength, int numThreads,
                        const CsvReadOptions& options) {
  CheckArguments(maxLineLength, numThreads);
  std::unique_ptr<ByteSource> input = OpenInput(fileName, options.member);
  ReadMonitor monitor(*input, options.monitor);
  const bool threaded = ThreadsApply(fileName, *input, numThreads, options);
  HeadRecorder recorder(*input);
  CsvRecordSource source(threaded ? static_cast<ByteSource&>(recorder) : *input, options.delimiter,
                         /*firstLine=*/1, options.blockSize);
  source.setObserver(&monitor);
  source.skipByteOrderMark();
  // Only a header line has no limit.
  if (!hasHeader) source.setMaxRecordBytes(static_cast<size_t>(maxLineLength) - 1);
  CsvRecord record;
  if (!NextCsvRecord(source, &record, fileName, maxLineLength))
    Throw("Unable to read first line from file '%s'", fileName.c_str());
  std::vector<std::string> firstTexts = RecordTexts(record);
  const size_t n = firstTexts.size();
  CheckColumnCount(n, columnSpec);
  CheckColumnSpec(columnSpec);
  std::vector<ValueVector> columns = MakeCsvColumns(columnSpec, options);
  source.setSkipEmptyLines(n >= 2);
  if (hasHeader) source.setMaxRecordBytes(static_cast<size_t>(maxLineLength) - 1);
  std::vector<std::string> columnNames;
  if (hasHeader) {
    columnNames = std::move(firstTexts);
  } else {
    columnNames = DefaultColumnNames(n);
    CutCsvRecord(record, columnSpec, columns, missing);
  }
  if (threaded) {
    ParallelReadPlan plan;
    plan.threads = numThreads;
    plan.syntax = {options.delimiter, /*skipEmptyLines=*/n >= 2};
    plan.maxRecordBytes = static_cast<size_t>(maxLineLength) - 1;
    plan.chunkBytes = options.chunkBytes;
    plan.readBytes = options.blockSize;
    plan.firstLine = source.line();
    CsvRangeParser parser(fileName, columnSpec, missing, maxLineLength, n >= 2, options);
    WorkerPool pool(numThreads);
    const std::function<void()> poll = [&monitor] { monitor.blockRead(); };
    const ParallelOutcome outcome =
        ReadInParallel(*input, recorder.bytesFrom(source.consumed()), plan, parser, pool, poll);
    if (outcome == ParallelOutcome::NeedsSerialRead)
      return FerrolundCsv(fileName, columnSpec, hasHeader, missing, maxLineLength,
                          /*numThreads=*/1, options);
    monitor.finish();
    std::vector<std::vector<ValueVector>*> batches{&columns};
    parser.appendBatches(&batches);
    return AssembleBatches(batches, columnNames, columnSpec, pool, poll);
  }
  bool reserved = false;
  while (NextCsvRecord(source, &record, fileName, maxLineLength)) {
    CutCsvRecord(record, columnSpec, columns, missing);
    ReserveOnceSampled(source, columns, &reserved);
  }
  monitor.finish();
  return AssembleResult(columns, columnNames, columnSpec);
}
