// Long reads on R's thread: a one-line progress bar on R's error output that
// names the phase of the read it measures, and a look for a user interrupt
// at every step of every phase.
//
// What a caller may rely on: ProgressMeter needs no R and shows nothing for
// a phase that is estimated to end within about two seconds, nor for one of
// unknown size (a stream's reading); once shown, the bar is redrawn at most
// a few times a second, at once when the phase changes, and its line is
// ended when the read ends, by finish() or by the meter's destruction after
// an error. ReadMonitor throws Rcpp's interrupt exception, which the entry
// turns into R's interrupt once every C++ frame has been unwound, the file
// closed, the workers joined and every buffer freed. Only R's thread may
// call a ReadMonitor: workers publish their progress for it to read.
#ifndef FERROLUND_PROGRESS_H
#define FERROLUND_PROGRESS_H

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "blocks.h"
#include "sources.h"

// The phases of a read: sampling the file (a call of its own), reading and
// parsing it, assembling the numbers into the result, and making R's
// strings, which come last.
enum class ReadPhase { Sampling, Reading, MakingStrings, Assembling };
constexpr size_t kReadPhases = 4;

class ProgressMeter {
 public:
  using Clock = std::function<double()>;  // seconds, from any origin
  using Write = std::function<void(const std::string&)>;

  // Phases shorter than this are not worth a bar.
  static constexpr double kShowIfLongerThan = 2.0;
  // A phase's speed is judged after this long, when it has settled.
  static constexpr double kJudgeAfter = 0.5;
  static constexpr double kRedrawEvery = 0.25;
  static constexpr int kBarWidth = 40;

  // showIfLongerThan replaces the two seconds (0 shows the bar from the start).
  ProgressMeter(Clock clock, Write write, double showIfLongerThan = kShowIfLongerThan);
  ~ProgressMeter();
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;

  // The phase has done fraction (0 to 1) of its work, whose whole is total
  // in the phase's unit: the file's bytes while sampling and reading, then
  // strings, then values. The first phase starts when the meter is made; a
  // later one starts when it is first named, and is judged from then on.
  void update(ReadPhase phase, double fraction, unsigned long long total);
  // Draws the last phase's full bar and ends its line, if it was shown.
  void finish();

  bool shown() const { return m_shown; }

 private:
  // Whether to draw now, deciding once whether the phase is long enough to show.
  bool due(double fraction);
  void draw(double fraction);

  Clock m_clock;
  Write m_write;
  double m_showIfLongerThan;
  double m_start;  // of the phase, while the bar is not shown
  double m_lastDraw = 0;
  ReadPhase m_phase = ReadPhase::Reading;
  bool m_named = false;  // whether a phase has been named yet
  unsigned long long m_total = 0;
  int m_lastPercent = -1;
  size_t m_lineLength = 0;  // of the line drawn last, its "\r" aside
  bool m_shown = false;
  bool m_finished = false;
};

// Polls R for an interrupt at each step of a read and moves the progress
// bar, when the read asks for one.
class ReadMonitor {
 public:
  struct Options {
    bool progress = false;
    double showIfLongerThan = ProgressMeter::kShowIfLongerThan;
    // A test's stand-in for Ctrl-C: an interrupt is made pending at this
    // poll of each phase (counted from 1), before the poll; 0 never.
    long long interruptAt[kReadPhases] = {};
  };

  explicit ReadMonitor(const Options& options);

  // Polls, then moves the bar: the phase has done fraction of total (see
  // ProgressMeter::update).
  void poll(ReadPhase phase, double fraction, unsigned long long total);
  // The same for a phase that reads source: its share of the file's bytes
  // (compressed ones for a compressed file).
  void poll(ReadPhase phase, const ByteSource& source);
  void finish();

 private:
  long long m_interruptAt[kReadPhases];
  long long m_polls[kReadPhases] = {};
  std::unique_ptr<ProgressMeter> m_meter;
};

// Polls the monitor at each block that a block buffer reads from source.
class BlockPoll : public BlockObserver {
 public:
  BlockPoll(ReadMonitor& monitor, const ByteSource& source, ReadPhase phase)
      : m_monitor(monitor), m_source(source), m_phase(phase) {}
  void blockRead() override { m_monitor.poll(m_phase, m_source); }

 private:
  ReadMonitor& m_monitor;
  const ByteSource& m_source;
  ReadPhase m_phase;
};

// A source that polls the monitor after each read: for passes that read
// bytes without a block buffer, as the sampler's do. It owns the source it
// reads, or borrows one that outlives it.
class PolledSource : public ByteSource {
 public:
  PolledSource(std::unique_ptr<ByteSource> source, ReadMonitor& monitor, ReadPhase phase);
  PolledSource(ByteSource& source, ReadMonitor& monitor, ReadPhase phase);

  size_t read(char* buffer, size_t size) override;
  unsigned long long fileBytesRead() const override { return m_source.fileBytesRead(); }
  unsigned long long fileBytes() const override { return m_source.fileBytes(); }
  unsigned long long knownDataBytes() const override { return m_source.knownDataBytes(); }
  unsigned long long recordedDataBytes() const override { return m_source.recordedDataBytes(); }
  Compression compression() const override { return m_source.compression(); }

 private:
  std::unique_ptr<ByteSource> m_owned;
  ByteSource& m_source;
  ReadMonitor& m_monitor;
  ReadPhase m_phase;
};

#endif
