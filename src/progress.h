// Long reads on R's thread: a one-line progress bar on R's error output, and
// a look for a user interrupt between blocks.
//
// What a caller may rely on: ProgressMeter needs no R and shows nothing for
// a read that is estimated to end within about two seconds, nor for a
// stream of unknown size; once shown, the bar is redrawn at most a few
// times a second and its line is ended when the read ends, by finish() or
// by the meter's destruction after an error. ReadMonitor throws Rcpp's
// interrupt exception, which the entry turns into R's interrupt once every
// C++ frame has been unwound, the file closed and every buffer freed.
#ifndef FERROLUND_PROGRESS_H
#define FERROLUND_PROGRESS_H

#include <functional>
#include <string>

#include "blocks.h"
#include "sources.h"

class ProgressMeter {
 public:
  using Clock = std::function<double()>;  // seconds, from any origin
  using Write = std::function<void(const std::string&)>;

  // Reads shorter than this are not worth a bar.
  static constexpr double kShowIfLongerThan = 2.0;
  // A read's speed is judged after this long, when it has settled.
  static constexpr double kJudgeAfter = 0.5;
  static constexpr double kRedrawEvery = 0.25;
  static constexpr int kBarWidth = 40;

  // showAfter replaces the two seconds (0 shows the bar from the start).
  ProgressMeter(unsigned long long totalBytes, Clock clock, Write write,
                double showIfLongerThan = kShowIfLongerThan);
  ~ProgressMeter();
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;

  void update(unsigned long long doneBytes);
  // The second stage of a read with string columns: made of total R strings.
  void updateStrings(size_t made, size_t total);
  // Draws the full bar and ends its line, if it was shown.
  void finish();

  bool shown() const { return m_shown; }

 private:
  void draw(unsigned long long doneBytes);
  // Whether to draw now, deciding once whether the read is long enough to show.
  bool due(double fraction);
  void drawBar(double fraction, const std::string& amount);

  unsigned long long m_total;
  Clock m_clock;
  Write m_write;
  double m_showIfLongerThan;
  double m_start;
  double m_lastDraw = 0;
  int m_lastPercent = -1;
  bool m_shown = false;
  bool m_finished = false;
  bool m_inStrings = false;
};

// Told of each block of a read: polls R for an interrupt and moves the
// progress bar, which counts the file's bytes (compressed ones for a
// compressed file).
class ReadMonitor : public BlockObserver {
 public:
  struct Options {
    bool progress = false;
    double showIfLongerThan = ProgressMeter::kShowIfLongerThan;
    // A test's stand-in for Ctrl-C: an interrupt is made pending at this
    // block (counted from 1), or at this slice of the strings made after
    // the parse; 0 never.
    long long interruptAtBlock = 0;
    long long interruptAtStringSlice = 0;
  };

  ReadMonitor(const ByteSource& source, const Options& options);

  void blockRead() override;
  // Polls and moves the bar while R's strings are made after the parse.
  void stringsMade(size_t made, size_t total);
  void finish();

 private:
  const ByteSource& m_source;
  long long m_blocks = 0;
  long long m_interruptAtBlock;
  long long m_slices = 0;
  long long m_interruptAtSlice;
  std::unique_ptr<ProgressMeter> m_meter;
};

#endif
