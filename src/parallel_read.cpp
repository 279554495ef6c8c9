#include "parallel_read.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "memory.h"
#include "workers.h"

namespace {

// The longest range, in chunks, that the polling thread parses itself.
constexpr size_t kLongestRangeChunks = 4;

// A window of the data, with the padding that a chunk's scan reads past it,
// in huge pages: the R thread's reads into a window that faulted in its
// pages one by one took longer than the workers' parse of the one before.
class Window {
 public:
  Window() = default;
  ~Window() { release(); }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  char* data() { return m_bytes; }
  size_t size() const { return m_size; }
  bool atEnd() const { return m_atEnd; }
  bool failed() const { return m_failed; }

  void assign(const char* bytes, size_t size) {
    reserve(size);
    if (size > 0) std::memcpy(m_bytes, bytes, size);
    m_size = size;
    pad();
    m_touched = std::max(m_touched, m_size);
  }

  // Reads input, piece by piece, until the window holds target bytes or
  // the data ends; *dataRead counts the bytes read.
  void fill(ByteSource& input, size_t target, size_t piece, const std::function<void()>& poll,
            unsigned long long* dataRead) {
    while (m_size < target && !m_atEnd && !m_failed) {
      const size_t ask = std::min(piece, target - m_size);
      reserve(m_size + ask);
      const size_t got = input.read(m_bytes + m_size, ask);
      m_size += got;
      *dataRead += got;
      // A source returns less than asked only at the end of its data or on a failure.
      if (!input.failure().empty())
        m_failed = true;
      else if (got < ask)
        m_atEnd = true;
      pad();
      m_touched = std::max(m_touched, m_size);
      poll();
    }
  }

  // For a source that reads ahead: plans the pieces, of piece bytes, that
  // bring the window to target bytes; returns how many of them, the first
  // ones, readPiece() may read on any thread, 0 for a source that does not
  // read ahead (fill() reads it). The others fall where the window's pages
  // are not in yet, which readOwnPieces() reads on this thread: faulting
  // them in on every thread at once took longer than on one beside the parse.
  size_t planPieces(const ByteSource& input, size_t target, size_t piece) {
    m_pieces.clear();
    m_pooled = 0;
    if (!input.readsAhead() || m_atEnd || m_failed) return 0;
    reserve(target);
    for (size_t at = m_size; at < target; at += piece) {
      m_pieces.push_back({at, std::min(piece, target - at), 0});
      if (at + m_pieces.back().ask <= m_touched) m_pooled = m_pieces.size();
    }
    return m_pooled;
  }

  void readPiece(const ByteSource& input, size_t i) {
    Piece& piece = m_pieces[i];
    piece.got = input.readAhead(m_bytes + piece.at, piece.ask, piece.at - m_size);
  }

  // The planned pieces that are not the pool's, polling after each as
  // fill() does, up to the end of the data or a failure.
  void readOwnPieces(const ByteSource& input, const std::function<void()>& poll) {
    for (size_t i = m_pooled; i < m_pieces.size(); ++i) {
      readPiece(input, i);
      poll();
      if (m_pieces[i].got < static_cast<long long>(m_pieces[i].ask)) break;
    }
  }

  // Once every piece is read: the window ends where the data or the first
  // failure does, as fill() would have found it, and the source hands out
  // what the pieces took; *dataRead counts it. Polls once a pool's piece
  // taken, as fill() polls once a read, so that the reads are counted alike.
  void takePieces(ByteSource& input, const std::function<void()>& poll,
                  unsigned long long* dataRead) {
    size_t taken = 0, polls = 0;
    for (const Piece& piece : m_pieces) {
      if (polls < m_pooled) ++polls;
      if (piece.got < 0) {
        m_failed = true;
        break;
      }
      taken += static_cast<size_t>(piece.got);
      if (static_cast<size_t>(piece.got) < piece.ask) {
        m_atEnd = true;
        break;
      }
    }
    m_pieces.clear();
    input.skip(taken);
    if (!input.failure().empty()) m_failed = true;
    m_size += taken;
    *dataRead += taken;
    pad();
    m_touched = std::max(m_touched, m_size);
    for (size_t i = 0; i < polls; ++i) poll();
  }

