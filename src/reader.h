// The reading driver: one call reads one file into a named list of columns.
//
// What it asks of the other subsystems, in the order of use:
// - GetColumnSpecAndColumnNames (text_input.h) returns the column specification to
//   use and one name per column, and leaves the stream at the first data line.
// - ValueVector (columns.h): one per column of the file, its type set once
//   from its letter; processWithCheck takes each field as a NUL-terminated
//   text pointing into the driver's buffer (the last column's text may end
//   with a carriage return; the line feed is cut off, and put back only in
//   the message about a rejected text) and returns false for a text that
//   does not fit;
//   addColumnToList appends each kept column to the result, in file order.
// - Throw (errors.h) raises every failure; nothing partial is returned and
//   the file is closed on every path.
#ifndef FERROLUND_READER_H
#define FERROLUND_READER_H

#include <Rcpp.h>

#include <cstdio>
#include <string>
#include <vector>

#include "columns.h"
#include "progress.h"

Rcpp::List Ferrolund(std::string fileName, std::string columnSpec, int maxLineLength,
                     bool hasHeader, int numThreads);

// Everything after the open, on a stream the caller owns and closes.
Rcpp::List ReadOpenFile(FILE* file, const std::string& fileName, std::string columnSpec,
                        int maxLineLength, bool hasHeader, int numThreads);

// Reads the data lines from the stream's position to its end into columns,
// numbering the first one firstLineNumber. A line that, with its line feed,
// is longer than maxLineLength - 1 bytes is refused.
void ReadDataLines(FILE* file, const std::string& fileName, const std::string& columnSpec,
                   int maxLineLength, int firstLineNumber, std::vector<ValueVector>& columns);

// What the CSV-mode read takes beyond the module's arguments.
struct CsvReadOptions {
  char delimiter = ',';
  bool decimalComma = false;  // real columns write 1.5 as 1,5
  std::string member;         // of a zip archive; empty: its only file
  ReadMonitor::Options monitor;
  size_t blockSize = BlockBuffer::kDefaultBlockSize;  // tests make seams with small ones
  size_t chunkBytes = size_t{1} << 19;  // of a threaded read; tests make edges with small ones
};

// The CSV-mode read (read_columns() with quote = "\""): the same checks,
// columns and result, with records cut by CsvRecordSource from the file's
// data (decompressed if it is compressed), missing values from missing, and
// a header that may quote. columnSpec is never empty here.
Rcpp::List FerrolundCsv(std::string fileName, std::string columnSpec, bool hasHeader,
                        const MissingValues& missing, int maxLineLength, int numThreads,
                        const CsvReadOptions& options);

#endif
