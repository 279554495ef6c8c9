// The threaded CSV-mode read of the data after its first record: the data
// is read a window at a time, the workers scan its chunks, the R thread
// folds them, and the workers cut and parse the records of each range into
// storage of their own while the next window is read: by the R thread, or,
// from a source that reads ahead (a regular file), in pieces that the
// workers read beside the ranges. Needs no R: the caller's poll and parser
// do what needs R.
//
// What a caller may rely on: ranges reach the parser in file order, as
// batches numbered from 0 with no gaps, each holding whole records that a
// cutter set as for the serial read cuts exactly as that read would; only
// the first failure in file order counts, and nothing after it is read. A
// read whose outcome could depend on how the serial read's buffer happened
// to be filled (a record longer than the line limit, a failing source) is
// not settled here: NeedsSerialRead asks for the serial read instead, which
// then gives the one answer.
#ifndef FERROLUND_PARALLEL_READ_H
#define FERROLUND_PARALLEL_READ_H

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <string>

#include "chunks.h"
#include "sources.h"
#include "workers.h"

// How one range's cut ended early.
struct RangeFailure {
  std::exception_ptr error;
  // The cutter refused a record (rather than a field its value), the record
  // starting at this offset in the range.
  bool cutRefused = false;
  size_t recordOffset = 0;
};

// The reader's side of the threaded read.
class RangeParser {
 public:
  virtual ~RangeParser() = default;
  // On the calling thread, while no range is parsed: room for count more
  // batches after those made so far.
  virtual void addBatches(size_t count) = 0;
  // On a worker: cuts the records of bytes, the first on firstLine, into
  // batch, where rows records are expected (unless one fails); returns the
  // rows stored, or -1 with *failure set. Never throws.
  virtual long long parse(ByteSource& bytes, long long firstLine, long long rows, size_t batch,
                          RangeFailure* failure) = 0;
  // On the calling thread: batches 0 to count - 1 are parsed, none of them
  // failed, and no range before them can fail any more.
  virtual void batchesSettled(size_t /*count*/) {}
};

// How far a threaded read has come, for a bar drawn on the calling thread.
struct ParallelProgress {
  // The data taken from the source, the head included: written by the calling thread only.
  unsigned long long dataRead = 0;
  // The data of the ranges whose parse has ended: added to by the workers.
  std::atomic<unsigned long long> dataParsed{0};
  // The share of the data read so far that is parsed.
  double parsedShare() const {
    return dataRead == 0 ? 0.0
                         : static_cast<double>(dataParsed.load(std::memory_order_relaxed)) /
                               static_cast<double>(dataRead);
  }
};

struct ParallelReadPlan {
  int threads = 2;  // the pool's workers and this thread, which sizes the windows
  RecordSyntax syntax;
  size_t maxRecordBytes = static_cast<size_t>(-1);
  size_t chunkBytes = size_t{1} << 19;  // tests make edges anywhere with small ones
  // A full window's chunks per thread: enough that a slow chunk does not keep
  // the others waiting at the window's end, few enough to keep the window small.
  size_t chunksPerThread = 4;
  // Bytes asked of the source at a time, with a poll after each: the serial
  // read's block size, so that its blocks and these are counted alike.
  size_t readBytes = size_t{1} << 20;
  long long firstLine = 1;  // of the first byte handed over
  // Rows to read at most, from the first byte handed over; -1: all. The
  // records after that row are not cut, so no error of theirs is raised.
  long long rowLimit = -1;
  double pollSeconds = kPollSeconds;
  ParallelProgress* progress = nullptr;  // told how far the read has come, if given
  // A slice of the caller's own work, which this thread runs while the
  // workers scan and parse, before it takes any of their tasks itself;
  // returns false when none waits. May throw, as poll may.
  std::function<bool()> ownWork;
};

enum class ParallelOutcome { Done, NeedsSerialRead };

// Reads head (bytes already taken from input, starting at a record), then
// the rest of input, on the pool's workers and this thread. poll runs on
// this thread between reads and tasks and while the workers run; it may
// throw, and no task runs any more when the exception leaves. Rethrows the first failure in
// file order.
ParallelOutcome ReadInParallel(ByteSource& input, std::string head, const ParallelReadPlan& plan,
                               RangeParser& parser, WorkerPool& pool,
                               const std::function<void()>& poll);

#endif
