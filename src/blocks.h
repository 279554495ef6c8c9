// The block reader: the data lines of a stream, handed out in place inside
// one buffer that is read a block at a time, with their commas and line feeds
// already turned into NULs, so that fields are cut where they end. Needs no R.
//
// What a caller may rely on: lines come in file order, each exactly once; a
// line's text is valid until the next call of next(); kScanPadding readable
// bytes follow every line's textEnd, so parsers may read whole words past a
// field's NUL; a line that crosses a block seam is handed out whole.
#ifndef FERROLUND_BLOCKS_H
#define FERROLUND_BLOCKS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "numbers.h"
#include "simd.h"
#include "sources.h"

// Bytes that the field cutter may read past a line's text; the block buffer
// keeps them allocated and zeroed behind its data.
constexpr size_t kScanPadding = 64;
static_assert(kScanPadding >= kTextPadding, "a field text's padding lies in the scan padding");

// One data line inside the block buffer, its commas and line feed already
// overwritten by NULs: text runs from begin to textEnd, the NUL that ends the
// last field (the line feed, or a NUL byte of the file, which cuts the line
// there, or the end of the data).
struct DataLine {
  char* begin;
  char* textEnd;
  bool endsAtLineFeed;  // textEnd is the line's line feed
};

// Told of every block as it arrives, before it is handed out: where a long
// read looks for an interrupt and reports progress. It may throw.
class BlockObserver {
 public:
  virtual ~BlockObserver() = default;
  virtual void blockRead() = 0;
};

// A stream read a block at a time into one buffer, each block marked in one
// pass as it arrives: delimiters and line feeds become NULs, the stops (line
// feeds; in a CSV-mode marking also carriage returns and double quotes) are
// noted in a bitmap, and the file's own NULs are listed. The sources below
// hand out what lies between m_begin and m_end; a refill keeps those bytes.
class BlockBuffer {
 public:
  // Bytes asked of the stream at a time; tests pass small sizes to put the
  // seams between blocks anywhere.
  static constexpr size_t kDefaultBlockSize = 1 << 20;

  // Bytes of the stream handed out so far.
  unsigned long long consumed() const { return m_consumed; }

  // Its failure() says what failed when a next() said ReadError.
  const ByteSource& source() const { return *m_source; }
  // Bytes of the data read into the buffer so far, handed out or not.
  unsigned long long dataBytesRead() const { return m_dataRead; }

  // The observer is told of each block from now on; the caller keeps it.
  void setObserver(BlockObserver* observer) { m_observer = observer; }

  // Reads the next block with at most first bytes, and each one after with
  // twice as many as the one before, up to the block size: a read that
  // stops after its first records then reads little more than those.
  void startSmall(size_t first) {
    m_growTo = m_blockSize;
    m_blockSize = std::min(first, m_blockSize);
  }

 protected:
  enum class Marking { Lines, Csv };

  // Reads the source, which the caller keeps.
  BlockBuffer(ByteSource& source, size_t blockSize, Marking marking, char delimiter)
      : m_source(&source), m_blockSize(blockSize), m_marking(marking), m_delimiter(delimiter) {}
  // Reads the stream from its position on, as it is.
  BlockBuffer(FILE* file, size_t blockSize, Marking marking, char delimiter)
      : m_ownSource(std::make_unique<FileSource>(file)),
        m_source(m_ownSource.get()),
        m_blockSize(blockSize),
        m_marking(marking),
        m_delimiter(delimiter) {}

  // Reads the next block behind the bytes from m_begin on, which may move
  // to the front; offsets kept relative to m_begin stay valid.
  void fill();
  // The first stop in [from, m_end).
  bool findStop(size_t from, size_t* stop) const;
  bool isStop(size_t at) const { return (m_stops[at / kChunk] >> (at % kChunk)) & 1; }
  // The first of the file's NUL bytes in [begin, end), else end; begin never
  // goes back between calls.
  size_t firstFileNul(size_t begin, size_t end);
  // Whether the NUL at at was one of the file's own (a rare question).
  bool isFileNul(size_t at) const {
    return std::binary_search(m_fileNuls.begin(), m_fileNuls.end(), at);
  }
  char* bytes() const { return m_buffer.get(); }

  unsigned long long m_consumed = 0;
  size_t m_begin = 0;  // start of what is still to be handed out
  size_t m_end = 0;    // end of the bytes read
  bool m_atEnd = false;
  bool m_readError = false;

