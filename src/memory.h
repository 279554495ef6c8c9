// Large blocks of memory in transparent huge pages where the system offers
// them, so that filling one faults in one page per 2 MiB instead of 512.
// Needs no R.
#ifndef FERROLUND_MEMORY_H
#define FERROLUND_MEMORY_H

#include <cstddef>

// Storage for a column's values or a read's window: blocks of 2 MiB and more
// are aligned to and advised into huge pages.
void* AllocateValueBlock(size_t bytes);
void FreeValueBlock(void* block, size_t bytes);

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
  size_t m_size = 0;
  size_t m_used = 0;
};

// Advises the whole huge pages inside [data, data + bytes) into transparent
// huge pages. Only advice: failure is harmless, and the contents stay.
void AdviseHugePages(void* data, size_t bytes);

#endif
