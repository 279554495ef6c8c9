#include "blocks.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "errors.h"

void BlockBuffer::AlignedFree::operator()(char* bytes) const {
  ::operator delete (bytes, std::align_val_t{kAlignment});
}

// Moves what is still to be handed out to the front, by whole chunks so that
// its stop bits move by whole words, and reads the next block behind it.
void BlockBuffer::fill() {
  const size_t shift = m_begin / kChunk * kChunk;
  if (shift > 0) {
    if (m_end > m_begin) {
      std::memmove(m_buffer.get(), m_buffer.get() + shift, m_end - shift);
      std::memmove(m_stops.data(), m_stops.data() + shift / kChunk,
                   (m_end - shift + kChunk - 1) / kChunk * sizeof(uint64_t));
    }
    size_t stillAhead = 0;
    for (size_t i = m_nextFileNul; i < m_fileNuls.size(); ++i)
      if (m_fileNuls[i] >= m_begin) m_fileNuls[stillAhead++] = m_fileNuls[i] - shift;
    m_fileNuls.resize(stillAhead);
    m_nextFileNul = 0;
    m_begin -= shift;
    m_end -= shift;
  }
  // Room for a block, the cutter's padding and the last chunk's whole width.
  grow(m_end + m_blockSize + kScanPadding + kChunk, m_end);
  const size_t room = m_capacity - m_end - kScanPadding - kChunk;
  const size_t read = m_source->read(m_buffer.get() + m_end, room);
  std::memset(m_buffer.get() + m_end + read, 0, kScanPadding + kChunk);
  mark(m_end, m_end + read);
  m_end += read;
  m_dataRead += read;
  // A source returns less than asked only at the end of its data or on a failure.
  if (!m_source->failure().empty())
    m_readError = true;
  else if (read < room)
    m_atEnd = true;
  if (m_blockSize < m_growTo) m_blockSize = std::min(2 * m_blockSize, m_growTo);
  if (m_observer != nullptr) m_observer->blockRead();
}

void BlockBuffer::grow(size_t needed, size_t kept) {
  if (needed <= m_capacity) return;
  size_t capacity = m_capacity == 0 ? needed : m_capacity;
  while (capacity < needed) capacity *= 2;
  capacity = (capacity + kAlignment - 1) / kAlignment * kAlignment;
  std::unique_ptr<char[], AlignedFree> grown(
      static_cast<char*>(AllocateFor("the read buffer", capacity, kAlignment)));
  if (kept > 0) std::memcpy(grown.get(), m_buffer.get(), kept);
  m_buffer = std::move(grown);
  m_capacity = capacity;
  m_stops.resize(capacity / kChunk);
}

// Marks the bytes [from, to): delimiters and line feeds become NULs, stops
// get their bits, and the file's own NULs are listed. Whole chunks are
// rewritten; bytes before from are marked already and keep their bits.
void BlockBuffer::mark(size_t from, size_t to) {
  const char delimiter = m_delimiter;
  if (m_marking == Marking::Csv)
    markWith(from, to, [delimiter](char* p) { return simd::MarkCutsWith<true>(p, delimiter); });
  else
    markWith(from, to, [delimiter](char* p) { return simd::MarkCutsWith<false>(p, delimiter); });
}

template <typename MarkSixteen>
void BlockBuffer::markWith(size_t from, size_t to, MarkSixteen markSixteen) {
  for (size_t chunk = from / kChunk; chunk * kChunk < to; ++chunk) {
    char* bytes = m_buffer.get() + chunk * kChunk;
    uint64_t stops = 0;
    uint64_t nuls = 0;
    for (size_t i = 0; i < kChunk; i += 16) {
      const simd::Cuts cuts = markSixteen(bytes + i);
      stops |= uint64_t{cuts.stops} << i;
      nuls |= uint64_t{cuts.nuls} << i;
    }
    // Only bits of [from, to) are new; earlier bits keep their value.
    const size_t first = chunk * kChunk;
    uint64_t fresh = ~uint64_t{0};
    if (from > first) fresh &= ~uint64_t{0} << (from - first);
    if (to < first + kChunk) fresh &= ~(~uint64_t{0} << (to - first));
    m_stops[chunk] = (m_stops[chunk] & ~fresh) | (stops & fresh);
    for (nuls &= fresh; nuls != 0; nuls &= nuls - 1)
      m_fileNuls.push_back(first + __builtin_ctzll(nuls));
  }
}
