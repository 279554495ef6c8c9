#include "reader.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <unordered_map>

#include "blocks.h"
#include "csv.h"
#include "errors.h"
#include "lazy_strings.h"
#include "parallel_read.h"
#include "text_input.h"
#include "workers.h"

namespace {

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<FILE, FileCloser>;

// The message of a field that its column's type does not take; the CSV-mode
// read says more after it.
#define FERROLUND_UNINTERPRETABLE "Unable to interpret '%s' (line %d, col %d) as type '%c'"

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
      Throw(FERROLUND_UNINTERPRETABLE, field, lineNumber, c + 1, columnSpec[c]);
    }
  }
}

constexpr unsigned long long kSampleBytes = 1 << 18;
// The first block of a read limited to its first records; the blocks after
// it double, so the read takes at most about twice the bytes it needs.
constexpr size_t kFirstLimitedBlock = 16 << 10;

// Once a sample of the file has been read, each column reserves room for the
// whole file in proportion: growing by doubling would copy every column and
// hold up to twice its size. Pages reserved but never filled cost nothing.
// A read limited to fewer records reserves for those.
void ReserveFromSample(std::vector<ValueVector>& columns, unsigned long long sampleBytes,
                       unsigned long long fileBytes, long long records, long long recordLimit) {
  double factor = 1.05 * static_cast<double>(fileBytes) / static_cast<double>(sampleBytes);
  if (recordLimit >= 0 && records > 0)
    factor =
        std::min(factor, 1.05 * static_cast<double>(recordLimit) / static_cast<double>(records));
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
                        bool* reserved, long long records = 0, long long recordLimit = -1) {
  if (*reserved || source.consumed() < kSampleBytes) return;
  ReserveFromSample(columns, source.consumed(), ExpectedDataBytes(source), records, recordLimit);
  *reserved = true;
}

// The plain rules read only their own letters; CSV mode reads every one.
std::vector<ValueVector> MakeColumns(const std::string& columnSpec, bool csv) {
  std::vector<ValueVector> columns(columnSpec.size(), ValueVector(ValueVector::Ignore));
  for (size_t i = 0; i < columnSpec.size(); ++i) {
    ValueVector::VectorType type;
    const ColumnLetter* row = FindColumnLetter(columnSpec[i]);
    if (csv && row != nullptr)
      type = row->type;
    else if (!TypeFromLetter(columnSpec[i], &type))
      Throw("Invalid column type '%c'", columnSpec[i]);
    columns[i].setType(type);
  }
  return columns;
}

// The columns that a spec keeps, in file order.
std::vector<size_t> KeptColumns(const std::string& columnSpec) {
  std::vector<size_t> kept;
  for (size_t i = 0; i < columnSpec.size(); ++i)
    if (columnSpec[i] != '.') kept.push_back(i);
  return kept;
}

// The result list before its columns: names, and a data frame's class and
// row count (rows < 0 for a plain list).
struct ResultShape {
  std::vector<const char*> names;
  long long rows;
  cetype_t namesMark;  // of the names' strings
};

// The result list of the columns in order, named after them, made at its
// full length at once: appending to it would copy the list every time, 5 ms
// for a file of 1000 columns. The names are marked as namesMark says
// (CE_UTF8 for converted ones).
Rcpp::List ResultList(const std::vector<std::string>& columnNames, const std::vector<size_t>& order,
                      long long rows, cetype_t namesMark) {
  ResultShape shape{{}, rows, namesMark};
  for (size_t i : order) shape.names.push_back(columnNames[i].c_str());
  return Rcpp::List(Rcpp::unwindProtect(
      [](void* data) {
        const ResultShape& shape = *static_cast<ResultShape*>(data);
        const std::vector<const char*>& names = shape.names;
        SEXP list = PROTECT(Rf_allocVector(VECSXP, names.size()));
        SEXP vector = PROTECT(Rf_allocVector(STRSXP, names.size()));
        for (size_t i = 0; i < names.size(); ++i)
          SET_STRING_ELT(vector, i, Rf_mkCharCE(names[i], shape.namesMark));
        Rf_setAttrib(list, R_NamesSymbol, vector);
        if (shape.rows >= 0) {
          // The compact form R's own data frames use: c(NA, -rows), or
          // integer(0) for none.
          SEXP rowNames = PROTECT(Rf_allocVector(INTSXP, shape.rows > 0 ? 2 : 0));
          if (shape.rows > 0) {
            INTEGER(rowNames)[0] = NA_INTEGER;
            INTEGER(rowNames)[1] = -static_cast<int>(shape.rows);
          }
          Rf_setAttrib(list, R_RowNamesSymbol, rowNames);
          Rf_setAttrib(list, R_ClassSymbol, Rf_mkString("data.frame"));
          UNPROTECT(1);  // rowNames
        }
        UNPROTECT(2);  // vector, list
        return list;
      },
      &shape));
}

// Delivers the kept columns in the given order, each native column released
// as soon as R has its copy. Each column is appended to a list of its own and
// moved into the result.
Rcpp::List AssembleResult(std::vector<ValueVector>& columns,
                          const std::vector<std::string>& columnNames,
                          const std::vector<size_t>& order) {
  Rcpp::List result = ResultList(columnNames, order, /*rows=*/-1, CE_NATIVE);
  R_xlen_t kept = 0;
  for (size_t i : order) {
    Rcpp::List one;
    columns[i].addColumnToList(one);
    columns[i] = ValueVector(ValueVector::Ignore);
    SET_VECTOR_ELT(result, kept++, one[0]);
  }
  return result;
}

