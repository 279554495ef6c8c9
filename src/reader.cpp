#include "reader.h"

#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "errors.h"
#include "text_input.h"

namespace {

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<FILE, FileCloser>;

struct MemoryFreer {
  void operator()(char* bytes) const { std::free(bytes); }
};
using BlockBuffer = std::unique_ptr<char[], MemoryFreer>;

// Bytes that the field cutter may read past a line's terminating NUL; the
// block buffer keeps them allocated and zeroed behind its data.
constexpr size_t kScanPadding = 64;

// Hands out data lines in place: each one NUL-terminated inside a block
// buffer, its line feed kept. Reading in large blocks and finding line ends
// with memchr is much faster than a line-at-a-time read.
class DataLineSource {
 public:
  enum class Status { Line, End, TooLong, ReadError };

  DataLineSource(FILE* file, int maxLineLength)
      : m_file(file), m_limit(static_cast<size_t>(maxLineLength) - 1) {}

  // On Line, *line is valid until the next call, and kScanPadding readable
  // bytes follow its terminating NUL.
  Status next(char** line);

  // Bytes of the stream handed out as lines so far.
  unsigned long long consumed() const { return m_consumed; }

 private:
  // read() into a page-aligned buffer was measured at 6-8 GB/s, against
  // 1.5 GB/s into a plain heap block.
  static constexpr size_t kBlockSize = 1 << 20;
  static constexpr size_t kAlignment = 4096;
  void fill();

  FILE* m_file;
  size_t m_limit;  // longest line that fits, line feed included
  BlockBuffer m_buffer;
  unsigned long long m_consumed = 0;
  size_t m_capacity = 0;
  size_t m_begin = 0;    // start of the next line
  size_t m_scanned = 0;  // bytes from m_begin known to hold no line feed
  size_t m_end = 0;      // end of the bytes read
  bool m_atEnd = false;
  bool m_readError = false;
  // The byte after a handed-out line, overwritten by its terminating NUL.
  char* m_overwritten = nullptr;
  char m_overwrittenByte = 0;
};

DataLineSource::Status DataLineSource::next(char** line) {
  if (m_overwritten != nullptr) {
    *m_overwritten = m_overwrittenByte;
    m_overwritten = nullptr;
  }
  for (;;) {
    const size_t pending = m_end - m_begin;
    char* start = m_buffer.get() + m_begin;
    const void* found =
        pending > m_scanned ? std::memchr(start + m_scanned, '\n', pending - m_scanned) : nullptr;
    if (found != nullptr) {
      char* lineFeed = static_cast<char*>(const_cast<void*>(found));
      const size_t length = lineFeed - start + 1;
      if (length > m_limit) return Status::TooLong;
      m_overwritten = lineFeed + 1;  // the buffer keeps one spare byte after m_end
      m_overwrittenByte = *m_overwritten;
      *m_overwritten = '\0';
      m_begin += length;
      m_consumed += length;
      m_scanned = 0;
      *line = start;
      return Status::Line;
    }
    m_scanned = pending;
    if (pending > m_limit) return Status::TooLong;
    // Complete lines read before a failed read are still delivered.
    if (m_readError) return Status::ReadError;
    if (m_atEnd) {
      if (pending == 0) return Status::End;
      start[pending] = '\0';
      m_begin = m_end;
      m_consumed += pending;
      m_scanned = 0;
      *line = start;
      return Status::Line;
    }
    fill();
  }
}

// Moves the pending part of a line to the front and reads the next block
// behind it.
void DataLineSource::fill() {
  const size_t pending = m_end - m_begin;
  if (m_begin > 0 && pending > 0)
    std::memmove(m_buffer.get(), m_buffer.get() + m_begin, pending);
  m_begin = 0;
  m_end = pending;
  // Room for a block, the NUL after the last line and the cutter's padding.
  const size_t needed = pending + kBlockSize + 1 + kScanPadding;
  if (needed > m_capacity) {
    size_t capacity = m_capacity == 0 ? needed : m_capacity;
    while (capacity < needed) capacity *= 2;
    capacity = (capacity + kAlignment - 1) / kAlignment * kAlignment;
    BlockBuffer grown(static_cast<char*>(std::aligned_alloc(kAlignment, capacity)));
    if (!grown) throw std::bad_alloc();
    if (pending > 0) std::memcpy(grown.get(), m_buffer.get(), pending);
    m_buffer = std::move(grown);
    m_capacity = capacity;
  }
  const size_t room = m_capacity - m_end - 1 - kScanPadding;
  const size_t read = std::fread(m_buffer.get() + m_end, 1, room, m_file);
  m_end += read;
  std::memset(m_buffer.get() + m_end, 0, 1 + kScanPadding);
  if (std::ferror(m_file))
    m_readError = true;
  else if (std::feof(m_file) || read == 0)
    m_atEnd = true;
}

// Yields the commas and NULs of one line in order, found 64 bytes at a time:
// per field only a count of trailing zeros, and a new block (a branch that
// often mispredicts) every 64 bytes rather than at every field as with
// strchrnul. Reads up to 63 bytes past the first NUL, which DataLineSource
// provides.
class SeparatorFinder {
 public:
  explicit SeparatorFinder(char* line) : m_block(line), m_mask(maskAt(line)) {}

