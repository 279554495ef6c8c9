// The threaded read's records, cut by the record cutter into one batch per
// range, against the same cutter reading the whole text serially: shared by
// the unit tests and the chunk fuzz target. Needs no R.
#ifndef FERROLUND_PARALLEL_REFERENCE_H
#define FERROLUND_PARALLEL_REFERENCE_H

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "csv_reference.h"
#include "parallel_read.h"

namespace parallel_reference {

using csv_reference::FieldsOf;
using csv_reference::Outcome;

// How a reading of records ended.
struct Reading {
  Outcome outcome;           // the records before the first failure, and a malformed one's problem
  bool refused = false;      // a record was too long or malformed
  bool tooLong = false;      // the first refusal was for the line limit
  bool askedSerial = false;  // the threaded read asked for the serial one
  size_t refusedAt = 0;      // bytes the cutter had handed out before the refusal
};

struct CutterSettings {
  bool skipEmpty = true;
  size_t limit = static_cast<size_t>(-1);
  size_t blockSize = BlockBuffer::kDefaultBlockSize;
  char comment = '\0';
  long long rowLimit = -1;  // records to read at most; -1: all
  // How the threaded read gets the text: with readAhead() as from a
  // regular file, or with read() alone; failing at this offset, if any.
  bool readsAhead = false;
  size_t failAt = static_cast<size_t>(-1);
};

// The text as a source that reads ahead or not, and fails at failAt if that
// lies within it.
class TestSource : public ByteSource {
 public:
  TestSource(const std::string& text, bool readsAhead, size_t failAt)
      : m_text(text), m_readsAhead(readsAhead), m_failAt(std::min(failAt, text.size())) {}

  size_t read(char* buffer, size_t size) override {
    if (!m_failure.empty()) return 0;
    const size_t got = std::min(size, m_failAt - m_next);
    m_text.copy(buffer, got, m_next);
    m_next += got;
    if (got < size && m_failAt < m_text.size()) m_failure = "the test source fails";
    return got;
  }
  bool readsAhead() const override { return m_readsAhead; }
  long long readAhead(char* buffer, size_t size, unsigned long long offset) const override {
    const size_t at = m_next + static_cast<size_t>(offset);
    const size_t got = at >= m_text.size() ? 0 : std::min(size, m_text.size() - at);
    if (m_failAt < m_text.size() && at + size > m_failAt) return -1;
    if (got > 0) m_text.copy(buffer, got, at);
    return static_cast<long long>(got);
  }
  void skip(size_t size) override { m_next += size; }
  unsigned long long fileBytesRead() const override { return m_next; }
  unsigned long long fileBytes() const override { return m_text.size(); }
  Compression compression() const override { return Compression::None; }

 private:
  const std::string& m_text;
  bool m_readsAhead;
  size_t m_failAt;
  size_t m_next = 0;
};

// Cuts the records of source, the first on firstLine, until the first refusal
// or the rowLimit-th record.
inline Reading CutAll(ByteSource& source, long long firstLine, const CutterSettings& settings,
                      long long rowLimit = -1) {
  Reading reading;
  CsvRecordSource cutter(source, ',', firstLine, settings.blockSize);
  cutter.setSkipEmptyLines(settings.skipEmpty);
  cutter.setMaxRecordBytes(settings.limit);
  if (settings.comment != '\0') cutter.setComment(settings.comment);
  CsvRecord record;
  for (;;) {
    if (rowLimit >= 0 && static_cast<long long>(reading.outcome.records.size()) >= rowLimit)
      return reading;
    const CsvRecordSource::Status status = cutter.next(&record);
    if (status == CsvRecordSource::Status::End) return reading;
    if (status == CsvRecordSource::Status::Record) {
      reading.outcome.records.push_back({record.line, FieldsOf(record)});
      continue;
    }
    reading.refused = true;
    reading.refusedAt = static_cast<size_t>(cutter.consumed());
    reading.tooLong = status == CsvRecordSource::Status::TooLong;
    reading.outcome.malformed = status == CsvRecordSource::Status::Malformed;
    if (reading.outcome.malformed) reading.outcome.problem = cutter.problem();
    return reading;
  }
}

class RecordCollector : public RangeParser {
 public:
  explicit RecordCollector(const CutterSettings& settings) : m_settings(settings) {}

