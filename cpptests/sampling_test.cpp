// The sampler on streams R cannot hand it (failing, unseekable) and on the
// counts of records that do not fit, which say why a sample is short.
#include "sampling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "test_support.h"

namespace {

// A stream without seeking that delivers its bytes, then fails every
// further read when asked to.
struct CookieSource {
  std::string bytes;
  bool failAtEnd;
  size_t position = 0;
};

ssize_t ReadCookie(void* cookie, char* buffer, size_t size) {
  CookieSource* source = static_cast<CookieSource*>(cookie);
  if (source->position == source->bytes.size()) return source->failAtEnd ? -1 : 0;
  const size_t count = std::min(size, source->bytes.size() - source->position);
  std::memcpy(buffer, source->bytes.data() + source->position, count);
  source->position += count;
  return static_cast<ssize_t>(count);
}

FILE* OpenCookie(CookieSource* source) {
  cookie_io_functions_t io = {ReadCookie, nullptr, nullptr, nullptr};
  return fopencookie(source, "r", io);
}

std::optional<SampleResult> Sample(FILE* file, bool csv, bool hasHeader = true) {
  SampleOptions options;
  options.csv = csv;
  options.hasHeader = hasHeader;
  options.na = {"", "NA"};
  return SampleColumnTypes(file, options);
}

// "1,1" lines after a header "a,b", with every 50th line from line 300 on
// replaced by `odd`.
std::string LinesWithOddOnes(const std::string& odd) {
  std::string data = "a,b\n";
  for (int i = 1; i <= 100000; ++i) data += i >= 300 && i % 50 == 0 ? odd : "1,1\n";
  return data;
}

TEST(SampleColumnTypes, AReadErrorEndsTheSampleWithWhatWasRead) {
  for (bool csv : {false, true}) {
    // The complete line 2 is sampled; line 3 is cut short by the failing read.
    CookieSource source{"a,b\n1,2\nx,y", /*failAtEnd=*/true};
    FILE* file = OpenCookie(&source);
    const std::optional<SampleResult> sample = Sample(file, csv);
    std::fclose(file);
    ASSERT_TRUE(sample) << csv;
    EXPECT_EQ(sample->colTypes, "ii") << csv;
    EXPECT_EQ(sample->sampledLines, 1) << csv;
  }
}

TEST(SampleColumnTypes, AStreamThatCannotSeekIsSampledFromItsStartOrNotAtAll) {
  std::string data = "a,b\n";
  for (int i = 0; i < 5000; ++i) data += "1,2\n";
  data += "3.5,x\n";
  for (bool csv : {false, true}) {
    CookieSource source{data, /*failAtEnd=*/false};
    FILE* file = OpenCookie(&source);
    const std::optional<SampleResult> sample = Sample(file, csv);
    std::fclose(file);
    ASSERT_TRUE(sample) << csv;
    EXPECT_EQ(sample->colTypes, "rs") << csv;
    EXPECT_EQ(sample->sampledLines, 5001) << csv;
  }
  // Without a header the plain rules read the first line twice.
  CookieSource source{data, /*failAtEnd=*/false};
  FILE* file = OpenCookie(&source);
  EXPECT_FALSE(Sample(file, /*csv=*/false, /*hasHeader=*/false));
  std::fclose(file);
}

TEST(SampleColumnTypes, CountsTheRecordsThatDoNotFit) {
  const struct {
    std::string data;
    bool csv;
    const char* colTypes;
    long long sampled, wide, narrow, quoted;
    int dropped;
  } cases[] = {
      // In the head, a short line ends both samples, a long one the CSV one.
      {"a,b\n1,2,3\n'x',4\n5\n6,7\n", false, "si", 2, 1, 1, 1, 0},
      {"a,b\n1,2,3\n'x',4\n5\n6,7\n", true, "ss", 0, 1, 0, 0, 0},
      {"a,b\n\"1\",2\n", true, "ii", 1, 0, 0, 1, 0},
      // At an offset a plain short line is passed over; any odd record drops
      // a CSV block, each met once there.
      {LinesWithOddOnes("1,1,1\n"), true, "ii", 100, 9, 0, 0, 9},
      {LinesWithOddOnes("1\n"), true, "ii", 100, 0, 9, 0, 9},
  };
  for (const auto& c : cases) {
    FILE* file = FileWith(c.data);
    const std::optional<SampleResult> sample = Sample(file, c.csv);
    std::fclose(file);
    ASSERT_TRUE(sample) << c.data.substr(0, 30);
    EXPECT_EQ(sample->colTypes, c.colTypes) << c.data.substr(0, 30);
    EXPECT_EQ(sample->sampledLines, c.sampled) << c.data.substr(0, 30);
    EXPECT_EQ(sample->wideLines, c.wide) << c.data.substr(0, 30);
    EXPECT_EQ(sample->narrowLines, c.narrow) << c.data.substr(0, 30);
    EXPECT_EQ(sample->quotedLines, c.quoted) << c.data.substr(0, 30);
    EXPECT_EQ(sample->blocksDropped, c.dropped) << c.data.substr(0, 30);
  }
  // The plain rules use a long line and pass a short one at an offset.
  for (const char* odd : {"1,1,1\n", "1\n"}) {
    FILE* file = FileWith(LinesWithOddOnes(odd));
    const std::optional<SampleResult> sample = Sample(file, /*csv=*/false);
    std::fclose(file);
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->blocksDropped, 0);
    EXPECT_GT(sample->wideLines + sample->narrowLines, 9);
    EXPECT_GT(sample->sampledLines, 900);
  }
}

}  // namespace
