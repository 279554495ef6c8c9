#include "memory.h"

// Huge-page advice exists only on some systems; elsewhere storage is plain.
#if defined(__has_include)
#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif
#endif

#include <cstdint>
#include <new>

#include "errors.h"

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

size_t HugePageMultiple(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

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
