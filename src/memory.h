// Large blocks of memory in transparent huge pages where the system offers
// them, so that filling one faults in one page per 2 MiB instead of 512.
// Needs no R.
#ifndef FERROLUND_MEMORY_H
#define FERROLUND_MEMORY_H

#include <cstddef>
#include <mutex>
#include <vector>

// Storage for a column's values or a read's window: blocks of 2 MiB and more
// are aligned to and advised into huge pages.
void* AllocateValueBlock(size_t bytes);
void FreeValueBlock(void* block, size_t bytes);

// Blocks let go of, kept for later requests: at most boundBytes and
// mostBlocks of them. Safe to use from several threads at once; the caller
// allocates and frees the blocks themselves.
class BlockCache {
 public:
  struct Block {
    void* data = nullptr;
    size_t bytes = 0;
  };

  BlockCache(size_t boundBytes, size_t mostBlocks) : m_bound(boundBytes), m_mostBlocks(mostBlocks) {
    m_blocks.reserve(mostBlocks);  // keep() runs in destructors: it must not allocate
  }
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;

  // The smallest block kept of at least bytes, taken out of the cache;
  // {nullptr, 0} when none is that large.
  Block take(size_t bytes);
  // Whether block is kept: not when keeping it would pass a bound, and then
  // the caller frees it.
  bool keep(Block block);
  size_t bytes() const;

 private:
  const size_t m_bound;
  const size_t m_mostBlocks;
  mutable std::mutex m_mutex;
  std::vector<Block> m_blocks;
  size_t m_bytes = 0;
};

// One block that the number storage of many columns is carved from, in
// turn, and freed as one: the columns of a threaded read's range, whose
// sizes are known before they are filled, cost one allocation, and their
// memory goes back to the system at once when the range is delivered.
class ValueArena {
 public:
  ValueArena() = default;
  ~ValueArena() { release(); }
  ValueArena(const ValueArena&) = delete;
  ValueArena& operator=(const ValueArena&) = delete;

  // What a carved piece of bytes takes of the block, its alignment included.
  static size_t PieceBytes(size_t bytes) {
    return (bytes + kAlignment - 1) / kAlignment * kAlignment;
  }
  // A block of bytes to carve from, in place of the one before (if any).
  void allocate(size_t bytes);
  // Frees the block: the storage carved from it must have been let go first.
  void release();
  // The next bytes of the block, or nullptr when they do not fit.
  void* take(size_t bytes);
  bool holds(const void* piece) const {
    const char* at = static_cast<const char*>(piece);
    return at >= m_block && at < m_block + m_size;
  }

 private:
  static constexpr size_t kAlignment = 16;
  char* m_block = nullptr;
  size_t m_size = 0;    // that pieces are carved from
  size_t m_mapped = 0;  // of the block as allocated, m_size or more
  size_t m_used = 0;
};

// Advises the whole huge pages inside [data, data + bytes) into transparent
// huge pages. Only advice: failure is harmless, and the contents stay.
void AdviseHugePages(void* data, size_t bytes);

#endif
