// The chunk layer of a threaded read: data split into chunks at line ends,
// each chunk scanned for both states a record cutter may be in at its start,
// and a serial fold that settles where each chunk's first record truly
// starts, on which physical line and as which row. Needs no R.
//
// Why it is exact: a chunk starts right after a line end (an LF, or a CR
// that no LF follows). There the cutter is either at the start of a record
// or inside a quoted field, nothing else, since a line end outside quotes
// ends a record. The scan follows the cutter's rules byte for byte from each
// of the two states (a quote opens a field only at a field's start, "" is
// one quote inside quotes, CR LF is one line end), and the fold starts from
// the data's first byte, where a record starts, so the state it picks for
// each chunk is the cutter's own. Line ends are counted the same way in
// either state. No start is guessed, so nothing is ever re-read.
#ifndef FERROLUND_CHUNKS_H
#define FERROLUND_CHUNKS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sources.h"

// Bytes that a chunk's scan may read past the data's end; the caller keeps
// them readable.
constexpr size_t kChunkScanPadding = 16;

enum class ChunkState : uint8_t { RecordStart = 0, InQuotes = 1 };

// The rules of the records, as the cutter is set for them.
struct RecordSyntax {
  char delimiter = ',';
  bool skipEmptyLines = true;  // an empty line is then no record (row)
  // A line that starts with it where a record would start is no record, its
  // quotes ignored up to its line end; '\0': none.
  char comment = '\0';
};

constexpr size_t kNoRecord = static_cast<size_t>(-1);

// Whether a record starting at data[at] opens a comment line.
inline bool StartsComment(const char* data, size_t at, const RecordSyntax& syntax) {
  return syntax.comment != '\0' && data[at] == syntax.comment;
}

// One chunk read from one state at its start.
struct ChunkScan {
  ChunkState endState = ChunkState::RecordStart;
  // Offsets of the first and the last record start in [begin, end), and the
  // line ends before each, counted from begin; kNoRecord when none starts.
  size_t firstRecord = kNoRecord;
  size_t lastRecord = kNoRecord;
  long long linesBeforeFirst = 0;
  long long linesBeforeLast = 0;
  long long rows = 0;      // records starting in [begin, end) that are rows
  bool lastIsRow = false;  // whether the record at lastRecord is one
};

struct ChunkSummary {
  size_t begin = 0;
  size_t end = 0;
  long long lines = 0;  // line ends in [begin, end), the same from either state
  ChunkScan from[2];    // indexed by the ChunkState at begin
};

// Whole records of the data, [begin, end), to be cut by one worker.
struct RecordRange {
  size_t begin;
  size_t end;
  long long firstLine;  // the physical line of begin
  long long firstRow;   // the row its first record becomes, from 0
  long long rows;
};

// What the fold settled for a piece of data that starts at a record.
struct Fold {
  std::vector<RecordRange> ranges;  // in order, back to back
  // Where the records not yet complete start (the data's size at its end),
  // on which line and as which row.
  size_t rest = 0;
  long long restLine = 0;
  long long restRow = 0;
};

// The chunk boundaries of data[0, size): 0, then a split point (a byte right
// after a line end) at or after every chunkBytes, as far as the last split
// point. A split point needs the byte after a CR, so the last byte of data
// that goes on is never one; at the data's end, size is the last boundary.
std::vector<size_t> SplitIntoChunks(const char* data, size_t size, size_t chunkBytes,
                                    bool atDataEnd);

// Scans data[begin, end) from both states; end is a split point or the
// data's end. data[end, end + kChunkScanPadding) must be readable.
ChunkSummary ScanChunk(const char* data, size_t begin, size_t end, const RecordSyntax& syntax);

// Folds the chunks of data[0, size) in order, the first starting at a record
// on line firstLine as row firstRow. At the data's end every record is
// complete; otherwise the record that reaches past the last chunk, and all
// after it, are left for later.
Fold FoldChunks(const std::vector<ChunkSummary>& chunks, size_t size, bool atDataEnd,
                long long firstLine, long long firstRow);

// Bytes from begin, where a record starts, to the start of the next record
// (or to end, when none starts before it).
size_t RecordExtent(const char* data, size_t begin, size_t end, const RecordSyntax& syntax);

// Keeps of the fold's ranges (of data, the first starting as row 0) only the
// records before row rowLimit: the range that holds that row ends where it
// starts, and the ranges after it are dropped. Returns whether the ranges
// kept reach the limit, so that no data after them is needed.
bool LimitRows(const char* data, const RecordSyntax& syntax, long long rowLimit, Fold* fold);

#endif
