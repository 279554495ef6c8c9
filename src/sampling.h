// Settles one type letter per column from records sampled through the file,
// with the value rules of the full read: each column is the first letter of
// kColumnLetters (columns.h) that takes every sampled value.
//
// What a caller may rely on: the sample is read with the cutter of the mode
// asked for (the block reader's lines, or CSV-mode records), so a record
// means what the full read will make of it; nothing in the file raises an
// error here, only a column that col_select or col_types names and the file
// lacks. A record that the full read refuses ends the sample where the
// quote state is known (the head of the file, or a pass through it), so the
// read then raises its own error there.
#ifndef FERROLUND_SAMPLING_H
#define FERROLUND_SAMPLING_H

#include <Rcpp.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "encoding.h"
#include "progress.h"
#include "selection.h"
#include "sources.h"

struct SampleOptions {
  bool hasHeader = true;
  bool csv = false;             // CSV-mode records; otherwise the plain module's lines
  std::vector<std::string> na;  // missing-value texts, CSV mode only
  int sampleLines = 1000;       // about how many records to sample
  int maxLineLength = 1048576;  // as the full read: a record of more bytes is refused
  char delimiter = ',';         // CSV mode only: the plain lines are cut at commas
  bool decimalComma = false;    // CSV mode only: real numbers are written 1,5
  bool integer64 = false;       // CSV mode only: 'I' may be settled (bit64 is installed)
  std::string member;           // the zip member to read; empty for the only one
  int threads = 1;              // CSV mode only: of a compressed file's decoders
  // Rows and columns: records beyond maxRecords are never sampled, columns
  // left out or pinned are never examined (CSV mode: all; the plain mode:
  // the pinned letters only).
  ReadChoices choices;
  // CSV mode only: the string columns' encoding, whose invalid texts the
  // sample finds before a long read does.
  TextEncoding encoding = TextEncoding::Native;
  // CSV mode only: polled, and its bar moved, at each read of the file's
  // bytes; none when null. FerrolundSample ends its bar.
  ReadMonitor* monitor = nullptr;
};

// A column, and one of its sampled values that tells something about it.
struct ColumnNote {
  int column;  // from 1
  std::string name;
  std::string value;
  char letter;  // the letter the note is about
};

struct SampleResult {
  std::string colTypes;  // one letter of kColumnLetters per column, or its pinned letter or '.'
  long long sampledLines = 0;  // records whose values settled the letters
  int blocksDropped = 0;       // blocks at byte offsets whose records did not cut cleanly
  bool sequential = false;     // the head quotes a line end: blocks taken in one pass
  long long quotedLines = 0;   // sampled records holding a " or ' byte
  // Records read with more or fewer fields than the first record, those that
  // ended the sample or dropped a block included.
  long long wideLines = 0;
  long long narrowLines = 0;
  // Columns that held values of another letter until a sampled value made
  // them string columns: that value, and the last letter it ruled out.
  std::vector<ColumnNote> widened;
  // CSV mode: date-time columns settled as strings since they mix values
  // with and without a zone, with the first value that made the mix.
  std::vector<ColumnNote> zonesMixed;
  // CSV mode: columns of only missing values in the sample, settled as strings.
  std::vector<ColumnNote> allMissing;
  // Without decimalComma and with a delimiter other than a comma: string
  // columns whose every sampled value that is not missing reads as a number
  // with a decimal comma, with the first one that holds a comma.
  std::vector<ColumnNote> decimalComma;
  // The first sampled text that is not valid in the encoding: its line
  // counted from the data offset where its block's cutter started (1 there).
  struct Position {
    unsigned long long origin;
    long long line;
    int column;  // from 1
  };
  std::optional<Position> invalidText;
};

// Samples the stream, which must be at the file's start and may be seeked.
// Empty when no first record fixes the columns (an empty file, a first
// record that cannot be cut, a stream that cannot be rewound).
std::optional<SampleResult> SampleColumnTypes(FILE* file, const SampleOptions& options);

// Opens a new source of the same data at its start each time it is called.
using SourceOpener = std::function<std::unique_ptr<ByteSource>()>;

// Samples CSV-mode records of data that can only be read forward, such as
// a compressed file's. source is at the data's start; reopen gives one
// fresh source more: when the data's size is not known, a pass that learns
// it and keeps the bytes of blocks spread through it (those that a file
// that seeks would give when the size the file records proves right, else
// ones near them), otherwise a source that reaches the blocks at offsets.
// A failure of a source ends the sample.
std::optional<SampleResult> SampleColumnTypes(std::unique_ptr<ByteSource> source,
                                              const SourceOpener& reopen,
                                              const SampleOptions& options);

// Opens the file and samples it: the result as R's list, or R's NULL when
// the file cannot be opened (in CSV mode, when OpenSource refuses it) or
// has no first record, so that the full read raises its own error; FALSE,
// without opening it, for a pipe or a device. A sampled text that is not
// valid in the encoding is the read's error, raised here with its line. Only CSV mode reads
// compressed files; the plain mode reads every file as it is.
Rcpp::RObject FerrolundSample(const std::string& fileName, const SampleOptions& options);

#endif
