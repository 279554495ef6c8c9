#include "progress.h"

#include <Rcpp.h>
// R_interrupts_pending, for the tests' stand-in for Ctrl-C: R declares it
// for graphics devices, which poll for interrupts as a long read does.
#include <R_ext/GraphicsEngine.h>

#include <chrono>
#include <cstdio>

ProgressMeter::ProgressMeter(unsigned long long totalBytes, Clock clock, Write write,
                             double showIfLongerThan)
    : m_total(totalBytes),
      m_clock(std::move(clock)),
      m_write(std::move(write)),
      m_showIfLongerThan(showIfLongerThan),
      m_start(m_clock()) {}

// After an error the bar's line is ended, so the message starts on its own.
ProgressMeter::~ProgressMeter() {
  if (m_shown && !m_finished) m_write("\n");
}

void ProgressMeter::update(unsigned long long doneBytes) {
  if (m_total == 0 || m_finished) return;
  const double now = m_clock();
  const double elapsed = now - m_start;
  if (!m_shown) {
    if (elapsed < std::min(kJudgeAfter, m_showIfLongerThan) || doneBytes == 0) return;
    const double estimate = elapsed * static_cast<double>(m_total) / static_cast<double>(doneBytes);
    if (estimate < m_showIfLongerThan) return;
    m_shown = true;
  } else if (now - m_lastDraw < kRedrawEvery) {
    return;
  }
  m_lastDraw = now;
  draw(doneBytes);
}

void ProgressMeter::finish() {
  if (m_finished) return;
  if (m_shown) {
    draw(m_total);
    m_write("\n");
  }
  m_finished = true;
}

namespace {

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

}  // namespace

void ProgressMeter::draw(unsigned long long doneBytes) {
  const double fraction =
      std::min(1.0, static_cast<double>(doneBytes) / static_cast<double>(m_total));
  const int percent = static_cast<int>(fraction * 100);
  if (percent == m_lastPercent) return;
  m_lastPercent = percent;
  const int filled = static_cast<int>(fraction * kBarWidth);
  char line[kBarWidth + 64];
  std::snprintf(line, sizeof line, "\r[%s%s] %3d%% of %s", std::string(filled, '=').c_str(),
                std::string(kBarWidth - filled, ' ').c_str(), percent, SizeText(m_total).c_str());
  m_write(line);
}

namespace {

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void WriteToRConsole(const std::string& text) { REprintf("%s", text.c_str()); }

}  // namespace

ReadMonitor::ReadMonitor(const ByteSource& source, const Options& options)
    : m_source(source), m_interruptAtBlock(options.interruptAtBlock) {
  if (options.progress)
    m_meter = std::make_unique<ProgressMeter>(source.fileBytes(), SteadySeconds, WriteToRConsole,
                                              options.showIfLongerThan);
}

void ReadMonitor::blockRead() {
  if (++m_blocks == m_interruptAtBlock) R_interrupts_pending = 1;
  // R_ToplevelExec inside: R's jump for the interrupt ends there, and the
  // exception unwinds the read.
  Rcpp::checkUserInterrupt();
  if (m_meter) m_meter->update(m_source.fileBytesRead());
}

void ReadMonitor::finish() {
  if (m_meter) m_meter->finish();
}
