// The cache of blocks that arenas let go of: its bound, and which block a
// request gets back. Needs no R.
#include "memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

char g_storage[8][64];

BlockCache::Block BlockOf(int i, size_t bytes) { return {g_storage[i], bytes}; }

TEST(BlockCache, KeepsUpToItsBoundAndHandsOutTheSmallestThatFits) {
  BlockCache cache(1000, /*mostBlocks=*/8);
  EXPECT_TRUE(cache.keep(BlockOf(0, 400)));
  EXPECT_TRUE(cache.keep(BlockOf(1, 300)));
  EXPECT_TRUE(cache.keep(BlockOf(2, 300)));
  EXPECT_FALSE(cache.keep(BlockOf(3, 1)));  // 1000 kept already
  EXPECT_EQ(cache.bytes(), 1000u);

  EXPECT_EQ(cache.take(401).data, nullptr);  // none that large
  const BlockCache::Block small = cache.take(250);
  EXPECT_EQ(small.bytes, 300u);
  EXPECT_EQ(cache.take(350).data, g_storage[0]);
  EXPECT_EQ(cache.bytes(), 300u);
  EXPECT_TRUE(cache.keep(small));  // room again once taken
  EXPECT_EQ(cache.bytes(), 600u);
}

TEST(BlockCache, KeepsNoMoreBlocksThanItsCount) {
  BlockCache cache(1000, /*mostBlocks=*/2);
  EXPECT_TRUE(cache.keep(BlockOf(0, 1)));
  EXPECT_TRUE(cache.keep(BlockOf(1, 1)));
  EXPECT_FALSE(cache.keep(BlockOf(2, 1)));
  EXPECT_EQ(cache.bytes(), 2u);
}

// Workers release their arenas while others allocate theirs: every block
// handed out is held by one taker at a time, and the bytes add up.
TEST(BlockCache, TakersOnSeveralThreadsNeverShareABlock) {
  BlockCache cache(8 * 64, /*mostBlocks=*/8);
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(cache.keep(BlockOf(i, 64)));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&cache, t] {
      for (int round = 0; round < 2000; ++round) {
        const BlockCache::Block block = cache.take(64);
        if (block.data == nullptr) continue;
        char* bytes = static_cast<char*>(block.data);
        std::fill(bytes, bytes + 64, static_cast<char>(t));
        EXPECT_TRUE(std::all_of(bytes, bytes + 64, [t](char c) { return c == t; }));
        EXPECT_TRUE(cache.keep(block));
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(cache.bytes(), 8u * 64);
}

// An arena takes a released arena's mapping back, a larger one too, and
// carves it as a fresh one.
TEST(ValueArena, ReusesTheMappingsOfArenasReleasedBefore) {
  void* first = nullptr;
  {
    ValueArena arena;
    arena.allocate(200000);
    first = arena.take(200000);
    ASSERT_NE(first, nullptr);
    std::fill_n(static_cast<char*>(first), 200000, 'x');
  }
  ValueArena arena;
  arena.allocate(150000);
  void* piece = arena.take(150000);
  ASSERT_NE(piece, nullptr);
#ifdef __linux__
  EXPECT_EQ(piece, first);
#endif
  EXPECT_EQ(arena.take(60000), nullptr);  // carved as 150000 bytes, whatever the block
  std::fill_n(static_cast<char*>(piece), 150000, 'y');
  arena.release();
}

}  // namespace
