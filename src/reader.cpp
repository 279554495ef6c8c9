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

// Bytes that the field cutter may read past a line's text; the block buffer
// keeps them allocated and zeroed behind its data.
constexpr size_t kScanPadding = 64;
static_assert(kScanPadding >= kTextPadding, "a field text's padding lies in the scan padding");

// One data line inside the block buffer, its commas and line feed already
// overwritten by NULs: text runs from begin to textEnd, the NUL that ends the
// last field (the line feed, or a NUL byte of the file, which cuts the line
// there, or the end of the data).
struct DataLine {
  char* begin;
  char* textEnd;
  bool endsAtLineFeed;  // textEnd is the line's line feed
};

// Hands out data lines in place. Each block is read in one go and marked in
// one pass: commas and line feeds become NULs, and the line feeds are noted
// in a bitmap. Fields are then cut where they already end, and the parsers
// may read whole words of a field long after the NULs were stored (a word
// read right after a byte store to it waits for the store to complete).
class DataLineSource {
 public:
  enum class Status { Line, End, TooLong, ReadError };

  DataLineSource(FILE* file, int maxLineLength)
      : m_file(file), m_limit(static_cast<size_t>(maxLineLength) - 1) {}

  // On Line, *line is valid until the next call, and kScanPadding readable
  // bytes follow its textEnd.
  Status next(DataLine* line);

  // Bytes of the stream handed out as lines so far.
  unsigned long long consumed() const { return m_consumed; }

 private:
  // read() into a page-aligned buffer was measured at 6-8 GB/s, against
  // 1.5 GB/s into a plain heap block.
  static constexpr size_t kBlockSize = 1 << 20;
  static constexpr size_t kAlignment = 4096;
  static constexpr size_t kChunk = 64;  // bytes per word of the bitmap
  void fill();
  void grow(size_t needed, size_t kept);
  void mark(size_t from, size_t to);
  bool findLineFeed(size_t from, size_t* lineFeed) const;
  char* textEnd(size_t begin, size_t end);
  void handOut(DataLine* line, size_t end, bool atLineFeed);

  FILE* m_file;
  size_t m_limit;  // longest line that fits, line feed included
  BlockBuffer m_buffer;
  std::vector<uint64_t> m_lineFeeds;  // bit i of word w: byte 64 w + i was a line feed
  std::vector<size_t> m_fileNuls;     // offsets of the file's own NUL bytes, ascending
  size_t m_nextFileNul = 0;           // first entry of m_fileNuls not yet passed
  unsigned long long m_consumed = 0;
  size_t m_capacity = 0;
  size_t m_begin = 0;    // start of the next line
  size_t m_scanned = 0;  // bytes from m_begin known to hold no line feed
  size_t m_end = 0;      // end of the bytes read
  bool m_atEnd = false;
  bool m_readError = false;
};

DataLineSource::Status DataLineSource::next(DataLine* line) {
  for (;;) {
    const size_t pending = m_end - m_begin;
    size_t lineFeed;
    if (pending > m_scanned && findLineFeed(m_begin + m_scanned, &lineFeed)) {
      const size_t length = lineFeed - m_begin + 1;
      if (length > m_limit) return Status::TooLong;
      handOut(line, lineFeed, /*atLineFeed=*/true);
      m_begin = lineFeed + 1;
      m_consumed += length;
      return Status::Line;
    }
    m_scanned = pending;
    if (pending > m_limit) return Status::TooLong;
    // Complete lines read before a failed read are still delivered.
    if (m_readError) return Status::ReadError;
    if (m_atEnd) {
      if (pending == 0) return Status::End;
      handOut(line, m_end, /*atLineFeed=*/false);
      m_begin = m_end;
      m_consumed += pending;
      return Status::Line;
    }
    fill();
  }
}

// The line from m_begin to end (a line feed or the end of the data).
void DataLineSource::handOut(DataLine* line, size_t end, bool atLineFeed) {
  char* cut = textEnd(m_begin, end);
  line->begin = m_buffer.get() + m_begin;
  line->textEnd = cut;
  line->endsAtLineFeed = atLineFeed && cut == m_buffer.get() + end;
  m_scanned = 0;
}

// The first of the file's NUL bytes in [begin, end), else end.
char* DataLineSource::textEnd(size_t begin, size_t end) {
  while (m_nextFileNul < m_fileNuls.size() && m_fileNuls[m_nextFileNul] < begin) ++m_nextFileNul;
  if (m_nextFileNul < m_fileNuls.size() && m_fileNuls[m_nextFileNul] < end)
    end = m_fileNuls[m_nextFileNul];
  return m_buffer.get() + end;
}

bool DataLineSource::findLineFeed(size_t from, size_t* lineFeed) const {
  size_t word = from / kChunk;
  uint64_t bits = m_lineFeeds[word] & (~uint64_t{0} << (from % kChunk));
  while (bits == 0) {
    if (++word * kChunk >= m_end) return false;
    bits = m_lineFeeds[word];
  }
  *lineFeed = word * kChunk + __builtin_ctzll(bits);
  return *lineFeed < m_end;
}

