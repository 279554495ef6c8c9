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
#include "errors.h"
#include "progress.h"
#include "selection.h"

Rcpp::List Ferrolund(std::string fileName, std::string columnSpec, int maxLineLength,
                     bool hasHeader, int numThreads);

// The module's read of a path that names no regular file (a pipe, a
// device), after a look at its first bytes: the name of the compression
// they announce, read no further ("gzip", ...), or the columns, read by
// the module's rules from the first byte on. Where no stream can replay
// the bytes looked at (CanReplayStreams()), it is the module's read itself.
Rcpp::RObject FerrolundStream(std::string fileName, std::string columnSpec, int maxLineLength,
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
  // Of the string columns and the names; the file's bytes are checked or
  // converted as they are cut.
  TextEncoding encoding = TextEncoding::Utf8;
  ReadMonitor::Options monitor;
  size_t blockSize = BlockBuffer::kDefaultBlockSize;  // tests make seams with small ones
  ReadChoices choices;
  bool dataFrame = false;  // the result a data frame, its rows the records read
  TimeZone timeZone;       // of the date-times written without a zone
  // Of a threaded read; 0: sized to the file and its columns. Tests make
  // edges anywhere with small ones.
  size_t chunkBytes = 0;
  bool lazyStrings = false;  // string columns made by R's first use (lazy_strings.h)
};

// The CSV-mode read (read_columns() with quote = "\""): the same checks,
// columns and result, with records cut by CsvRecordSource from the file's
// data (decompressed if it is compressed) or options.choices.text, missing
// values from missing, and a header that may quote. columnSpec is never
// empty here; a spec that keeps no column still counts the records. The
// kept columns come in col_select's order.
Rcpp::List FerrolundCsv(std::string fileName, std::string columnSpec, bool hasHeader,
                        const MissingValues& missing, int maxLineLength, int numThreads,
                        const CsvReadOptions& options);

// The CSV-mode message of a failed allocation: what it was for, how large.
[[noreturn]] void ThrowOutOfMemory(const AllocationFailure& failure);

#endif