  void addBatches(size_t count) override { m_batches.resize(m_batches.size() + count); }

  long long parse(ByteSource& bytes, long long firstLine, long long, size_t batch,
                  RangeFailure* failure) override {
    Reading& reading = m_batches[batch];
    reading = CutAll(bytes, firstLine, m_settings);
    if (!reading.refused) return static_cast<long long>(reading.outcome.records.size());
    failure->error = std::make_exception_ptr(std::runtime_error("refused"));
    failure->cutRefused = true;
    failure->recordOffset = reading.refusedAt;
    return -1;
  }

  // The batches' records in order, up to the first refusal.
  Reading joined() const {
    Reading all;
    for (const Reading& batch : m_batches) {
      all.outcome.records.insert(all.outcome.records.end(), batch.outcome.records.begin(),
                                 batch.outcome.records.end());
      if (!batch.refused) continue;
      all.refused = true;
      all.tooLong = batch.tooLong;
      all.outcome.malformed = batch.outcome.malformed;
      all.outcome.problem = batch.outcome.problem;
      return all;
    }
    return all;
  }

 private:
  CutterSettings m_settings;
  std::vector<Reading> m_batches;
};

// The records as the threaded read hands them out, with tiny chunks.
inline Reading ReadThreaded(const std::string& text, int threads, size_t chunkBytes,
                            const CutterSettings& settings) {
  TestSource input(text, settings.readsAhead, settings.failAt);
  ParallelReadPlan plan;
  plan.threads = threads;
  plan.readBytes = settings.blockSize;
  plan.syntax = {',', settings.skipEmpty, settings.comment};
  plan.rowLimit = settings.rowLimit;
  plan.maxRecordBytes = settings.limit;
  plan.chunkBytes = chunkBytes;
  RecordCollector collector(settings);
  Reading reading;
  try {
    WorkerPool pool(threads);
    if (ReadInParallel(input, std::string(), plan, collector, pool, [] {}) ==
        ParallelOutcome::NeedsSerialRead)
      reading.askedSerial = true;
  } catch (const std::runtime_error&) {
  }
  if (reading.askedSerial) return reading;
  return collector.joined();
}

inline Reading ReadSerially(const std::string& text, const CutterSettings& settings) {
  MemorySource input(text.data(), text.size());
  return CutAll(input, 1, settings, settings.rowLimit);
}

// Empty when the threaded reading gives what the serial one gives (or asks
// for the serial read where that one is refused); else what differs.
inline std::string Difference(const Reading& threaded, const Reading& serial) {
  if (threaded.askedSerial)
    return serial.refused ? "" : "asked for the serial read of a text it reads whole";
  if (threaded.outcome.records.size() != serial.outcome.records.size())
    return "a different number of records";
  for (size_t r = 0; r < serial.outcome.records.size(); ++r) {
    if (threaded.outcome.records[r].line != serial.outcome.records[r].line)
      return "record " + std::to_string(r) + " on another line";
    if (!(threaded.outcome.records[r].fields == serial.outcome.records[r].fields))
      return "record " + std::to_string(r) + " has other fields";
  }
  if (threaded.refused != serial.refused || threaded.tooLong != serial.tooLong ||
      threaded.outcome.malformed != serial.outcome.malformed)
    return "another way of ending";
  const CsvProblem& a = threaded.outcome.problem;
  const CsvProblem& b = serial.outcome.problem;
  if (serial.outcome.malformed && (a.kind != b.kind || a.line != b.line || a.column != b.column))
    return "a problem named elsewhere";
  return "";
}

}  // namespace parallel_reference

#endif
