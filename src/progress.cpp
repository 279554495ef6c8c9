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

bool ProgressMeter::due(double fraction) {
  if (m_total == 0 || m_finished) return false;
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

// The count of strings the second stage makes, in the unit that shows it.
std::string StringCountText(size_t count) {
  char text[32];
  const double n = static_cast<double>(count);
  if (count < 1000)
    std::snprintf(text, sizeof text, "%.0f strings", n);
  else if (count < 999500)
    std::snprintf(text, sizeof text, "%.0f k strings", n / 1e3);
  else
    std::snprintf(text, sizeof text, "%.1f M strings", n / 1e6);
  return text;
}

}  // namespace

void ProgressMeter::update(unsigned long long doneBytes) {
  if (m_total == 0) return;
  if (due(static_cast<double>(doneBytes) / static_cast<double>(m_total))) draw(doneBytes);
}

// The parse has read every byte by now: the bar starts again for the strings,
// and a read that the strings make long shows it from here on.
void ProgressMeter::updateStrings(size_t made, size_t total) {
  if (total == 0) return;
  const double fraction = static_cast<double>(made) / static_cast<double>(total);
  // A bar already shown starts its second stage at once.
  bool draw = m_shown && !m_inStrings && !m_finished;
  if (!m_inStrings) {
    m_inStrings = true;
    m_lastPercent = -1;
    m_start = m_clock();
  }
  if (draw) m_lastDraw = m_clock();
  if (draw || due(fraction)) drawBar(fraction, StringCountText(total));
}

void ProgressMeter::finish() {
  if (m_finished) return;
  if (m_shown) {
    // The last frame is the whole file's, after the strings' bar too.
    m_lastPercent = -1;
    draw(m_total);
    m_write("\n");
  }
  m_finished = true;
}

void ProgressMeter::draw(unsigned long long doneBytes) {
  drawBar(std::min(1.0, static_cast<double>(doneBytes) / static_cast<double>(m_total)),
          SizeText(m_total));
}

// amount: what the whole bar stands for, such as "42 MB".
void ProgressMeter::drawBar(double fraction, const std::string& amount) {
  fraction = std::min(1.0, fraction);
  const int percent = static_cast<int>(fraction * 100);
  if (percent == m_lastPercent) return;
  m_lastPercent = percent;
  const int filled = static_cast<int>(fraction * kBarWidth);
  char line[kBarWidth + 96];
  std::snprintf(line, sizeof line, "\r[%s%s] %3d%% of %s", std::string(filled, '=').c_str(),
                std::string(kBarWidth - filled, ' ').c_str(), percent, amount.c_str());
  m_write(line);
}

namespace {

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void WriteToRConsole(const std::string& text) { REprintf("%s", text.c_str()); }

}  // namespace

ReadMonitor::ReadMonitor(const ByteSource& source, const Options& options)
    : m_source(source),
      m_interruptAtBlock(options.interruptAtBlock),
      m_interruptAtSlice(options.interruptAtStringSlice) {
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

void ReadMonitor::stringsMade(size_t made, size_t total) {
  if (++m_slices == m_interruptAtSlice) R_interrupts_pending = 1;
  Rcpp::checkUserInterrupt();
  if (m_meter) m_meter->updateStrings(made, total);
}

void ReadMonitor::finish() {
  if (m_meter) m_meter->finish();
}
