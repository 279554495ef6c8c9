#include "chunks.h"

#include <algorithm>
#include <cstring>

#include "simd.h"

namespace {

// Bit k set when byte k of the 16 at p is a quote, a CR or an LF: the only
// bytes at which a record cutter's state can change.
inline uint32_t StopBits(const char* p) {
  const simd::Bytes bytes = simd::Load(p);
  return simd::Bits(simd::Either(simd::Equal(bytes, '"'),
                                 simd::Either(simd::Equal(bytes, '\r'), simd::Equal(bytes, '\n'))));
}

// Whether the record starting at data[at] becomes a row.
inline bool IsRow(const char* data, size_t at, const RecordSyntax& syntax) {
  return !syntax.skipEmptyLines || (data[at] != '\n' && data[at] != '\r');
}

// Walks data[begin, end) from the given state as the cutter reads it, stop
// by stop. onRecordStart(at, lines) is told of each record start before end
// (begin itself too when a record starts there) with the line ends passed
// so far; it returns false to end the walk early. A comment line is no
// record: the cutter skips it, quotes and all, to its line end. Returns the
// state at end and adds the line ends passed to *lines.
template <typename OnRecordStart>
ChunkState Walk(const char* data, size_t begin, size_t end, ChunkState start,
                const RecordSyntax& syntax, long long* lines, OnRecordStart onRecordStart) {
  const char delimiter = syntax.delimiter;
  bool inQuotes = start == ChunkState::InQuotes;
  bool inComment = false;
  size_t recordStart = kNoRecord;
  if (!inQuotes && begin < end) {
    recordStart = begin;
    inComment = StartsComment(data, begin, syntax);
    if (!inComment && !onRecordStart(begin, *lines)) return start;
  }
  size_t next = begin;  // the first byte not yet read
  for (size_t block = begin; block < end; block += 16) {
    uint32_t bits = StopBits(data + block);
    if (next > block) bits = next - block >= 16 ? 0 : bits & (~uint32_t{0} << (next - block));
    if (end - block < 16) bits &= (uint32_t{1} << (end - block)) - 1;
    for (; bits != 0; bits &= bits - 1) {
      const size_t at = block + static_cast<size_t>(__builtin_ctz(bits));
      if (at < next) continue;
      if (data[at] == '"') {
        next = at + 1;
        if (inComment) continue;
        if (inQuotes) {
          if (next < end && data[next] == '"')
            ++next;  // "" inside quotes is one quote
          else
            inQuotes = false;
        } else if (at == recordStart || data[at - 1] == delimiter) {
          inQuotes = true;
        }
        continue;
      }
      next = at + 1;
      if (data[at] == '\r' && next < end && data[next] == '\n') ++next;
      ++*lines;
      if (inQuotes) continue;
      recordStart = next;
      inComment = next < end && StartsComment(data, next, syntax);
      if (next < end && !inComment && !onRecordStart(next, *lines)) return ChunkState::RecordStart;
    }
  }
  return inQuotes ? ChunkState::InQuotes : ChunkState::RecordStart;
}

ChunkScan ScanFrom(const char* data, size_t begin, size_t end, ChunkState start,
                   const RecordSyntax& syntax, long long* lines) {
  ChunkScan scan;
  scan.endState =
      Walk(data, begin, end, start, syntax, lines, [&](size_t at, long long linesBefore) {
        const bool row = IsRow(data, at, syntax);
        if (scan.firstRecord == kNoRecord) {
          scan.firstRecord = at;
          scan.linesBeforeFirst = linesBefore;
        }
        scan.lastRecord = at;
        scan.linesBeforeLast = linesBefore;
        scan.lastIsRow = row;
        scan.rows += row;
        return true;
      });
  return scan;
}

// The scan from inside quotes, given the one from a record start. Where the
// two walks meet at a record start they go on alike, and they meet soon in
// most data: a quote that one walk takes as closing a field, the other
// takes as opening one or as text. So this walk goes only as far as its
// first record start, and where the other walk starts a record there too,
// takes the rest from it.
ChunkScan ScanFromInQuotes(const char* data, size_t begin, size_t end, const RecordSyntax& syntax,
                           const ChunkScan& fromRecordStart) {
  ChunkScan scan;
  long long lines = 0;  // the other walk's count, so not kept
  scan.endState = Walk(data, begin, end, ChunkState::InQuotes, syntax, &lines,
                       [&](size_t at, long long linesBefore) {
                         scan.firstRecord = at;
                         scan.linesBeforeFirst = linesBefore;
                         return false;
                       });
  if (scan.firstRecord == kNoRecord) return scan;  // inside quotes to the end
  // The rows of the other walk from the record start at firstRecord on, if
  // it starts one there.
  long long rowsBefore = 0;
  bool meets = false;
  Walk(data, begin, end, ChunkState::RecordStart, syntax, &lines, [&](size_t at, long long) {
    if (at >= scan.firstRecord) {
      meets = at == scan.firstRecord;
      return false;
    }
    rowsBefore += IsRow(data, at, syntax);
    return true;
  });
  if (!meets) {
    long long allLines = 0;
    return ScanFrom(data, begin, end, ChunkState::InQuotes, syntax, &allLines);
  }
  scan.endState = fromRecordStart.endState;
  scan.lastRecord = fromRecordStart.lastRecord;
  scan.linesBeforeLast = fromRecordStart.linesBeforeLast;
  scan.lastIsRow = fromRecordStart.lastIsRow;
  scan.rows = fromRecordStart.rows - rowsBefore;
  return scan;
}

// The first split point after a line end found at or after from, or
// kNoRecord when the data up to size holds none that is settled.
size_t NextSplitPoint(const char* data, size_t from, size_t size, bool atDataEnd) {
  for (size_t at = from; at < size; ++at) {
    if (data[at] == '\n') return at + 1;
    if (data[at] != '\r') continue;
    if (at + 1 < size) return data[at + 1] == '\n' ? at + 2 : at + 1;
    return atDataEnd ? size : kNoRecord;
  }
  return kNoRecord;
}

// The last split point in data[0, size) that the bytes read settle.
size_t LastSplitPoint(const char* data, size_t size) {
  for (size_t at = size; at-- > 0;) {
    if (data[at] == '\n' || (data[at] == '\r' && at + 1 < size)) return at + 1;
  }
  return kNoRecord;
}

}  // namespace

