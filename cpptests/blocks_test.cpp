// The block reader against a plain reading of the same bytes, with blocks so
// small that the seams between them fall inside lines, fields and CR LF
// pairs everywhere. Needs no R, so it also runs on the other platforms.
#include "blocks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// What the reader should hand out for one line of the file.
struct ExpectedLine {
  std::string text;  // up to the line feed or the first NUL, commas as NULs
  bool endsAtLineFeed;
};

std::vector<ExpectedLine> PlainLines(const std::string& data) {
  std::vector<ExpectedLine> lines;
  size_t begin = 0;
  while (begin < data.size()) {
    size_t end = data.find('\n', begin);
    const bool atLineFeed = end != std::string::npos;
    if (!atLineFeed) end = data.size();
    std::string text = data.substr(begin, end - begin);
    const size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    for (char& ch : text)
      if (ch == ',') ch = '\0';
    lines.push_back({text, atLineFeed && nul == std::string::npos});
    begin = end + 1;
  }
  return lines;
}

std::string RandomData(std::mt19937& random, size_t bytes) {
  const char alphabet[] = "0123456789,,,,-.eE abc\t\r\"";
  std::string data;
  while (data.size() < bytes) {
    const size_t length = random() % 9 == 0 ? random() % 300 : random() % 40;
    for (size_t i = 0; i < length; ++i) data += alphabet[random() % (sizeof alphabet - 1)];
    if (random() % 25 == 0) data += '\0';
    data += random() % 4 == 0 ? "\r\n" : "\n";
  }
  if (random() % 2 == 0) data += "1,2";  // a last line without a line feed
  return data;
}

TEST(DataLineSource, HandsOutEveryLineWhereverTheSeamsFall) {
  std::mt19937 random(11);
  for (const size_t blockSize : {1, 2, 7, 63, 64, 65, 100, 4093}) {
    const std::string data = RandomData(random, 20000);
    const std::vector<ExpectedLine> expected = PlainLines(data);
    FILE* file = FileWith(data);
    ASSERT_NE(file, nullptr);
    DataLineSource source(file, 1 << 20, blockSize);
    DataLine line;
    size_t count = 0;
    while (source.next(&line) == DataLineSource::Status::Line) {
      ASSERT_LT(count, expected.size()) << "block size " << blockSize;
      const ExpectedLine& want = expected[count];
      ASSERT_EQ(std::string(line.begin, line.textEnd), want.text)
          << "line " << count + 1 << ", block size " << blockSize;
      ASSERT_EQ(line.endsAtLineFeed, want.endsAtLineFeed) << "line " << count + 1;
      ASSERT_EQ(*line.textEnd, '\0');
      // Every field ends at the next NUL, and the padding behind is readable.
      for (char* field = line.begin; field < line.textEnd;) {
        char* end = FieldEnd(field);
        ASSERT_EQ(end, field + std::string(field).size());
        field = end + 1;
      }
      ++count;
    }
    EXPECT_EQ(count, expected.size()) << "block size " << blockSize;
    EXPECT_EQ(source.consumed(), data.size());
    std::fclose(file);
  }
}

TEST(DataLineSource, RefusesALongLineAtEveryPositionAgainstTheSeams) {
  // Lines of 10 bytes with the line feed; the limit is 10, so a line of 11
  // is refused wherever it starts relative to the blocks.
  for (const size_t blockSize : {1, 3, 8, 16, 64}) {
    for (int longLine = 0; longLine < 12; ++longLine) {
      std::string data;
      for (int i = 0; i < 12; ++i) data += i == longLine ? "1234567890\n" : "123456789\n";
      FILE* file = FileWith(data);
      ASSERT_NE(file, nullptr);
      DataLineSource source(file, /*maxLineLength=*/11, blockSize);
      DataLine line;
      int lines = 0;
      DataLineSource::Status status;
      while ((status = source.next(&line)) == DataLineSource::Status::Line) ++lines;
      EXPECT_EQ(status, DataLineSource::Status::TooLong) << "block size " << blockSize;
      EXPECT_EQ(lines, longLine) << "block size " << blockSize;
      std::fclose(file);
    }
  }
}

TEST(FieldEnd, FindsTheFirstNulAtEveryOffsetAndLength) {
  for (size_t length = 0; length < 80; ++length) {
    std::vector<char> bytes(length + 1 + kScanPadding, 'x');
    bytes[length] = '\0';
    for (size_t i = length + 1; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 2);
    EXPECT_EQ(FieldEnd(bytes.data()), bytes.data() + length) << "length " << length;
  }
}

}  // namespace