// The R strings made at the end of a read are a phase of their own: polled
// for Ctrl-C at each slice, and counted by the bar.
class StringMakingMonitor : public StringObserver {
 public:
  StringMakingMonitor(ReadMonitor& monitor, size_t total) : m_monitor(monitor), m_total(total) {}
  void stringsMade(size_t count) override {
    m_made += count;
    m_monitor.poll(ReadPhase::MakingStrings,
                   static_cast<double>(m_made) / static_cast<double>(m_total), m_total);
  }

 private:
  ReadMonitor& m_monitor;
  size_t m_total;
  size_t m_made = 0;
};

// The columns of a run of rows, and the arena their numbers are carved
// from, if any: declared first, so that it is freed after them. A threaded
// read makes its batches on the R thread: a small allocation that a worker
// kept would split the holes its short-lived buffers leave, and its heap
// would grow by a buffer a range.
struct ColumnBatch {
  ValueArena arena;
  std::vector<ValueVector> columns;
};

// Column of the batches as the k-th element of result, its strings made by
// R's first use of them; the parts are left empty.
void DeliverLazyStrings(std::vector<ColumnBatch*>& batches, size_t column, Rcpp::List& result,
                        size_t k, StringObserver& observer) {
  std::vector<StringValues> parts;
  parts.reserve(batches.size());
  for (ColumnBatch* batch : batches) parts.push_back(batch->columns[column].takeStrings());
  const cetype_t mark = batches.front()->columns[column].stringMark();
  size_t count = 0;
  for (const StringValues& part : parts) count += part.size();
  SET_VECTOR_ELT(result, static_cast<R_xlen_t>(k), MakeLazyStrings(std::move(parts), mark));
  observer.stringsMade(count);
}

// The R strings of batches whose parse has settled, made on this thread
// while the workers parse later ranges: each batch's part of a column
// becomes a character vector of its own, kept in one list, and its texts are
// freed at once. The delivery joins them; a failure later in the file drops
// them all. Vectors and strings alike are made with R's collector held off,
// so that no collection walks the strings made so far between two parts.
class EarlyStrings : public StringObserver {
 public:
  // columns: the string columns to make, by their index in the batches,
  // their strings marked mark; poll runs between slices of strings.
  EarlyStrings(std::vector<size_t> columns, cetype_t mark, const std::function<void()>& poll)
      : m_columns(std::move(columns)), m_poll(poll), m_cache(mark) {}
  ~EarlyStrings() { drop(); }
  EarlyStrings(const EarlyStrings&) = delete;
  EarlyStrings& operator=(const EarlyStrings&) = delete;

  bool wanted() const { return !m_columns.empty(); }
  // The batch's parse has settled; on this thread, in file order.
  void settled(ColumnBatch* batch) {
    m_index.emplace(batch, m_settled.size());
    m_settled.push_back(batch);
  }
  // Makes the strings of the next settled part; false when none waits.
  bool makeNext() {
    if (m_next == m_settled.size() * m_columns.size()) return false;
    if (m_list == nullptr || static_cast<R_xlen_t>(m_next) == Rf_xlength(m_list)) grow();
    ValueVector& part =
        m_settled[m_next / m_columns.size()]->columns[m_columns[m_next % m_columns.size()]];
    SEXP vector = AllocateHeld(STRSXP, static_cast<R_xlen_t>(part.size()));
    SET_VECTOR_ELT(m_list, static_cast<R_xlen_t>(m_next), vector);
    part.writeStrings(vector, 0, this, &m_cache);
    part = ValueVector(ValueVector::Ignore);  // as soon as R has its strings
    ++m_next;
    return true;
  }
  void stringsMade(size_t) override { m_poll(); }
  // The strings made so far, which the delivery's go on with.
  StringCache& cache() { return m_cache; }
  // The strings made of the batch's part of column (in the batches), or
  // R_NilValue; kept until release().
  SEXP made(const ColumnBatch* batch, size_t column) const {
    const size_t part = partOf(batch, column);
    return part < m_next ? VECTOR_ELT(m_list, static_cast<R_xlen_t>(part)) : R_NilValue;
  }
  void release(const ColumnBatch* batch, size_t column) {
    const size_t part = partOf(batch, column);
    if (part < m_next) SET_VECTOR_ELT(m_list, static_cast<R_xlen_t>(part), R_NilValue);
  }
  // Every string made is dropped: for a read that starts again on one thread.
  void drop() {
    if (m_list != nullptr) R_ReleaseObject(m_list);
    m_list = nullptr;
    m_settled.clear();
    m_index.clear();
    m_next = 0;
    m_cache.clear();
  }

 private:
  // The part of the batch's column in the list; past m_next when not made.
  size_t partOf(const ColumnBatch* batch, size_t column) const {
    const auto found = m_index.find(batch);
    const auto c = std::find(m_columns.begin(), m_columns.end(), column);
    if (found == m_index.end() || c == m_columns.end()) return SIZE_MAX;
    return found->second * m_columns.size() + static_cast<size_t>(c - m_columns.begin());
  }
  // Room for twice the parts, the list made, kept and the old one let go
  // before R allocates again.
  void grow() {
    const R_xlen_t length = m_list == nullptr ? 64 : 2 * Rf_xlength(m_list);
    SEXP list = AllocateHeld(VECSXP, length);
    for (R_xlen_t i = 0; m_list != nullptr && i < Rf_xlength(m_list); ++i)
      SET_VECTOR_ELT(list, i, VECTOR_ELT(m_list, i));
    struct Keep {
      SEXP list;
      SEXP old;
    } keep{list, m_list};
    RunWithCollectorHeld(
        [](void* data) {
          const Keep& keep = *static_cast<Keep*>(data);
          R_PreserveObject(keep.list);
          if (keep.old != nullptr) R_ReleaseObject(keep.old);
          return R_NilValue;
        },
        &keep);
    m_list = list;
  }