std::vector<size_t> SplitIntoChunks(const char* data, size_t size, size_t chunkBytes,
                                    bool atDataEnd) {
  std::vector<size_t> bounds{0};
  const size_t last = atDataEnd ? size : LastSplitPoint(data, size);
  if (last == kNoRecord || last == 0) {
    if (!atDataEnd || size == 0) bounds.clear();
    return bounds;
  }
  for (size_t target = std::max<size_t>(chunkBytes, 1); target < last;) {
    const size_t split = NextSplitPoint(data, target, last, /*atDataEnd=*/true);
    if (split == kNoRecord || split >= last) break;
    bounds.push_back(split);
    target = split + std::max<size_t>(chunkBytes, 1);
  }
  bounds.push_back(last);
  return bounds;
}

ChunkSummary ScanChunk(const char* data, size_t begin, size_t end, const RecordSyntax& syntax) {
  ChunkSummary summary;
  summary.begin = begin;
  summary.end = end;
  summary.from[0] = ScanFrom(data, begin, end, ChunkState::RecordStart, syntax, &summary.lines);
  // Inside quotes that no quote ends, the whole chunk stays inside them: a
  // quote-free chunk, nearly every one of most files, costs one search.
  if (std::memchr(data + begin, '"', end - begin) == nullptr) {
    summary.from[1].endState = ChunkState::InQuotes;
    return summary;
  }
  summary.from[1] = ScanFromInQuotes(data, begin, end, syntax, summary.from[0]);
  return summary;
}

Fold FoldChunks(const std::vector<ChunkSummary>& chunks, size_t size, bool atDataEnd,
                long long firstLine, long long firstRow) {
  Fold fold;
  ChunkState state = ChunkState::RecordStart;
  long long line = firstLine;
  long long row = firstRow;
  size_t lastStart = kNoRecord;
  long long lastStartLine = firstLine;
  bool lastIsRow = false;
  for (const ChunkSummary& chunk : chunks) {
    const ChunkScan& scan = chunk.from[static_cast<int>(state)];
    if (scan.firstRecord != kNoRecord) {
      if (!fold.ranges.empty()) fold.ranges.back().end = scan.firstRecord;
      fold.ranges.push_back({scan.firstRecord, chunk.end, line + scan.linesBeforeFirst, row, 0});
      lastStart = scan.lastRecord;
      lastStartLine = line + scan.linesBeforeLast;
      lastIsRow = scan.lastIsRow;
    }
    if (scan.rows > 0) fold.ranges.back().rows += scan.rows;
    row += scan.rows;
    line += chunk.lines;
    state = scan.endState;
  }
  const size_t covered = chunks.empty() ? 0 : chunks.back().end;
  if (atDataEnd || state == ChunkState::RecordStart || lastStart == kNoRecord) {
    if (!fold.ranges.empty()) fold.ranges.back().end = covered;
    fold.rest = atDataEnd ? size : covered;
    fold.restLine = line;
    fold.restRow = row;
    return fold;
  }
  // The record at lastStart reaches past the chunks: it waits for more data.
  RecordRange& last = fold.ranges.back();
  last.end = lastStart;
  if (lastIsRow) {
    --last.rows;
    --row;
  }
  if (last.begin == last.end) fold.ranges.pop_back();
  fold.rest = lastStart;
  fold.restLine = lastStartLine;
  fold.restRow = row;
  return fold;
}

size_t RecordExtent(const char* data, size_t begin, size_t end, const RecordSyntax& syntax) {
  size_t next = end;
  long long lines = 0;
  Walk(data, begin, end, ChunkState::RecordStart, syntax, &lines, [&](size_t at, long long) {
    if (at == begin) return true;
    next = at;
    return false;
  });
  return next - begin;
}

bool LimitRows(const char* data, const RecordSyntax& syntax, long long rowLimit, Fold* fold) {
  std::vector<RecordRange>& ranges = fold->ranges;
  for (size_t i = 0; i < ranges.size(); ++i) {
    RecordRange& range = ranges[i];
    if (range.firstRow + range.rows < rowLimit) continue;
    if (range.firstRow + range.rows > rowLimit) {
      // The range ends where row rowLimit starts: right after a line end.
      const long long wanted = rowLimit - range.firstRow;
      long long rows = 0;
      long long lines = 0;
      Walk(data, range.begin, range.end, ChunkState::RecordStart, syntax, &lines,
           [&](size_t at, long long) {
             if (!IsRow(data, at, syntax) || rows++ < wanted) return true;
             range.end = at;
             return false;
           });
      range.rows = wanted;
    }
    ranges.resize(range.rows > 0 ? i + 1 : i);
    return true;
  }
  return fold->restRow >= rowLimit;
}
