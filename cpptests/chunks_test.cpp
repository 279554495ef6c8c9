// The chunk layer and the threaded read against the record cutter reading
// the whole text serially, with chunks so small that their edges fall inside
// quoted fields, inside "", between CR and LF and next to errors. Needs no R.
#include "chunks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "parallel_reference.h"
#include "workers.h"

namespace {

using namespace parallel_reference;

// The fold of a whole text, chunk edges near every chunkBytes.
Fold FoldWhole(const std::string& text, size_t chunkBytes, const RecordSyntax& syntax) {
  std::string padded = text + std::string(kChunkScanPadding, '\0');
  const std::vector<size_t> bounds =
      SplitIntoChunks(padded.data(), text.size(), chunkBytes, /*atDataEnd=*/true);
  std::vector<ChunkSummary> chunks;
  for (size_t i = 0; i + 1 < bounds.size(); ++i)
    chunks.push_back(ScanChunk(padded.data(), bounds[i], bounds[i + 1], syntax));
  return FoldChunks(chunks, text.size(), /*atDataEnd=*/true, /*firstLine=*/1, /*firstRow=*/0);
}

TEST(FoldChunks, SettlesEachRangeStartLineAndRow) {
  // Line 1: a record; lines 2-4: a quoted field holding CR LF and a lone CR,
  // whose text looks like records; line 5: empty, skipped; line 6: the last,
  // without a line end.
  const std::string text = "a,b\r\n\"x\r\n1,2\r3\",c\n\n7,8";
  for (size_t chunkBytes = 1; chunkBytes <= text.size(); ++chunkBytes) {
    const Fold fold = FoldWhole(text, chunkBytes, RecordSyntax{',', true});
    ASSERT_FALSE(fold.ranges.empty());
    EXPECT_EQ(fold.ranges.front().begin, 0u);
    EXPECT_EQ(fold.ranges.back().end, text.size());
    long long rows = 0;
    for (size_t i = 0; i < fold.ranges.size(); ++i) {
      const RecordRange& range = fold.ranges[i];
      if (i > 0) {
        EXPECT_EQ(range.begin, fold.ranges[i - 1].end);
      }
      EXPECT_EQ(range.firstRow, rows);
      rows += range.rows;
      // Every range starts where a record does: never inside the quotes.
      const size_t starts[] = {0, 5, 18, 19};
      EXPECT_NE(std::find(std::begin(starts), std::end(starts), range.begin), std::end(starts))
          << "chunk size " << chunkBytes << ", range at " << range.begin;
      const long long lines[] = {1, 2, 5, 6};
      const size_t at = std::find(std::begin(starts), std::end(starts), range.begin) - starts;
      if (at < 4) {
        EXPECT_EQ(range.firstLine, lines[at]) << "chunk size " << chunkBytes;
      }
    }
    EXPECT_EQ(rows, 3) << "chunk size " << chunkBytes;
    EXPECT_EQ(fold.restLine, 6);
  }
}

TEST(FoldChunks, ChunkEdgesNeverSplitCrLf) {
  const std::string text = "1\r\n2\r\n3\r4\r\n";
  for (size_t chunkBytes = 1; chunkBytes <= text.size(); ++chunkBytes) {
    const std::vector<size_t> bounds =
        SplitIntoChunks(text.data(), text.size(), chunkBytes, /*atDataEnd=*/false);
    for (size_t bound : bounds)
      if (bound > 0) {
        EXPECT_FALSE(text[bound - 1] == '\r' && text[bound] == '\n') << bound;
      }
    // The last CR LF is settled; a CR as the last byte read would not be.
    EXPECT_EQ(bounds.back(), text.size());
    EXPECT_EQ(SplitIntoChunks(text.data(), text.size() - 1, chunkBytes, false).back(), 8u);
  }
}

// Texts whose cutting goes wrong in a way a chunk edge could change.
const char* const kTrickyTexts[] = {
    "a,b\n\"1\n2\",3\n\"\"\"\",\"\"\n4,\"x,\ny\"\n",
    "\"a\r\nb\",\"c\rd\"\r\n1,2\r\n",
    "1\r2\r3\r\"4\r5\"\r",
    "x,y\n\"unterminated\n1,2\n3,4\n",
    "x,y\n1,\"closed\"x\n2,3\n",
    "x,y\n1,2\n\n\n3,4",
    "x\n\n\n1\n",
    "a,b\n1,\"\"\n\"\",2\n\"q\"\"\n\"\"\",3",
    "a,b\n5'10\",x\n\"a\"\"b\",\"\"\"\"\n",
    "a,b\n1,2\r\n\r\n3,4\r",
};

TEST(ReadInParallel, GivesTheSerialRecordsAndFirstProblem) {
  for (const char* text : kTrickyTexts) {
    for (bool skipEmpty : {true, false}) {
      CutterSettings settings;
      settings.skipEmpty = skipEmpty;
      const Reading serial = ReadSerially(text, settings);
      for (size_t chunkBytes = 1; chunkBytes <= 12; ++chunkBytes)
        for (int threads : {1, 3})
          EXPECT_EQ(Difference(ReadThreaded(text, threads, chunkBytes, settings), serial), "")
              << "text " << ::testing::PrintToString(std::string(text)) << ", chunk size "
              << chunkBytes << ", " << threads << " threads";
    }
  }
}

TEST(ReadInParallel, SkipsCommentLinesAndStopsAtTheRowLimitAsTheSerialRead) {
  // Comment lines with quotes of their own, one inside a quoted field, one
  // longer than the line limit (which holds for records only), and problems
  // after every row limit tried.
  const char* const texts[] = {
      "#\"\n1,2\n#a,\"b\n\"#in\nquotes\",3\n#\r\n4,5\r\n\n6,7\n8\n\"9",
      "1,2\r#x\"\r3,4\r#\r5,\"6\"x\r",
      "#only\n#comments\"\n",
      "1,2\n#a comment longer than the line limit\n3,4\n",
  };
  for (const char* text : texts) {
    for (long long rowLimit : {-1, 0, 1, 2, 3, 5}) {
      CutterSettings settings;
      settings.comment = '#';
      settings.rowLimit = rowLimit;
      settings.limit = 8;
      const Reading serial = ReadSerially(text, settings);
      for (size_t chunkBytes = 1; chunkBytes <= 12; ++chunkBytes)
        for (int threads : {1, 3})
          EXPECT_EQ(Difference(ReadThreaded(text, threads, chunkBytes, settings), serial), "")
              << "text " << ::testing::PrintToString(std::string(text)) << ", row limit "
              << rowLimit << ", chunk size " << chunkBytes << ", " << threads << " threads";
    }
  }
}

TEST(ReadInParallel, GivesTheSerialRecordsOfRandomTexts) {
  std::mt19937 random(11);
  for (int round = 0; round < 60; ++round) {
    const std::string text = csv_reference::RandomCsv(random, 2000, /*wellFormed=*/round % 3 != 0);
    CutterSettings settings;
    settings.skipEmpty = round % 2 == 0;
    settings.readsAhead = round % 4 >= 2;
    settings.blockSize = 1 + random() % 64;
    // Now and then a line limit that some record passes.
    if (round % 4 == 0) settings.limit = 40 + random() % 60;
    const Reading serial = ReadSerially(text, settings);
    const size_t chunkBytes = 1 + random() % 40;
    EXPECT_EQ(Difference(ReadThreaded(text, 1 + round % 4, chunkBytes, settings), serial), "")
        << "round " << round << ", chunk size " << chunkBytes;
  }
}

// However the source fails, the threaded read leaves the message of the
// failure to the serial read, which says what it read before it.
TEST(ReadInParallel, AsksForTheSerialReadWhereverTheSourceFails) {
  std::string text;
  for (int i = 0; i < 60; ++i) text += std::to_string(i) + ",\"x\ny\"\n";
  for (bool readsAhead : {false, true}) {
    for (size_t failAt : {size_t{0}, size_t{1}, size_t{61}, text.size() / 2, text.size() - 1}) {
      for (size_t chunkBytes : {1, 7, 40}) {
        CutterSettings settings;
        settings.readsAhead = readsAhead;
        settings.failAt = failAt;
        settings.blockSize = 5;
        EXPECT_TRUE(ReadThreaded(text, 3, chunkBytes, settings).askedSerial)
            << "reads ahead " << readsAhead << ", failing at " << failAt << ", chunk size "
            << chunkBytes;
      }
    }
  }
}

TEST(RecordExtent, EndsAtTheNextRecordStart) {
  const std::string text = "\"a\nb\",c\r\nd\n";
  const std::string padded = text + std::string(kChunkScanPadding, '\0');
  EXPECT_EQ(RecordExtent(padded.data(), 0, text.size(), RecordSyntax{}), 9u);
  EXPECT_EQ(RecordExtent(padded.data(), 9, text.size(), RecordSyntax{}), 2u);
  EXPECT_EQ(RecordExtent(padded.data(), 0, 4, RecordSyntax{}), 4u);  // no end before 4
}

TEST(WorkerPool, RunsEachTaskOnceAndStopsWhenThePollThrows) {
  WorkerPool pool(3);
  std::vector<std::atomic<int>> runs(100);
  pool.start(runs.size(), [&](size_t i) { ++runs[i]; });
  pool.wait([] {}, 0.01);
  for (const std::atomic<int>& count : runs) EXPECT_EQ(count.load(), 1);

  // The waiting thread takes only the tasks it asks for, and all of them
  // when the pool has no workers.
  for (int workers : {0, 2}) {
    WorkerPool helped(workers);
    std::vector<std::atomic<int>> helpedRuns(100);
    std::atomic<int> here{0}, oddHere{0};
    const std::thread::id waiting = std::this_thread::get_id();
    helped.start(helpedRuns.size(), [&](size_t i) {
      ++helpedRuns[i];
      const bool onWaiting = std::this_thread::get_id() == waiting;
      here += onWaiting;
      oddHere += onWaiting && i % 2 == 1;
    });
    helped.wait([] {}, 0.01, [](size_t i) { return i % 2 == 0; });
    for (const std::atomic<int>& count : helpedRuns) EXPECT_EQ(count.load(), 1);
    if (workers == 0)
      EXPECT_EQ(here.load(), 100);
    else
      EXPECT_EQ(oddHere.load(), 0);
  }

  std::atomic<bool> release{false};
  EXPECT_THROW(
      {
        WorkerPool blocked(2);
        blocked.start(50, [&](size_t) {
          while (!release.load()) std::this_thread::yield();
        });
        blocked.wait(
            [&] {
              release = true;
              throw std::runtime_error("interrupted");
            },
            0.01);
      },
      std::runtime_error);
}

}  // namespace