  // The next comma or NUL not yet handed out.
  char* next() {
    while (m_mask == 0) {
      m_block += kWidth;
      m_mask = maskAt(m_block);
    }
    const int offset = __builtin_ctzll(m_mask);
    m_mask &= m_mask - 1;
    return m_block + offset;
  }

 private:
  static constexpr int kWidth = 64;
#if defined(__SSE2__)
  static uint64_t maskAt(const char* block) {
    uint64_t mask = 0;
    for (int i = 0; i < kWidth; i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
      const __m128i separators = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(',')),
                                              _mm_cmpeq_epi8(bytes, _mm_setzero_si128()));
      mask |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(separators))) << i;
    }
    return mask;
  }
#else
  static uint64_t maskAt(const char* block) {
    uint64_t mask = 0;
    for (int i = 0; i < kWidth; ++i)
      if (block[i] == ',' || block[i] == '\0') mask |= uint64_t{1} << i;
    return mask;
  }
#endif
  char* m_block;
  uint64_t m_mask;  // separators of m_block not yet handed out
};

// Cuts one line at every comma, in place, and hands each field to its column.
void CutLine(char* line, int lineNumber, const std::string& columnSpec,
             std::vector<ValueVector>& columns) {
  const int n = static_cast<int>(columns.size());
  SeparatorFinder separators(line);
  char* pos = line;
  for (int c = 0; c < n; ++c) {
    if (*pos == '\0') Throw("Not enough columns on line %d", lineNumber);
    char* field = pos;
    pos = separators.next();
    // A separator is a comma or the NUL, so writing a NUL is right either
    // way, and without a branch on which of the two it was.
    const bool comma = *pos == ',';
    *pos = '\0';
    pos += comma;
    if (!columns[c].processWithCheck(field, /*lastColumn=*/c == n - 1))
      Throw("Unable to interpret '%s' (line %d, col %d) as type '%c'", field, lineNumber,
            c + 1, columnSpec[c]);
  }
}

