#include "progress.h"

#include <Rcpp.h>
// R_interrupts_pending, for the tests' stand-in for Ctrl-C: R declares it
// for graphics devices, which poll for interrupts as a long read does.
#include <R_ext/GraphicsEngine.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

// Each phase's word before the bar, padded to the longest so that the bar
// keeps its place when the phase changes.
constexpr const char* kPhaseWords[kReadPhases] = {"Sampling", "Reading", "Making strings",
                                                  "Assembling"};
constexpr int kPhaseWordWidth = 14;

// The file's size in the unit that shows it: a compressed file of a few
// hundred kB can take long enough for a bar, and "0 MB" says nothing.
std::string SizeText(unsigned long long bytes) {
  char text[32];
  if (bytes < 1000)
    std::snprintf(text, sizeof text, "%llu bytes", bytes);
  else if (bytes < 999500)  // what rounds to 1000 kB is 1 MB
    std::snprintf(text, sizeof text, "%.0f kB", static_cast<double>(bytes) / 1e3);
  else
    std::snprintf(text, sizeof text, "%.0f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

// A count of strings or values, in the unit that shows it.
std::string CountText(unsigned long long count, const char* unit) {
  char text[48];
  const double n = static_cast<double>(count);
  if (count < 1000)
    std::snprintf(text, sizeof text, "%.0f %s", n, unit);
  else if (count < 999500)
    std::snprintf(text, sizeof text, "%.0f k %s", n / 1e3, unit);
  else
    std::snprintf(text, sizeof text, "%.1f M %s", n / 1e6, unit);
  return text;
}

// What the whole bar of the phase stands for, such as "42 MB".
std::string AmountText(ReadPhase phase, unsigned long long total) {
  switch (phase) {
    case ReadPhase::MakingStrings:
      return CountText(total, "strings");
    case ReadPhase::Assembling:
      return CountText(total, "values");
    default:
      return SizeText(total);
  }
}

}  // namespace

ProgressMeter::ProgressMeter(Clock clock, Write write, double showIfLongerThan)
    : m_clock(std::move(clock)),
      m_write(std::move(write)),
      m_showIfLongerThan(showIfLongerThan),
      m_start(m_clock()) {}

// After an error the bar's line is ended, so the message starts on its own.
ProgressMeter::~ProgressMeter() {
  if (m_shown && !m_finished) m_write("\n");
}

bool ProgressMeter::due(double fraction) {
  const double now = m_clock();
  const double elapsed = now - m_start;
  if (!m_shown) {
    if (elapsed < std::min(kJudgeAfter, m_showIfLongerThan) || fraction <= 0) return false;
    if (elapsed / fraction < m_showIfLongerThan) return false;
    m_shown = true;
  } else if (now - m_lastDraw < kRedrawEvery) {
    return false;
  }
  m_lastDraw = now;
  return true;
}

void ProgressMeter::update(ReadPhase phase, double fraction, unsigned long long total) {
  if (m_finished) return;
  if (!m_named || phase != m_phase) {
    // A bar already shown shows the new phase at once; one not shown yet
    // judges the new phase by its own speed.
    const bool first = !m_named;
    m_named = true;
    m_phase = phase;
    m_total = total;
    m_lastPercent = -1;
    if (m_shown && total > 0) {
      m_lastDraw = m_clock();
      draw(fraction);
      return;
    }
    if (!first) m_start = m_clock();
  }
  m_total = total;
  if (total > 0 && due(fraction)) draw(fraction);
}

void ProgressMeter::finish() {
  if (m_finished) return;
  if (m_shown) {
    m_lastPercent = -1;
    draw(1.0);
    m_write("\n");
  }
  m_finished = true;
}

void ProgressMeter::draw(double fraction) {
  fraction = std::max(0.0, std::min(1.0, fraction));
  const int percent = static_cast<int>(fraction * 100);
  if (percent == m_lastPercent) return;
  m_lastPercent = percent;
  const int filled = static_cast<int>(fraction * kBarWidth);
  char text[kBarWidth + 128];
  std::snprintf(text, sizeof text, "%-*s [%s%s] %3d%% of %s", kPhaseWordWidth,
                kPhaseWords[static_cast<size_t>(m_phase)], std::string(filled, '=').c_str(),
                std::string(kBarWidth - filled, ' ').c_str(), percent,
                AmountText(m_phase, m_total).c_str());
  std::string line(text);
  // Spaces over what a longer line before it left on the screen.
  const size_t length = line.size();
  if (length < m_lineLength) line.append(m_lineLength - length, ' ');
  m_lineLength = length;
  m_write("\r" + line);
}

namespace {

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void WriteToRConsole(const std::string& text) { REprintf("%s", text.c_str()); }

}  // namespace

ReadMonitor::ReadMonitor(const Options& options) {
  std::copy(std::begin(options.interruptAt), std::end(options.interruptAt), m_interruptAt);
  if (options.progress)
    m_meter =
        std::make_unique<ProgressMeter>(SteadySeconds, WriteToRConsole, options.showIfLongerThan);
}

void ReadMonitor::poll(ReadPhase phase, double fraction, unsigned long long total) {
  const size_t p = static_cast<size_t>(phase);
  if (++m_polls[p] == m_interruptAt[p]) R_interrupts_pending = 1;
  // R_ToplevelExec inside: R's jump for the interrupt ends there, and the
  // exception unwinds the read.
  Rcpp::checkUserInterrupt();
  if (m_meter) m_meter->update(phase, fraction, total);
}

void ReadMonitor::poll(ReadPhase phase, const ByteSource& source) {
  const unsigned long long total = source.fileBytes();
  poll(phase,
       total == 0 ? 0.0 : static_cast<double>(source.fileBytesRead()) / static_cast<double>(total),
       total);
}

void ReadMonitor::finish() {
  if (m_meter) m_meter->finish();
}

PolledSource::PolledSource(std::unique_ptr<ByteSource> source, ReadMonitor& monitor,
                           ReadPhase phase)
    : m_owned(std::move(source)), m_source(*m_owned), m_monitor(monitor), m_phase(phase) {}

PolledSource::PolledSource(ByteSource& source, ReadMonitor& monitor, ReadPhase phase)
    : m_source(source), m_monitor(monitor), m_phase(phase) {}

size_t PolledSource::read(char* buffer, size_t size) {
  const size_t got = m_source.read(buffer, size);
  m_failure = m_source.failure();
  m_monitor.poll(m_phase, m_source);
  return got;
}
