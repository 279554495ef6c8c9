#include "memory.h"

// Mapped blocks and huge-page advice exist only on some systems; elsewhere
// storage comes from operator new.
#if defined(__has_include)
#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif
#if __has_include(<sys/mman.h>) && __has_include(<unistd.h>)
#include <unistd.h>
#define FERROLUND_MAPPED_BLOCKS 1
#endif
#endif

#include <cstdint>
#include <new>

#include "errors.h"

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

size_t HugePageMultiple(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

#ifdef FERROLUND_MAPPED_BLOCKS
// An arena is filled whole, and at once: its pages are faulted in with the
// mapping, which costs a fraction of faulting them in one by one. A block of
// huge pages is not: its mapping has a huge page of slack, unmapped again,
// and it faults in a huge page at a time.
#ifdef MAP_POPULATE
constexpr int kMapFlags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE;
#else
constexpr int kMapFlags = MAP_PRIVATE | MAP_ANONYMOUS;
#endif

size_t PageMultiple(size_t bytes) {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

// The mapping of an arena's block: whole pages, or whole huge pages for a
// large one, which starts on one.
size_t MappedBytes(size_t bytes) {
  return bytes < kHugePage ? PageMultiple(bytes) : HugePageMultiple(bytes);
}

void* MapBlock(size_t bytes) {
  const size_t mapped = MappedBytes(bytes);
  // Mapped one huge page longer, and the ends around the aligned part unmapped.
  const size_t slack = bytes < kHugePage ? 0 : kHugePage;
  void* start = mmap(nullptr, mapped + slack, PROT_READ | PROT_WRITE,
                     slack == 0 ? kMapFlags : MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (start == MAP_FAILED) throw AllocationFailure("a column's values", bytes);
  if (slack == 0) return start;
  const uintptr_t first = reinterpret_cast<uintptr_t>(start);
  const uintptr_t aligned = HugePageMultiple(first);
  if (aligned > first) munmap(start, aligned - first);
  if (slack > aligned - first)
    munmap(reinterpret_cast<void*>(aligned + mapped), slack - (aligned - first));
  AdviseHugePages(reinterpret_cast<void*>(aligned), bytes / 10 * 9);
  return reinterpret_cast<void*>(aligned);
}
#endif

}  // namespace

void AdviseHugePages(void* data, size_t bytes) {
#ifdef MADV_HUGEPAGE
  const uintptr_t first = HugePageMultiple(reinterpret_cast<uintptr_t>(data));
  const uintptr_t last = (reinterpret_cast<uintptr_t>(data) + bytes) / kHugePage * kHugePage;
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

void* AllocateValueBlock(size_t bytes) {
  static constexpr char kPurpose[] = "a column's values";
  if (bytes < kHugePage) return AllocateFor(kPurpose, bytes);
  void* block = AllocateFor(kPurpose, HugePageMultiple(bytes), kHugePage);
  // A huge page is faulted in whole, so the one a column ends in costs up to
  // 2 MiB it never fills, a lot beside a column of a few MB. A block is
  // reserved a little larger than the column is expected to grow, so its
  // last tenth stays in small pages.
  AdviseHugePages(block, bytes / 10 * 9);
  return block;
}

void FreeValueBlock(void* block, size_t bytes) {
  if (bytes < kHugePage)
    ::operator delete(block);
  else
    ::operator delete (block, std::align_val_t{kHugePage});
}

// An arena's block is mapped from the system where it can be, so that
// freeing it gives its pages back at once. From the C library, the blocks
// that the workers of a threaded read keep until the end would stay in the
// workers' heaps once freed, which the R thread's allocations never reuse:
// a read then held about twice its result.
void ValueArena::allocate(size_t bytes) {
  release();
  if (bytes == 0) return;
  bytes = PieceBytes(bytes);
#ifdef FERROLUND_MAPPED_BLOCKS
  m_block = static_cast<char*>(MapBlock(bytes));
#else
  m_block = static_cast<char*>(AllocateValueBlock(bytes));
#endif
  m_size = bytes;
}

void ValueArena::release() {
  if (m_block == nullptr) return;
#ifdef FERROLUND_MAPPED_BLOCKS
  munmap(m_block, MappedBytes(m_size));
#else
  FreeValueBlock(m_block, m_size);
#endif
  m_block = nullptr;
  m_size = 0;
  m_used = 0;
}

void* ValueArena::take(size_t bytes) {
  const size_t piece = PieceBytes(bytes);
  if (piece > m_size - m_used) return nullptr;
  void* taken = m_block + m_used;
  m_used += piece;
  return taken;
}