// Bytes from the stream's position to the end of a regular file; 0 when the
// stream is no such file.
unsigned long long BytesLeft(FILE* file) {
  const int descriptor = fileno(file);
  struct stat status;
  if (descriptor < 0 || fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return 0;
  const long long position = ftello(file);
  if (position < 0 || position >= status.st_size) return 0;
  return static_cast<unsigned long long>(status.st_size - position);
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

std::vector<ValueVector> MakeColumns(const std::string& columnSpec) {
  std::vector<ValueVector> columns(columnSpec.size(), ValueVector(ValueVector::Ignore));
  for (size_t i = 0; i < columnSpec.size(); ++i) {
    ValueVector::VectorType type;
    if (!TypeFromLetter(columnSpec[i], &type)) Throw("Invalid column type '%c'", columnSpec[i]);
    columns[i].setType(type);
  }
  return columns;
}

// Delivers the kept columns in file order, each native column released as
// soon as R has its copy, and names the list after them.
Rcpp::List AssembleResult(std::vector<ValueVector>& columns,
                          const std::vector<std::string>& columnNames,
                          const std::string& columnSpec) {
  Rcpp::List result;
  std::vector<const char*> keptNames;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columnSpec[i] == '.') continue;
    keptNames.push_back(columnNames[i].c_str());
    columns[i].addColumnToList(result);
    columns[i] = ValueVector(ValueVector::Ignore);
  }
  struct Names {
    SEXP list;
    const std::vector<const char*>* names;
  } names{result, &keptNames};
  Rcpp::unwindProtect(
      [](void* data) {
        const Names* names = static_cast<const Names*>(data);
        SEXP vector = PROTECT(Rf_allocVector(STRSXP, names->names->size()));
        for (size_t i = 0; i < names->names->size(); ++i)
          SET_STRING_ELT(vector, i, Rf_mkChar((*names->names)[i]));
        Rf_setAttrib(names->list, R_NamesSymbol, vector);
        UNPROTECT(1);  // vector
        return R_NilValue;
      },
      &names);
  return result;
}

}  // namespace

void ReadDataLines(FILE* file, const std::string& fileName, const std::string& columnSpec,
                   int maxLineLength, int firstLineNumber, std::vector<ValueVector>& columns) {
  const unsigned long long fileBytes = BytesLeft(file);
  DataLineSource source(file, maxLineLength);
  bool reserved = false;
  // Wider than lineNumber so that the line after number 2147483647 is seen.
  long long nextLineNumber = firstLineNumber;
  for (;;) {
    char* line = nullptr;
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
    if (!reserved && source.consumed() >= kSampleBytes) {
      ReserveFromSample(columns, source.consumed(), fileBytes);
      reserved = true;
    }
  }
}

Rcpp::List ReadOpenFile(FILE* file, const std::string& fileName, std::string columnSpec,
                        int maxLineLength, bool hasHeader, int numThreads) {
  std::vector<std::string> columnNames;
  columnSpec = GetColumnSpecAndColumnNames(fileName, file, columnSpec, hasHeader, columnNames);
  if (columnSpec.empty()) Throw("No columns found in file '%s'", fileName.c_str());
  if (columnSpec.find_first_not_of('.') == std::string::npos)
    Throw("All columns will be ignored by the given column specification");
  if (numThreads != 1)
    Rcpp::Rcerr << "Parellel interpretation of numbers is not available on Win32 platform, "
                   "reverting to single thread"
                << std::endl;
  std::vector<ValueVector> columns = MakeColumns(columnSpec);
  ReadDataLines(file, fileName, columnSpec, maxLineLength, /*firstLineNumber=*/hasHeader ? 2 : 1,
                columns);
  return AssembleResult(columns, columnNames, columnSpec);
}

Rcpp::List Ferrolund(std::string fileName, std::string columnSpec, int maxLineLength,
                     bool hasHeader, int numThreads) {
  if (numThreads < 1) Throw("Number of threads must be at least one");
  if (maxLineLength < 1) Throw("Maximum line length must be larger than 0 (is %d)", maxLineLength);
  FileHandle file(std::fopen(fileName.c_str(), "rt"));
  if (!file) Throw("Unable to open file '%s'", fileName.c_str());
  return ReadOpenFile(file.get(), fileName, std::move(columnSpec), maxLineLength, hasHeader,
                      numThreads);
}