  // Gives the storage back, once nothing will read into the window again.
  void release() {
    if (m_bytes != nullptr) FreeValueBlock(m_bytes, m_capacity);
    m_bytes = nullptr;
    m_capacity = 0;
    m_size = 0;
    m_touched = 0;
  }

  // Room for size bytes without moving them.
  void reserve(size_t size) {
    if (size + kChunkScanPadding <= m_capacity) return;
    const size_t capacity = std::max(size + kChunkScanPadding, m_capacity * 2);
    char* grown = static_cast<char*>(AllocateValueBlock(capacity));
    if (m_size > 0) std::memcpy(grown, m_bytes, m_size);
    if (m_bytes != nullptr) FreeValueBlock(m_bytes, m_capacity);
    m_bytes = grown;
    m_capacity = capacity;
    m_touched = m_size;
  }

 private:
  void pad() { std::memset(m_bytes + m_size, 0, kChunkScanPadding); }

  struct Piece {
    size_t at;  // in the window
    size_t ask;
    long long got;  // -1: a failure
  };

  char* m_bytes = nullptr;
  size_t m_capacity = 0;
  size_t m_size = 0;
  bool m_atEnd = false;
  bool m_failed = false;
  size_t m_touched = 0;  // bytes of the block written at least once: their pages are in
  std::vector<Piece> m_pieces;
  size_t m_pooled = 0;  // the first pieces, which any thread may read
};

}  // namespace

