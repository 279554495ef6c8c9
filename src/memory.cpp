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

// A block let go of keeps its mapping, its pages given back at once, for
// a later request of its size or less: a threaded read maps a block per
// range, and mapping them anew took a read of 200 MB of integers on 8
// threads from 0.165 to 0.198 s when it followed another (the system's lock
// on the mappings, not the pages, was the cost: they are faulted in anew).
// Kept mappings hold no pages, but address space and, where the system
// counts it strictly (no overcommit, a limit on address space), their
// commit charge: the bounds keep both small. Only where pages are given
// back at once.
#if defined(__linux__) && defined(MADV_DONTNEED)
#define FERROLUND_KEPT_MAPPINGS 1
// Unmapped when the library is unloaded, so that reloading it keeps none.
struct KeptMappingCache {
  BlockCache blocks{sizeof(void*) >= 8 ? size_t{512} << 20 : size_t{64} << 20,
                    /*mostBlocks=*/4096};
  ~KeptMappingCache() {
    for (BlockCache::Block kept = blocks.take(0); kept.data != nullptr; kept = blocks.take(0))
      munmap(kept.data, kept.bytes);
  }
};

BlockCache& KeptMappings() {
  static KeptMappingCache cache;
  return cache.blocks;
}
#endif

// A mapping of at least bytes, *mapped its size.
void* MapPages(size_t bytes, size_t* mapped) {
  *mapped = MappedBytes(bytes);
#ifdef FERROLUND_KEPT_MAPPINGS
  const BlockCache::Block kept = KeptMappings().take(*mapped);
  if (kept.data != nullptr) {
    char* block = static_cast<char*>(kept.data);
    // Address space far past the need goes back as well.
    if (kept.bytes - *mapped > *mapped / 8)
      munmap(block + *mapped, kept.bytes - *mapped);
    else
      *mapped = kept.bytes;
#ifdef MADV_POPULATE_WRITE
    // Faulted in at once, as a fresh one is (only advice on older systems).
    if (bytes < kHugePage) madvise(block, *mapped, MADV_POPULATE_WRITE);
#endif
    return block;
  }
#endif
  return MapBlock(bytes);
}

void UnmapPages(void* block, size_t mapped) {
#ifdef FERROLUND_KEPT_MAPPINGS
  if (madvise(block, mapped, MADV_DONTNEED) == 0 && KeptMappings().keep({block, mapped})) return;
#endif
  munmap(block, mapped);
}
#endif

// An arena's block, mapped where blocks can be; *mapped is what
// UnmapArenaBlock is to be told.
void* MapArenaBlock(size_t bytes, size_t* mapped) {
#ifdef FERROLUND_MAPPED_BLOCKS
  return MapPages(bytes, mapped);
#else
  *mapped = bytes;
  return AllocateValueBlock(bytes);
#endif
}

void UnmapArenaBlock(void* block, size_t mapped) {
#ifdef FERROLUND_MAPPED_BLOCKS
  UnmapPages(block, mapped);
#else
  FreeValueBlock(block, mapped);
#endif
}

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

BlockCache::Block BlockCache::take(size_t bytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto best = m_blocks.end();
  for (auto it = m_blocks.begin(); it != m_blocks.end(); ++it)
    if (it->bytes >= bytes && (best == m_blocks.end() || it->bytes < best->bytes)) best = it;
  if (best == m_blocks.end()) return Block();
  const Block taken = *best;
  *best = m_blocks.back();
  m_blocks.pop_back();
  m_bytes -= taken.bytes;
  return taken;
}

bool BlockCache::keep(Block block) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (block.bytes > m_bound - m_bytes || m_blocks.size() >= m_mostBlocks) return false;
  m_blocks.push_back(block);
  m_bytes += block.bytes;
  return true;
}

size_t BlockCache::bytes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_bytes;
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
  m_block = static_cast<char*>(MapArenaBlock(bytes, &m_mapped));
  m_size = bytes;
}

void ValueArena::release() {
  if (m_block == nullptr) return;
  UnmapArenaBlock(m_block, m_mapped);
  m_block = nullptr;
  m_size = 0;
  m_mapped = 0;
  m_used = 0;
}

void* ValueArena::take(size_t bytes) {
  const size_t piece = PieceBytes(bytes);
  if (piece > m_size - m_used) return nullptr;
  void* taken = m_block + m_used;
  m_used += piece;
  return taken;
}
