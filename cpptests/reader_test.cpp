/*
 * Feeds the reader's functions C streams built in memory and compares the text of whatever they
 * throw with the expected message. FailingSource holds the bytes and a read position; OpenFailing
 * wraps it in a FILE, so that stdio's reads land in ReadThenFail. The FILE keeps a bare pointer to
 * the source, which must therefore outlive it.
 */
#include "reader.h"

#include <Rcpp.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "test_support.h"

namespace {

// A stream that delivers its bytes, then fails every further read.
struct FailingSource {
  std::string bytes;
  size_t position = 0;
};

ssize_t ReadThenFail(void* cookie, char* buffer, size_t size) {
  FailingSource* source = static_cast<FailingSource*>(cookie);
  // Returning -1 sets the stream's error flag; 0 would look like an ordinary end of file.
  if (source->position == source->bytes.size()) return -1;
  const size_t count = std::min(size, source->bytes.size() - source->position);
  std::memcpy(buffer, source->bytes.data() + source->position, count);
  source->position += count;
  return static_cast<ssize_t>(count);
}

FILE* OpenFailing(FailingSource* source) {
  cookie_io_functions_t io = {ReadThenFail, nullptr, nullptr, nullptr};
  return fopencookie(source, "r", io);
}

TEST(ReadOpenFile, ReadErrorsAreReported) {
  const struct {
    const char* bytes;
    const char* message;
  } cases[] = {
      // The complete line 2 is read; line 3 is cut short by the failing read.
      {"a,b\n1,2\n3,4", "Unable to read line 3 from file 'x.csv'"},
      // Before the first line, a failing read is the end of the file.
      {"", "Unable to read first line from file 'x.csv'"},
  };
  for (const auto& c : cases) {
    FailingSource source{c.bytes};
    FILE* file = OpenFailing(&source);
    EXPECT_EQ(MessageOf([&] { ReadOpenFile(file, "x.csv", "ii", 100, true, 1); }), c.message);
    std::fclose(file);
  }
}

TEST(ReadDataLines, LineNumbersStopAt2147483647) {
  const struct {
    const char* data;
    const char* message;
  } cases[] = {
      {"1\n2\n", "nothing thrown"},
      {"1\n2\n3\n", "Too many lines in file 'x.csv'"},
  };
  for (const auto& c : cases) {
    FILE* file = fmemopen(const_cast<char*>(c.data), std::strlen(c.data), "r");
    std::vector<ValueVector> columns(1, ValueVector(ValueVector::Integer));
    // Numbering starts at 2147483646: two lines take that and 2147483647, and a third would need a
    // number that no int holds.
    EXPECT_EQ(MessageOf([&] { ReadDataLines(file, "x.csv", "i", 100, INT_MAX - 1, columns); }),
              c.message);
    std::fclose(file);
  }
}

TEST(ThrowOutOfMemory, NamesWhatCouldNotBeAllocatedAndHowLarge) {
  try {
    // 3 << 20 is 3145728 bytes, which the message gives in decimal megabytes as 3.1.
    ThrowOutOfMemory(AllocationFailure("the read buffer", 3 << 20));
    FAIL() << "nothing thrown";
  } catch (const Rcpp::exception& e) {
    EXPECT_STREQ(e.what(), "Out of memory: unable to allocate 3.1 MB for the read buffer");
  }
}

}  // namespace