 private:
  struct AlignedFree {
    void operator()(char* bytes) const;
  };
  // The stream is read into page-aligned memory, which the C library fills
  // several times faster than a plain heap block.
  static constexpr size_t kAlignment = 4096;
  static constexpr size_t kChunk = 64;  // bytes per word of the bitmap
  void grow(size_t needed, size_t kept);
  void mark(size_t from, size_t to);
  template <typename MarkSixteen>
  void markWith(size_t from, size_t to, MarkSixteen markSixteen);

  std::unique_ptr<ByteSource> m_ownSource;
  ByteSource* m_source;
  BlockObserver* m_observer = nullptr;
  unsigned long long m_dataRead = 0;
  size_t m_blockSize;
  size_t m_growTo = 0;  // the block size that startSmall() grows back to
  Marking m_marking;
  char m_delimiter;
  std::unique_ptr<char[], AlignedFree> m_buffer;
  std::vector<uint64_t> m_stops;   // bit i of word w: byte 64 w + i is a stop
  std::vector<size_t> m_fileNuls;  // offsets of the file's own NUL bytes, ascending
  size_t m_nextFileNul = 0;        // first entry of m_fileNuls not yet passed
  size_t m_capacity = 0;
};

// Hands out data lines in place, cut at every comma. Fields are cut where
// they already end, and the parsers may read whole words of a field long
// after the NULs were stored (a word read right after a byte store to it
// waits for the store to complete).
class DataLineSource : public BlockBuffer {
 public:
  enum class Status { Line, End, TooLong, ReadError };

  DataLineSource(FILE* file, int maxLineLength, size_t blockSize = kDefaultBlockSize)
      : BlockBuffer(file, blockSize, Marking::Lines, ','),
        m_limit(static_cast<size_t>(maxLineLength) - 1) {}

  // On Line, *line is valid until the next call, and kScanPadding readable
  // bytes follow its textEnd.
  Status next(DataLine* line);

 private:
  void handOut(DataLine* line, size_t end, bool atLineFeed);

  size_t m_limit;        // longest line that fits, line feed included
  size_t m_scanned = 0;  // bytes from m_begin known to hold no line feed
};

// Once per line, so inline in the driver's loop; a block's refill and
// marking are not.
inline DataLineSource::Status DataLineSource::next(DataLine* line) {
  for (;;) {
    const size_t pending = m_end - m_begin;
    size_t lineFeed;
    if (pending > m_scanned && findStop(m_begin + m_scanned, &lineFeed)) {
      const size_t length = lineFeed - m_begin + 1;
      if (length > m_limit) return Status::TooLong;
      handOut(line, lineFeed, /*atLineFeed=*/true);
      m_begin = lineFeed + 1;
      m_consumed += length;
      return Status::Line;
    }
    m_scanned = pending;
    if (pending > m_limit) return Status::TooLong;
    // Complete lines read before a failed read are still delivered.
    if (m_readError) return Status::ReadError;
    if (m_atEnd) {
      if (pending == 0) return Status::End;
      handOut(line, m_end, /*atLineFeed=*/false);
      m_begin = m_end;
      m_consumed += pending;
      return Status::Line;
    }
    fill();
  }
}

// The line from m_begin to end (a line feed or the end of the data).
inline void DataLineSource::handOut(DataLine* line, size_t end, bool atLineFeed) {
  const size_t cut = firstFileNul(m_begin, end);
  line->begin = bytes() + m_begin;
  line->textEnd = bytes() + cut;
  line->endsAtLineFeed = atLineFeed && cut == end;
  m_scanned = 0;
}

inline size_t BlockBuffer::firstFileNul(size_t begin, size_t end) {
  while (m_nextFileNul < m_fileNuls.size() && m_fileNuls[m_nextFileNul] < begin) ++m_nextFileNul;
  if (m_nextFileNul < m_fileNuls.size() && m_fileNuls[m_nextFileNul] < end)
    end = m_fileNuls[m_nextFileNul];
  return end;
}

inline bool BlockBuffer::findStop(size_t from, size_t* stop) const {
  size_t word = from / kChunk;
  uint64_t bits = m_stops[word] & (~uint64_t{0} << (from % kChunk));
  while (bits == 0) {
    if (++word * kChunk >= m_end) return false;
    bits = m_stops[word];
  }
  *stop = word * kChunk + __builtin_ctzll(bits);
  return *stop < m_end;
}

// The first NUL at or after p, the end of the field there. Looking 32 bytes
// ahead of each field takes one step for all but long fields, and so no
// branch that mispredicts: moving on in 64-byte blocks of the line did, at a
// third of the fields. Reads up to 31 bytes past that NUL, which
// DataLineSource provides.
FERROLUND_ALWAYS_INLINE char* FieldEnd(char* p) { return simd::FindNul(p); }

#endif