  std::vector<size_t> m_columns;
  const std::function<void()>& m_poll;
  std::vector<ColumnBatch*> m_settled;
  std::unordered_map<const ColumnBatch*, size_t> m_index;
  StringCache m_cache;
  SEXP m_list = nullptr;  // the vectors made, by settled batch, then column; kept
  size_t m_next = 0;      // the next part to make, batch by batch
};

// Column of the batches as the k-th element of result, its vector allocated
// with the collector held off: the strings made early are moved in, the
// others made now; each part's texts are freed as soon as R has its strings.
void DeliverStrings(std::vector<ColumnBatch*>& batches, size_t column, Rcpp::List& result, size_t k,
                    EarlyStrings* early, StringCache* cache, StringObserver& observer) {
  std::vector<SEXP> made(batches.size(), R_NilValue);
  R_xlen_t rows = 0;
  for (size_t b = 0; b < batches.size(); ++b) {
    if (early != nullptr) made[b] = early->made(batches[b], column);
    rows += made[b] != R_NilValue ? Rf_xlength(made[b])
                                  : static_cast<R_xlen_t>(batches[b]->columns[column].size());
  }
  SEXP vector = AllocateHeld(STRSXP, rows);
  SET_VECTOR_ELT(result, static_cast<R_xlen_t>(k), vector);
  R_xlen_t offset = 0;
  for (size_t b = 0; b < batches.size(); ++b) {
    if (made[b] != R_NilValue) {
      for (R_xlen_t i = 0; i < Rf_xlength(made[b]); ++i)
        SET_STRING_ELT(vector, offset + i, STRING_ELT(made[b], i));
      offset += Rf_xlength(made[b]);
      early->release(batches[b], column);
      continue;
    }
    ValueVector& part = batches[b]->columns[column];
    part.writeStrings(vector, static_cast<size_t>(offset), &observer, cache);
    offset += static_cast<R_xlen_t>(part.size());
    part = ValueVector(ValueVector::Ignore);
  }
}

