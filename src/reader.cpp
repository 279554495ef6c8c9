#include "reader.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "blocks.h"
#include "errors.h"
#include "text_input.h"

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
    // The established wording, typos and the platform name included: callers match it.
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
  FileHandle file(std::fopen(fileName.c_str(), "rb"));
  if (!file) Throw("Unable to open file '%s'", fileName.c_str());
  return ReadOpenFile(file.get(), fileName, std::move(columnSpec), maxLineLength, hasHeader,
                      numThreads);
}
