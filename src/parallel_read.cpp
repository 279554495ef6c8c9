#include "parallel_read.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "memory.h"
#include "workers.h"

namespace {

// Chunks per thread in a window: enough that a slow chunk does not keep the
// others waiting at the window's end, few enough to keep the window small.
constexpr size_t kChunksPerThread = 4;

// A window of the data, with the padding that a chunk's scan reads past it,
// in huge pages: the R thread's reads into a window that faulted in its
// pages one by one took longer than the workers' parse of the one before.
class Window {
 public:
  Window() = default;
  ~Window() {
    if (m_bytes != nullptr) FreeValueBlock(m_bytes, m_capacity);
  }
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
      poll();
    }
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
  }

 private:
  void pad() { std::memset(m_bytes + m_size, 0, kChunkScanPadding); }

  char* m_bytes = nullptr;
  size_t m_capacity = 0;
  size_t m_size = 0;
  bool m_atEnd = false;
  bool m_failed = false;
};

}  // namespace

ParallelOutcome ReadInParallel(ByteSource& input, std::string head, const ParallelReadPlan& plan,
                               RangeParser& parser, WorkerPool& pool,
                               const std::function<void()>& poll) {
  const size_t chunkBytes = std::max<size_t>(plan.chunkBytes, 1);
  // The first window holds one chunk per thread, so that the workers start
  // soon; the windows grow to kChunksPerThread chunks per thread.
  const size_t fullWindow = chunkBytes * kChunksPerThread * static_cast<size_t>(plan.threads);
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
  windows[0].fill(input, windowBytes, piece, poll, &progress.dataRead);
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
      window.fill(input, window.size() + windowBytes, piece, poll, &progress.dataRead);
      continue;
    }

    parser.addBatches(fold.ranges.size());
    const size_t firstBatch = batches;
    batches += fold.ranges.size();
    failures.assign(fold.ranges.size(), RangeFailure());
    rowsParsed.assign(fold.ranges.size(), 0);
    pool.start(fold.ranges.size(), [&](size_t i) {
      const RecordRange& range = fold.ranges[i];
      MemorySource bytes(window.data() + range.begin, range.end - range.begin);
      rowsParsed[i] =
          parser.parse(bytes, range.firstLine, range.rows, firstBatch + i, &failures[i]);
      progress.dataParsed.fetch_add(range.end - range.begin, std::memory_order_relaxed);
    });
    // Meanwhile the next window: the records not yet complete, then more data.
    Window& next = windows[1 - current];
    if (!lastWindow) {
      next.assign(window.data() + fold.rest, window.size() - fold.rest);
      next.fill(input, next.size() + windowBytes, piece, poll, &progress.dataRead);
    }
    // This thread parses ranges too once the next window is read, but none
    // so long that it would keep the poll waiting.
    pool.wait(
        poll, plan.pollSeconds,
        [&](size_t i) {
          return fold.ranges[i].end - fold.ranges[i].begin <= kChunksPerThread * chunkBytes;
        },
        plan.ownWork);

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