// The kept columns of a CSV-mode read, from columns read in batches of rows:
// each column's batches, in order, become one R vector. The number vectors
// are filled at their batches' row offsets, polled before each column and
// while the pool's workers copy, and the strings are made last, on this
// thread, each column's vector with them: allocated among the strings, a
// long vector can set off a full collection that walks them all; the
// strings that early made while the ranges parsed are moved in. On one
// thread (no pool) the numbers are copied a group of columns at a time,
// each group freed once copied. With a
// pool every vector is allocated first and each batch copied by one task,
// which frees the batch's numbers at once: pages of a vector that are not
// yet written cost nothing, so the read holds about one copy of its numbers
// throughout. rows < 0 makes a plain list. With lazyStrings a string column
// takes its texts and makes no string here.
Rcpp::List DeliverColumns(std::vector<ColumnBatch*>& batches,
                          const std::vector<std::string>& columnNames,
                          const std::vector<size_t>& order, long long rows, cetype_t namesMark,
                          WorkerPool* pool, ReadMonitor& monitor, bool lazyStrings,
                          EarlyStrings* early = nullptr) {
  Rcpp::List result = ResultList(columnNames, order, rows, namesMark);
  std::vector<const ValueVector*> parts(batches.size());
  // Where each batch's rows start: the same for every kept column.
  std::vector<size_t> offsets(batches.size());
  // The parts of column i, and its rows.
  const auto gather = [&](size_t i) {
    size_t count = 0;
    for (size_t b = 0; b < batches.size(); ++b) {
      parts[b] = &batches[b]->columns[i];
      offsets[b] = count;
      count += parts[b]->size();
    }
    return count;
  };
  // Which columns make strings, and the work of each phase.
  std::vector<bool> makesStrings(order.size());
  size_t strings = 0, values = 0;
  for (size_t k = 0; k < order.size(); ++k) {
    size_t made = 0;
    for (ColumnBatch* batch : batches) made += batch->columns[order[k]].stringsToMake();
    makesStrings[k] = batches.front()->columns[order[k]].makesStrings();
    strings += made;
    if (!makesStrings[k]) values += gather(order[k]);
  }
  // Values of the groups copied so far, and of this group's parts copied.
  unsigned long long assembled = 0;
  std::atomic<unsigned long long> copied{0};
  const std::function<void()> poll = [&] {
    const double done = static_cast<double>(assembled + copied.load(std::memory_order_relaxed));
    monitor.poll(ReadPhase::Assembling, values == 0 ? 1.0 : done / static_cast<double>(values),
                 values);
  };
  // On one thread, groups of about a sixteenth of the values.
  const unsigned long long groupTarget =
      pool != nullptr ? ULLONG_MAX : std::max<unsigned long long>(1, values / 16);
  struct Target {
    size_t column;  // in the batches
    void* numbers;
  };
  std::vector<Target> targets;
  unsigned long long groupValues = 0;
  const auto copyBatch = [&](size_t b) {
    ColumnBatch& batch = *batches[b];
    for (const Target& target : targets) {
      ValueVector& part = batch.columns[target.column];
      part.copyNumbers(target.numbers, offsets[b]);
      copied.fetch_add(part.size(), std::memory_order_relaxed);
      part = ValueVector(ValueVector::Ignore);
    }
    // A pool's task copies every number column of its batch at once.
    if (pool != nullptr) batch.arena.release();
  };
  // A round of the pool per group, a task per batch: one round per column,
  // or a task per part, would cost a file of a thousand columns more than
  // its parse.
  const auto copyGroup = [&] {
    if (pool != nullptr && !targets.empty()) {
      DrainOnExit drain(*pool);
      pool->start(batches.size(), copyBatch);
      pool->wait(poll, kPollSeconds, WorkerPool::RunsAny);
    } else {
      for (size_t b = 0; b < batches.size(); ++b) copyBatch(b);
    }
    assembled += groupValues;
    copied = 0;
    targets.clear();
    groupValues = 0;
  };
  for (size_t k = 0; k < order.size(); ++k) {
    poll();
    if (makesStrings[k]) continue;  // made below, each column's vector with its strings
    const size_t count = gather(order[k]);
    Rcpp::List one;
    void* numbers = ValueVector::addConcatenatedToList(one, parts);
    SET_VECTOR_ELT(result, static_cast<R_xlen_t>(k), one[0]);
    if (numbers != nullptr) targets.push_back({order[k], numbers});
    groupValues += count;
    if (groupValues >= groupTarget) copyGroup();
  }
  copyGroup();
  StringMakingMonitor stringMaking(monitor, strings);
  // One cache for every string column: the columns of a file often share texts.
  std::optional<StringCache> ownCache;
  StringCache* cache = early != nullptr ? &early->cache() : nullptr;
  if (cache == nullptr && strings > 0 && !lazyStrings)
    cache = &ownCache.emplace(namesMark, strings);
  for (size_t k = 0; k < order.size(); ++k) {
    if (!makesStrings[k]) continue;
    if (lazyStrings) {
      DeliverLazyStrings(batches, order[k], result, k, stringMaking);
      continue;
    }
    DeliverStrings(batches, order[k], result, k, early, cache, stringMaking);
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

// The file's data, decompressed if the file is compressed, or the bytes in
// memory; data that cannot be read so fails with its complete message.
// A compressed file of several frames decompresses on the read's threads.
std::unique_ptr<ByteSource> OpenInput(const std::string& fileName, const CsvReadOptions& options,
                                      int numThreads) {
  try {
    const std::optional<std::string_view>& text = options.choices.text;
    if (text) return OpenMemorySource(text->data(), text->size(), fileName, options.member);
    return OpenSource(fileName, options.member, numThreads);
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

// A status of the record source other than Record and End, as the read's error.
[[noreturn]] void ThrowRecordStatus(CsvRecordSource::Status status, CsvRecordSource& source,
                                    const std::string& fileName, int maxLineLength) {
  switch (status) {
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
    default:
      throw Rcpp::exception("Internal error: unknown record status");
  }
}

// The next record, or false at the end of the file; every other outcome is
// the read's error. Inline in the record loops, which run it once a record.
FERROLUND_ALWAYS_INLINE bool NextCsvRecord(CsvRecordSource& source, CsvRecord* record,
                                           const std::string& fileName, int maxLineLength) {
  const CsvRecordSource::Status status = source.next(record);
  if (status == CsvRecordSource::Status::Record) {
    LineNumber(record->line, fileName);
    return true;
  }
  if (status == CsvRecordSource::Status::End) return false;
  ThrowRecordStatus(status, source, fileName, maxLineLength);
}

// What cutting a record takes beyond its fields: the columns' rules, and
// their names for messages.
struct RecordRules {
  const std::string& columnSpec;
  const std::vector<std::string>& columnNames;
  const MissingValues& missing;
  bool decimalComma;
  bool checkText;            // string columns check their texts' encoding
  const TimeZone& timeZone;  // of the date-times written without a zone
};

// The first letter after the column's own in the widening order of the
// letter table whose type takes the text by the read's rules, or 0.
char WiderLetterTaking(const char* text, bool quoted, char letter, const RecordRules& rules) {
  bool after = false;
  for (const ColumnLetter& entry : kColumnLetters) {
    if (entry.type == ValueVector::Ignore) continue;
    if (!after) {
      after = entry.letter == letter;
      continue;
    }
    ValueVector probe(entry.type);
    probe.setPaddedTexts();
    probe.setTimeZone(&rules.timeZone);
    if (rules.decimalComma) probe.setDecimalComma();
    if (probe.processCsvField(text, quoted, rules.missing) != FieldStatus::Rejected)
      return entry.letter;
  }
  return 0;
}

// Names the letter that would read the text, so the fix is one letter away.
[[noreturn]] void ThrowUninterpretable(const char* text, bool quoted, long long line, size_t column,
                                       const RecordRules& rules) {
  const int lineNumber = static_cast<int>(std::min<long long>(line, INT_MAX));
  const char letter = rules.columnSpec[column];
  if (letter == 'T') {
    // A date-time of the right form is refused only for its local time,
    // which the message then explains.
    const LocalTimeStatus local = LocalTimeProblem(text, rules.timeZone);
    if (local != LocalTimeStatus::Unique)
      Throw(FERROLUND_UNINTERPRETABLE ": time zone '%s' %s", text, lineNumber,
            static_cast<int>(column + 1), letter, rules.timeZone.name().c_str(),
            local == LocalTimeStatus::Skipped ? "skips that local time (a daylight saving gap)"
                                              : "has that local time twice (clocks turned back)");
  }
  const char wider = WiderLetterTaking(text, quoted, letter, rules);
  if (wider == 0)
    Throw(FERROLUND_UNINTERPRETABLE, text, lineNumber, static_cast<int>(column + 1), letter);
  Throw(FERROLUND_UNINTERPRETABLE "; column '%s' would read it as '%c'", text, lineNumber,
        static_cast<int>(column + 1), letter, rules.columnNames[column].c_str(), wider);
}

// A record with another number of fields than the first line.
[[noreturn]] void ThrowFieldCount(long long line, size_t fields, size_t columns) {
  Throw("%s columns on line %d (%u field%s; the first line has %u)",
        fields < columns ? "Not enough" : "Too many", static_cast<int>(line),
        static_cast<unsigned>(fields), fields == 1 ? "" : "s", static_cast<unsigned>(columns));
}

// The field's status, when it is neither a value nor missing (the statuses
// after Missing), as the read's error.
void CheckFieldStatus(FieldStatus status, const char* text, bool quoted, long long line,
                      size_t column, const RecordRules& rules) {
  if (status == FieldStatus::Rejected) ThrowUninterpretable(text, quoted, line, column, rules);
  if (status == FieldStatus::InvalidText) ThrowInvalidUtf8(line, static_cast<int>(column) + 1);
}

// Hands each field of one record to its column: a record must have exactly
// as many fields as the first line. checkText: whether string columns check
// their texts' encoding; one test of the whole record's bytes, ASCII in most
// files, then spares each field its own.
FERROLUND_ALWAYS_INLINE void CutRecordFields(const CsvRecord& record,
                                             std::vector<ValueVector>& columns,
                                             const RecordRules& rules) {
  const size_t n = columns.size();
  const MissingValues& missing = rules.missing;  // held in a register across the fields
  const bool ascii =
      !rules.checkText ||
      IsAsciiPadded(record.begin, static_cast<size_t>(record.textEnd - record.begin));
  if (record.fields != nullptr) {
    const std::vector<CsvField>& fields = *record.fields;
    if (fields.size() != n) ThrowFieldCount(record.line, fields.size(), n);
    for (size_t c = 0; c < n; ++c) {
      const FieldStatus status =
          columns[c].processCsvField(fields[c].text, fields[c].quoted, missing, ascii);
      if (status > FieldStatus::Missing)
        CheckFieldStatus(status, fields[c].text, fields[c].quoted, fields[c].line, c, rules);
    }
    return;
  }
  // A copy, which the columns' stores cannot alias: read through the record,
  // it was loaded again for every field.
  char* const textEnd = record.textEnd;
  char* pos = record.begin;
  char* end = pos;
  ValueVector* column = columns.data();
  for (size_t c = 0; c < n; ++c, ++column) {
    if (pos > textEnd) ThrowFieldCount(record.line, c, n);
    char* field = pos;
    end = FieldEnd(pos);
    pos = end + 1;
    const FieldStatus status = column->processCsvField(field, /*quoted=*/false, missing, ascii);
    if (status > FieldStatus::Missing)
      CheckFieldStatus(status, field, /*quoted=*/false, record.line, c, rules);
  }
  if (end != textEnd) {
    size_t fields = n + 1;
    for (char* p = pos; p < textEnd; ++p) fields += *p == '\0';
    ThrowFieldCount(record.line, fields, n);
  }
}

// The same, for the reads that cut a record at a time.
void CutCsvRecord(const CsvRecord& record, std::vector<ValueVector>& columns,
                  const RecordRules& rules) {
  CutRecordFields(record, columns, rules);
}

// The one-thread read's loop: the records from the source's position on,
// each cut into the columns, until limit records (records of them read
// already) or the file's end; returns the count. Record and fields in one
// function, so that a record costs no calls.
long long CutCsvRecords(CsvRecordSource& source, std::vector<ValueVector>& columns,
                        const RecordRules& rules, const std::string& fileName, int maxLineLength,
                        long long records, long long limit, long long recordLimit) {
  bool reserved = false;
  CsvRecord record;
  while (records < limit && NextCsvRecord(source, &record, fileName, maxLineLength)) {
    CutRecordFields(record, columns, rules);
    ++records;
    ReserveOnceSampled(source, columns, &reserved, records, recordLimit);
  }
  return records;
}

// CSV mode names every valid letter, from the letter table.
void CheckLetters(const std::string& columnSpec) {
  for (size_t i = 0; i < columnSpec.size(); ++i) {
    if (FindColumnLetter(columnSpec[i]) != nullptr) continue;
    std::string letters;
    const size_t count = sizeof kColumnLetters / sizeof kColumnLetters[0];
    for (size_t k = 0; k < count; ++k)
      letters += std::string(k == 0           ? ""
                             : k + 1 == count ? " and "
                                              : ", ") +
                 "'" + kColumnLetters[k].letter + "' " + kColumnLetters[k].use;
    Throw("Invalid column type '%c' (column %u): the letters are %s", columnSpec[i],
          static_cast<unsigned>(i + 1), letters.c_str());
  }
}

// The record's field texts, as the encoding stores them: the names of a
// header, or the first record's fields, which are only counted.
std::vector<std::string> RecordTexts(const CsvRecord& record, TextEncoding encoding) {
  std::vector<CsvField> fields;
  ListCsvFields(record, &fields);
  std::vector<std::string> texts;
  for (size_t c = 0; c < fields.size(); ++c) {
    std::string& text = texts.emplace_back();
    if (!AppendText(fields[c].text, std::strlen(fields[c].text), encoding, &text))
      ThrowInvalidUtf8(fields[c].line, static_cast<int>(c) + 1);
  }
  return texts;
}

// A file of 16- or 32-bit text is refused by name before anything is cut:
// its NULs would otherwise be the first error.
void RefuseWideText(CsvRecordSource& source, const std::string& fileName) {
  const std::string first = source.peek(512);
  bool byteOrderMark;
  const WideEncoding wide = DetectWideEncoding(reinterpret_cast<const unsigned char*>(first.data()),
                                               first.size(), &byteOrderMark);
  if (wide == WideEncoding::None) return;
  const char* name = WideEncodingName(wide);
  Throw(
      "File '%s' is %s text (%s), which is not read: recode it to UTF-8 first, for example "
      "with `iconv -f %s -t UTF-8`",
      fileName.c_str(), name,
      byteOrderMark ? "it starts with a byte order mark" : "NUL bytes beside its characters", name);
}

// The columns of a CSV-mode read, each set to the read's rules.
std::vector<ValueVector> MakeCsvColumns(const std::string& columnSpec,
                                        const CsvReadOptions& options) {
  std::vector<ValueVector> columns = MakeColumns(columnSpec, /*csv=*/true);
  for (ValueVector& column : columns) {
    column.setPaddedTexts();
    column.setTextEncoding(options.encoding);
    column.setTimeZone(&options.timeZone);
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
    if (m_recording) m_bytes.append(buffer, got);
    m_failure = m_input.failure();
    return got;
  }
  unsigned long long fileBytesRead() const override { return m_input.fileBytesRead(); }
  unsigned long long fileBytes() const override { return m_input.fileBytes(); }
  unsigned long long knownDataBytes() const override { return m_input.knownDataBytes(); }
  Compression compression() const override { return m_input.compression(); }
  // The bytes handed out from offset on.
  std::string bytesFrom(unsigned long long offset) const { return m_bytes.substr(offset); }
  // For a read that stays on this thread: the bytes from now on pass through.
  void stopRecording() {
    m_recording = false;
    m_bytes = std::string();
  }

 private:
  ByteSource& m_input;
  std::string m_bytes;
  bool m_recording = true;
};

// Exact room for rows values in every number column of a range, carved from
// one arena: no column is copied as it grows, and the range's numbers cost
// one allocation, which its delivery gives back to the system whole.
void ReserveNumbers(ColumnBatch& batch, size_t rows) {
  size_t bytes = 0;
  for (const ValueVector& column : batch.columns)
    bytes += ValueArena::PieceBytes(column.numberBytes(rows));
  if (bytes == 0) return;
  batch.arena.allocate(bytes);
  for (ValueVector& column : batch.columns) {
    if (column.numberBytes(rows) == 0) continue;
    column.useArena(&batch.arena);
    column.reserveNumbers(rows);
  }
}

// Cuts the ranges of a threaded read into batches of columns with the
// serial read's own record and field functions, so that a failure is the
// one the serial read raises for that record. parse() runs on the workers.
class CsvRangeParser : public RangeParser {
 public:
  CsvRangeParser(const std::string& fileName, const RecordRules& rules, int maxLineLength,
                 bool skipEmptyLines, const CsvReadOptions& options)
      : m_fileName(fileName),
        m_rules(rules),
        m_maxLineLength(maxLineLength),
        m_skipEmptyLines(skipEmptyLines),
        m_options(options) {}

  void addBatches(size_t count) override {
    for (size_t i = 0; i < count; ++i)
      m_batches.emplace_back(std::make_unique<ColumnBatch>())->columns =
          MakeCsvColumns(m_rules.columnSpec, m_options);
    m_rows.resize(m_batches.size());
  }

  long long parse(ByteSource& bytes, long long firstLine, long long rows, size_t batch,
                  RangeFailure* failure) override {
    ColumnBatch& columns = *m_batches[batch];
    CsvRecordSource source(bytes, m_options.delimiter, firstLine, m_options.blockSize);
    source.setSkipEmptyLines(m_skipEmptyLines);
    source.setMaxRecordBytes(static_cast<size_t>(m_maxLineLength) - 1);
    if (m_options.choices.comment != '\0') source.setComment(m_options.choices.comment);
    long long stored = 0;
    bool cutting = true;
    try {
      ReserveNumbers(columns, static_cast<size_t>(rows));
      CsvRecord record;
      for (;;) {
        cutting = true;
        if (!NextCsvRecord(source, &record, m_fileName, m_maxLineLength))
          return m_rows[batch] = stored;
        cutting = false;
        CutCsvRecord(record, columns.columns, m_rules);
        ++stored;
      }
    } catch (...) {
      failure->error = std::current_exception();
      failure->cutRefused = cutting;
      failure->recordOffset = static_cast<size_t>(source.consumed());
      return -1;
    }
  }

  void batchesSettled(size_t count) override {
    for (; m_settled < count && m_early != nullptr; ++m_settled)
      m_early->settled(m_batches[m_settled].get());
  }
  // Tells early of each batch whose parse has settled.
  void makeStringsEarly(EarlyStrings* early) { m_early = early; }

  void appendBatches(std::vector<ColumnBatch*>* batches) {
    for (std::unique_ptr<ColumnBatch>& batch : m_batches) batches->push_back(batch.get());
  }

  // The rows stored in every batch.
  long long rows() const {
    long long rows = 0;
    for (long long stored : m_rows) rows += stored;
    return rows;
  }

 private:
  const std::string& m_fileName;
  const RecordRules& m_rules;
  int m_maxLineLength;
  bool m_skipEmptyLines;
  const CsvReadOptions& m_options;
  std::vector<std::unique_ptr<ColumnBatch>> m_batches;
  std::vector<long long> m_rows;  // each batch's, set by its worker
  EarlyStrings* m_early = nullptr;
  size_t m_settled = 0;  // the batches early has been told of
};

// A threaded read's chunks unless a test sets them, and its least chunk
// per column: a range makes a column record of each column, which costs a
// file of a thousand columns more than its parse when the ranges are small.
constexpr size_t kChunkBytes = size_t{1} << 19;
constexpr size_t kChunkBytesPerColumn = size_t{2} << 10;

size_t BaseChunkBytes(const CsvReadOptions& options) {
  return options.chunkBytes != 0 ? options.chunkBytes : kChunkBytes;
}

// The chunks and windows of a threaded read of columns columns from input.
// A full window is four 512 KiB chunks per thread, less for a small file,
// whose two windows keep to a sixth of it (at 8 threads they were as large
// as a 50 MB file's integers), and its chunks are larger for many columns,
// fewer to a window. A compressed file's size says too little of its data
// to size them by.
void SizeChunks(const ByteSource& input, const CsvReadOptions& options, size_t columns,
                ParallelReadPlan* plan) {
  if (options.chunkBytes != 0) {
    plan->chunkBytes = options.chunkBytes;
    return;
  }
  constexpr size_t kMostChunksPerThread = 4;
  const auto threads = static_cast<size_t>(plan->threads);
  size_t window = kChunkBytes * kMostChunksPerThread * threads;
  if (input.compression() == Compression::None)
    window = static_cast<size_t>(std::min<unsigned long long>(
        window, std::max<unsigned long long>(input.fileBytes() / 12, kChunkBytes / 8 * threads)));
  const size_t chunk = std::max(kChunkBytes, columns * kChunkBytesPerColumn);
  plan->chunksPerThread = std::clamp<size_t>(window / (chunk * threads), 1, kMostChunksPerThread);
  plan->chunkBytes = window / (plan->chunksPerThread * threads);
}

// Whether the read may use threads: any source that the serial read can
// open again when the threaded one asks for it (a regular file, or bytes in
// memory), of at least two chunks (a smaller one is read before its threads
// would start). A pipe's bytes, once read, are gone.
bool ThreadsApply(const std::string& fileName, const ByteSource& input, int numThreads,
                  const CsvReadOptions& options) {
  return numThreads > 1 && input.fileBytes() >= 2 * BaseChunkBytes(options) &&
         (options.choices.text || KindOfPath(fileName) == PathKind::Regular);
}

// Whether the first records rows of the data, whose first bytes are head,
// are worth threads: when by the lines of head they fill two chunks. A
// small n_max reads its few records on this thread.
bool RowsFillChunks(const std::string& head, long long rows, size_t chunkBytes) {
  const auto lineEnds = static_cast<double>(std::max(std::count(head.begin(), head.end(), '\n'),
                                                     std::count(head.begin(), head.end(), '\r')));
  if (lineEnds == 0) return !head.empty();  // records longer than all that was read
  return static_cast<double>(rows) * static_cast<double>(head.size()) / lineEnds >=
         2.0 * static_cast<double>(chunkBytes);
}

}  // namespace

void ReadDataLines(FILE* file, const std::string& fileName, const std::string& columnSpec,
                   int maxLineLength, int firstLineNumber, std::vector<ValueVector>& columns) {
  for (ValueVector& column : columns) column.setPaddedTexts();
  DataLineSource source(file, maxLineLength);
  bool reserved = false;
  // Wider than lineNumber so that the line after number 2147483647 is seen.
  long long nextLineNumber = firstLineNumber;
  // Initialized once, out of the loop: next() fills it only for a line.
  DataLine line{};
  for (;;) {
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
  std::vector<ValueVector> columns = MakeColumns(columnSpec, /*csv=*/false);
  ReadDataLines(file, fileName, columnSpec, maxLineLength, /*firstLineNumber=*/hasHeader ? 2 : 1,
                columns);
  return AssembleResult(columns, columnNames, KeptColumns(columnSpec));
}

Rcpp::List Ferrolund(std::string fileName, std::string columnSpec, int maxLineLength,
                     bool hasHeader, int numThreads) {
  CheckArguments(maxLineLength, numThreads);
  FileHandle file = OpenFile(fileName);
  try {
    return ReadOpenFile(file.get(), fileName, std::move(columnSpec), maxLineLength, hasHeader,
                        numThreads);
  } catch (const AllocationFailure&) {
    throw std::bad_alloc();  // the module's condition, as it always was
  }
}

Rcpp::RObject FerrolundStream(std::string fileName, std::string columnSpec, int maxLineLength,
                              bool hasHeader, int numThreads) {
  if (!CanReplayStreams())
    return Ferrolund(std::move(fileName), std::move(columnSpec), maxLineLength, hasHeader,
                     numThreads);
  CheckArguments(maxLineLength, numThreads);
  FileHandle file = OpenFile(fileName);
  unsigned char head[kMagicBytes];
  const size_t got = std::fread(head, 1, sizeof head, file.get());
  const Compression compression = DetectCompression(head, got);
  if (compression != Compression::None)
    return Rcpp::wrap(std::string(CompressionName(compression)));
  // Declared after file: closed before it.
  FileHandle replayed(ReplayingStream(file.get(), head, got));
  if (!replayed) throw std::bad_alloc();  // its only failure where it can be made
  try {
    return ReadOpenFile(replayed.get(), fileName, std::move(columnSpec), maxLineLength, hasHeader,
                        numThreads);
  } catch (const AllocationFailure&) {
    throw std::bad_alloc();  // the module's condition, as it always was
  }
}

void ThrowOutOfMemory(const AllocationFailure& failure) {
  Throw("Out of memory: unable to allocate %.1f MB for %s",
        static_cast<double>(failure.bytes()) / 1e6, failure.purpose());
}

namespace {

// FerrolundCsv, its bar and polls told to monitor, which a read that starts
// again on one thread goes on with.
Rcpp::List ReadCsv(const std::string& fileName, std::string columnSpec, bool hasHeader,
                   const MissingValues& missing, int maxLineLength, int numThreads,
                   const CsvReadOptions& options, ReadMonitor& monitor) {
  CheckArguments(maxLineLength, numThreads);
  const ReadChoices& choices = options.choices;
  std::unique_ptr<ByteSource> input = OpenInput(fileName, options, numThreads);
  const bool threadable = ThreadsApply(fileName, *input, numThreads, options);
  HeadRecorder recorder(*input);
  CsvRecordSource source(threadable ? static_cast<ByteSource&>(recorder) : *input,
                         options.delimiter,
                         /*firstLine=*/1, options.blockSize);
  BlockPoll blocks(monitor, *input, ReadPhase::Reading);
  source.setObserver(&blocks);
  if (choices.maxRecords >= 0) source.startSmall(kFirstLimitedBlock);
  RefuseWideText(source, fileName);
  source.skipByteOrderMark();
  if (choices.comment != '\0') source.setComment(choices.comment);
  source.skipLines(choices.skipLines);
  // Only a header line has no limit.
  if (!hasHeader) source.setMaxRecordBytes(static_cast<size_t>(maxLineLength) - 1);
  CsvRecord record;
  if (!NextCsvRecord(source, &record, fileName, maxLineLength))
    Throw("Unable to read first line from file '%s'", fileName.c_str());
  // Without a header the first record's texts are only counted here.
  std::vector<std::string> firstTexts =
      RecordTexts(record, hasHeader ? options.encoding : TextEncoding::Native);
  const size_t n = firstTexts.size();
  CheckColumnCount(n, columnSpec);
  CheckLetters(columnSpec);
  std::vector<std::string> columnNames = hasHeader ? std::move(firstTexts) : DefaultColumnNames(n);
  // A column left out is not examined, as one with the letter '.'.
  const std::vector<size_t> chosen = ChosenColumns(choices.columns, columnNames);
  columnSpec = SpecForChoice(std::move(columnSpec), chosen);
  std::vector<size_t> order;
  for (size_t i : chosen)
    if (columnSpec[i] != '.') order.push_back(i);
  std::vector<ValueVector> columns = MakeCsvColumns(columnSpec, options);
  // Only string columns ('s') keep texts whose encoding matters.
  const bool checkText =
      options.encoding != TextEncoding::Native && columnSpec.find('s') != std::string::npos;
  source.setSkipEmptyLines(n >= 2);
  if (hasHeader) source.setMaxRecordBytes(static_cast<size_t>(maxLineLength) - 1);
  const RecordRules rules{columnSpec,           columnNames, missing,
                          options.decimalComma, checkText,   options.timeZone};
  const long long limit = choices.maxRecords < 0 ? LLONG_MAX : choices.maxRecords;
  long long records = 0;
  if (!hasHeader && limit > 0) {
    CutCsvRecord(record, columns, rules);
    ++records;
  }
  std::string head = threadable ? recorder.bytesFrom(source.consumed()) : std::string();
  const bool threaded =
      threadable &&
      (choices.maxRecords < 0 || RowsFillChunks(head, limit - records, BaseChunkBytes(options)));
  if (threadable && !threaded) {
    recorder.stopRecording();
    head = std::string();
  }
  if (threaded) {
    ParallelReadPlan plan;
    plan.threads = numThreads;
    plan.syntax = {options.delimiter, /*skipEmptyLines=*/n >= 2, choices.comment};
    plan.maxRecordBytes = static_cast<size_t>(maxLineLength) - 1;
    SizeChunks(*input, options, n, &plan);
    plan.readBytes = options.blockSize;
    plan.firstLine = source.line();
    plan.rowLimit = choices.maxRecords < 0 ? -1 : limit - records;
    CsvRangeParser parser(fileName, rules, maxLineLength, n >= 2, options);
    WorkerPool pool(numThreads - 1);  // and this thread, which runs tasks as it waits
    ParallelProgress progress;
    plan.progress = &progress;
    const std::function<void()> poll = [&] {
      const double fileShare =
          static_cast<double>(input->fileBytesRead()) / static_cast<double>(input->fileBytes());
      monitor.poll(ReadPhase::Reading, fileShare * progress.parsedShare(), input->fileBytes());
    };
    // A lazy column makes no string during the read.
    std::vector<size_t> stringColumns;
    for (size_t i : order)
      if (columns[i].makesStrings() && !options.lazyStrings) stringColumns.push_back(i);
    EarlyStrings early(std::move(stringColumns), MarkOf(options.encoding), poll);
    if (early.wanted()) {
      parser.makeStringsEarly(&early);
      plan.ownWork = [&early] { return early.makeNext(); };
    }
    ParallelOutcome outcome;
    try {
      outcome = ReadInParallel(*input, std::move(head), plan, parser, pool, poll);
    } catch (const WorkerError& error) {
      throw Rcpp::exception(error.what());  // a worker's first error, made on this thread
    }
    if (outcome == ParallelOutcome::NeedsSerialRead) {
      early.drop();
      return ReadCsv(fileName, columnSpec, hasHeader, missing, maxLineLength, /*numThreads=*/1,
                     options, monitor);
    }
    ColumnBatch headRows;  // the records read before the threads
    headRows.columns = std::move(columns);
    std::vector<ColumnBatch*> batches{&headRows};
    parser.appendBatches(&batches);
    return DeliverColumns(batches, columnNames, order,
                          options.dataFrame ? records + parser.rows() : -1,
                          MarkOf(options.encoding), &pool, monitor, options.lazyStrings, &early);
  }
  records = CutCsvRecords(source, columns, rules, fileName, maxLineLength, records, limit,
                          choices.maxRecords);
  ColumnBatch all;
  all.columns = std::move(columns);
  std::vector<ColumnBatch*> batches{&all};
  return DeliverColumns(batches, columnNames, order, options.dataFrame ? records : -1,
                        MarkOf(options.encoding), /*pool=*/nullptr, monitor, options.lazyStrings);
}

}  // namespace

Rcpp::List FerrolundCsv(std::string fileName, std::string columnSpec, bool hasHeader,
                        const MissingValues& missing, int maxLineLength, int numThreads,
                        const CsvReadOptions& options) {
  ReadMonitor monitor(options.monitor);
  Rcpp::List result = ReadCsv(fileName, std::move(columnSpec), hasHeader, missing, maxLineLength,
                              numThreads, options, monitor);
  monitor.finish();
  return result;
}