// Moves the pending part of a line to the front and reads the next block
// behind it. The pending bytes are marked already and hold no line feed, so
// their bits need not move.
void DataLineSource::fill() {
  const size_t kept = m_end - m_begin;
  if (m_begin > 0 && kept > 0) std::memmove(m_buffer.get(), m_buffer.get() + m_begin, kept);
  size_t stillAhead = 0;
  for (size_t i = m_nextFileNul; i < m_fileNuls.size(); ++i)
    if (m_fileNuls[i] >= m_begin) m_fileNuls[stillAhead++] = m_fileNuls[i] - m_begin;
  m_fileNuls.resize(stillAhead);
  m_nextFileNul = 0;
  m_begin = 0;
  m_end = kept;
  // Room for a block, the cutter's padding and the last chunk's whole width.
  grow(kept + kBlockSize + kScanPadding + kChunk, kept);
  const size_t room = m_capacity - m_end - kScanPadding - kChunk;
  const size_t read = std::fread(m_buffer.get() + m_end, 1, room, m_file);
  std::memset(m_buffer.get() + m_end + read, 0, kScanPadding + kChunk);
  mark(m_end, m_end + read);
  m_end += read;
  if (std::ferror(m_file))
    m_readError = true;
  else if (std::feof(m_file) || read == 0)
    m_atEnd = true;
}

void DataLineSource::grow(size_t needed, size_t kept) {
  if (needed <= m_capacity) return;
  size_t capacity = m_capacity == 0 ? needed : m_capacity;
  while (capacity < needed) capacity *= 2;
  capacity = (capacity + kAlignment - 1) / kAlignment * kAlignment;
  BlockBuffer grown(static_cast<char*>(std::aligned_alloc(kAlignment, capacity)));
  if (!grown) throw std::bad_alloc();
  if (kept > 0) std::memcpy(grown.get(), m_buffer.get(), kept);
  m_buffer = std::move(grown);
  m_capacity = capacity;
  m_lineFeeds.resize(capacity / kChunk);
}

// Marks the bytes [from, to): commas and line feeds become NULs, line feeds
// get their bits, and the file's own NULs are listed. Whole chunks are
// rewritten; bytes before from are marked already and stay as they are.
void DataLineSource::mark(size_t from, size_t to) {
  for (size_t chunk = from / kChunk; chunk * kChunk < to; ++chunk) {
    char* bytes = m_buffer.get() + chunk * kChunk;
    uint64_t lineFeeds = 0;
    uint64_t nuls = 0;
    for (size_t i = 0; i < kChunk; i += 16) {
#if defined(__SSE2__)
      const __m128i block = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes + i));
      const __m128i lineFeed = _mm_cmpeq_epi8(block, _mm_set1_epi8('\n'));
      const __m128i cut = _mm_or_si128(lineFeed, _mm_cmpeq_epi8(block, _mm_set1_epi8(',')));
      lineFeeds |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(lineFeed))) << i;
      nuls |= static_cast<uint64_t>(static_cast<uint16_t>(
                  _mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_setzero_si128()))))
              << i;
      _mm_store_si128(reinterpret_cast<__m128i*>(bytes + i), _mm_andnot_si128(cut, block));
#else
      for (size_t j = i; j < i + 16; ++j) {
        if (bytes[j] == '\n') lineFeeds |= uint64_t{1} << j;
        if (bytes[j] == '\0') nuls |= uint64_t{1} << j;
        if (bytes[j] == '\n' || bytes[j] == ',') bytes[j] = '\0';
      }
#endif
    }
    // Only bits of [from, to) are new; earlier bits keep their value.
    const size_t first = chunk * kChunk;
    uint64_t fresh = ~uint64_t{0};
    if (from > first) fresh &= ~uint64_t{0} << (from - first);
    if (to < first + kChunk) fresh &= ~(~uint64_t{0} << (to - first));
    m_lineFeeds[chunk] = (m_lineFeeds[chunk] & ~fresh) | (lineFeeds & fresh);
    for (nuls &= fresh; nuls != 0; nuls &= nuls - 1)
      m_fileNuls.push_back(first + __builtin_ctzll(nuls));
  }
}

// The first NUL at or after p, the end of the field there. Looking 32 bytes
// ahead of each field takes one step for all but long fields, and so no
// branch that mispredicts: moving on in 64-byte blocks of the line did, at a
// third of the fields. Reads up to 31 bytes past that NUL, which
// DataLineSource provides.
inline char* FieldEnd(char* p) {
#if defined(__SSE2__)
  for (;; p += 32) {
    const uint64_t nuls =
        numbers_detail::ByteBits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), '\0');
    if (nuls != 0) return p + __builtin_ctzll(nuls);
  }
#else
  return p + std::strlen(p);
#endif
}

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
// soon as R has its copy, and names the list after them. Each column is
// appended to a list of its own and moved into the result, which is made at
// its full length at once: appending to the result itself copies the list
// every time, 5 ms for a file of 1000 columns.
Rcpp::List AssembleResult(std::vector<ValueVector>& columns,
                          const std::vector<std::string>& columnNames,
                          const std::string& columnSpec) {
  std::vector<const char*> keptNames;
  for (size_t i = 0; i < columns.size(); ++i)
    if (columnSpec[i] != '.') keptNames.push_back(columnNames[i].c_str());
  Rcpp::List result(Rcpp::unwindProtect(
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

}  // namespace

void ReadDataLines(FILE* file, const std::string& fileName, const std::string& columnSpec,
                   int maxLineLength, int firstLineNumber, std::vector<ValueVector>& columns) {
  const unsigned long long fileBytes = BytesLeft(file);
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