ParallelOutcome ReadInParallel(ByteSource& input, std::string head, const ParallelReadPlan& plan,
                               RangeParser& parser, WorkerPool& pool,
                               const std::function<void()>& poll) {
  const size_t chunkBytes = std::max<size_t>(plan.chunkBytes, 1);
  // The first window holds one chunk per thread, so that the workers start
  // soon; the windows grow to plan.chunksPerThread chunks per thread.
  const size_t chunksPerThread = std::max<size_t>(plan.chunksPerThread, 1);
  const size_t fullWindow = chunkBytes * chunksPerThread * static_cast<size_t>(plan.threads);
  size_t windowBytes = chunkBytes * static_cast<size_t>(plan.threads);
  // Everything the tasks touch outlives the drain, which ends them first
  // when an interrupt unwinds this frame.
  Window windows[2];
  std::vector<size_t> bounds;
  std::vector<ChunkSummary> chunks;
  Fold fold;
  std::vector<RangeFailure> failures;
  std::vector<long long> rowsParsed;
  ParallelProgress ownProgress;
  ParallelProgress& progress = plan.progress != nullptr ? *plan.progress : ownProgress;
  DrainOnExit drain(pool);

  // Both windows get the room of a full one, and a chunk for the records
  // carried over, at once: grown by doubling, each was copied and faulted
  // in anew several times a read, which kept the workers waiting for it.
  for (Window& window : windows) window.reserve(fullWindow + chunkBytes);
  int current = 0;
  windows[0].assign(head.data(), head.size());
  progress.dataRead += head.size();
  head = std::string();
  const size_t piece = std::max<size_t>(plan.readBytes, 1);
  // Reads into a window while no range is parsed: the pieces on the pool.
  const auto fillAlone = [&](Window& window, size_t target) {
    if (!input.readsAhead()) return window.fill(input, target, piece, poll, &progress.dataRead);
    const size_t pieces = window.planPieces(input, target, piece);
    pool.start(pieces, [&](size_t i) { window.readPiece(input, i); });
    window.readOwnPieces(input, poll);
    pool.wait(poll, plan.pollSeconds, WorkerPool::RunsAny);
    window.takePieces(input, poll, &progress.dataRead);
  };
  fillAlone(windows[0], windowBytes);
  long long line = plan.firstLine;
  long long row = 0;
  size_t batches = 0;
  for (;;) {
    Window& window = windows[current];
    if (window.failed()) return ParallelOutcome::NeedsSerialRead;
    bounds = SplitIntoChunks(window.data(), window.size(), chunkBytes, window.atEnd());
    chunks.assign(bounds.empty() ? 0 : bounds.size() - 1, ChunkSummary());
    pool.start(chunks.size(), [&](size_t i) {
      chunks[i] = ScanChunk(window.data(), bounds[i], bounds[i + 1], plan.syntax);
    });
    pool.wait(poll, plan.pollSeconds, WorkerPool::RunsAny, plan.ownWork);
    fold = FoldChunks(chunks, window.size(), window.atEnd(), line, row);
    const bool limitReached =
        plan.rowLimit >= 0 && LimitRows(window.data(), plan.syntax, plan.rowLimit, &fold);
    const bool lastWindow = window.atEnd() || limitReached;
    // A record that does not end within the line limit is an error, which
    // the serial read names exactly as its buffer finds it. A comment line
    // has no limit: the next window, which starts with it, looks again.
    const bool restIsComment =
        fold.rest < window.size() && StartsComment(window.data(), fold.rest, plan.syntax);
    if (!lastWindow && !restIsComment && window.size() - fold.rest > plan.maxRecordBytes)
      return ParallelOutcome::NeedsSerialRead;
    // Not one record settled yet: the window grows until one is.
    if (!lastWindow && fold.ranges.empty() && fold.rest == 0) {
      fillAlone(window, window.size() + windowBytes);
      continue;
    }

    parser.addBatches(fold.ranges.size());
    const size_t firstBatch = batches;
    batches += fold.ranges.size();
    failures.assign(fold.ranges.size(), RangeFailure());
    rowsParsed.assign(fold.ranges.size(), 0);
    // Meanwhile the next window: the records not yet complete, then more
    // data, read in pieces beside the ranges where the source reads ahead.
    // The pieces come after the ranges: short tasks even out the batch's
    // end, and their copies run beside parses rather than all at once.
    Window& next = windows[1 - current];
    // While the last window's ranges parse, the columns' storage is at its
    // largest: the window that would have held the next data goes back first.
    if (lastWindow) next.release();
    size_t pieces = 0;
    if (!lastWindow) {
      next.assign(window.data() + fold.rest, window.size() - fold.rest);
      pieces = next.planPieces(input, next.size() + windowBytes, piece);
    }
    const size_t ranges = fold.ranges.size();
    pool.start(ranges + pieces, [&](size_t i) {
      if (i >= ranges) return next.readPiece(input, i - ranges);
      const RecordRange& range = fold.ranges[i];
      MemorySource bytes(window.data() + range.begin, range.end - range.begin);
      rowsParsed[i] =
          parser.parse(bytes, range.firstLine, range.rows, firstBatch + i, &failures[i]);
      progress.dataParsed.fetch_add(range.end - range.begin, std::memory_order_relaxed);
    });
    if (!lastWindow && !input.readsAhead())
      next.fill(input, next.size() + windowBytes, piece, poll, &progress.dataRead);
    else if (!lastWindow)
      next.readOwnPieces(input, poll);
    // This thread parses ranges too once the next window is read, but none
    // so long that it would keep the poll waiting.
    pool.wait(
        poll, plan.pollSeconds,
        [&](size_t i) {
          return i >= ranges ||
                 fold.ranges[i].end - fold.ranges[i].begin <= kLongestRangeChunks * chunkBytes;
        },
        plan.ownWork);
    if (!lastWindow && input.readsAhead()) next.takePieces(input, poll, &progress.dataRead);

    for (size_t i = 0; i < fold.ranges.size(); ++i) {
      const RecordRange& range = fold.ranges[i];
      if (rowsParsed[i] < 0) {
        const RangeFailure& failure = failures[i];
        const size_t record = range.begin + failure.recordOffset;
        if (failure.cutRefused &&
            RecordExtent(window.data(), record, range.end, plan.syntax) > plan.maxRecordBytes)
          return ParallelOutcome::NeedsSerialRead;
        std::rethrow_exception(failure.error);
      }
      if (rowsParsed[i] != range.rows)
        throw std::logic_error("Internal error: a range's records differ from its chunks' count");
    }
    if (lastWindow) return ParallelOutcome::Done;
    parser.batchesSettled(batches);
    windowBytes = std::min(windowBytes * 2, fullWindow);
    line = fold.restLine;
    row = fold.restRow;
    current = 1 - current;
  }
}
