// The sampler on streams R cannot hand it (failing, unseekable), on data
// read forward only (compressed files), on the counts of records that do not
// fit, which say why a sample is short, and on the CSV cutter's other
// delimiters.
#include "sampling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "compression_support.h"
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

SampleOptions Options(bool csv, bool hasHeader = true) {
  SampleOptions options;
  options.csv = csv;
  options.hasHeader = hasHeader;
  options.na = {"", "NA"};
  return options;
}

std::optional<SampleResult> Sample(FILE* file, bool csv, bool hasHeader = true) {
  return SampleColumnTypes(file, Options(csv, hasHeader));
}

// What data read forward says of its size: nothing, its size (as a zip
// member does), or a size recorded in the file, right or wrong (as a gzip
// trailer or a zstd frame header does).
enum class SizeTold { Nothing, Known, Recorded, RecordedWrongly };

// Data that can only be read forward, as a decompressing source gives it,
// failing after failAt bytes.
class MemorySource : public ByteSource {
 public:
  MemorySource(const std::string& bytes, SizeTold size, size_t failAt)
      : m_bytes(bytes), m_size(size), m_failAt(failAt) {}

  size_t read(char* buffer, size_t size) override {
    if (!m_failure.empty()) return 0;
    const size_t end = std::min(m_bytes.size(), m_failAt);
    const size_t count = std::min(size, end - m_position);
    std::memcpy(buffer, m_bytes.data() + m_position, count);
    m_position += count;
    if (count < size && m_position == m_failAt) m_failure = "the data is truncated";
    return count;
  }
  unsigned long long fileBytesRead() const override { return m_position; }
  unsigned long long fileBytes() const override { return m_bytes.size(); }
  unsigned long long knownDataBytes() const override {
    return m_size == SizeTold::Known ? m_bytes.size() : 0;
  }
  unsigned long long recordedDataBytes() const override {
    if (m_size == SizeTold::Recorded) return m_bytes.size();
    return m_size == SizeTold::RecordedWrongly ? m_bytes.size() / 2 : 0;
  }
  Compression compression() const override { return Compression::Gzip; }

 private:
  const std::string& m_bytes;
  SizeTold m_size;
  size_t m_failAt;
  size_t m_position = 0;
};

// The sample of data read forward, and how many sources it opened.
std::optional<SampleResult> SampleForward(const std::string& data, const SampleOptions& options,
                                          SizeTold size, size_t failAt, int* opened) {
  *opened = 1;
  const SourceOpener open = [&] {
    ++*opened;
    return std::make_unique<MemorySource>(data, size, failAt);
  };
  return SampleColumnTypes(std::make_unique<MemorySource>(data, size, failAt), open, options);
}

std::string Describe(const std::optional<SampleResult>& sample) {
  if (!sample) return "no sample";
  std::ostringstream text;
  text << sample->colTypes << " sampled " << sample->sampledLines << " dropped "
       << sample->blocksDropped << " sequential " << sample->sequential << " quoted "
       << sample->quotedLines << " wide " << sample->wideLines << " narrow " << sample->narrowLines;
  for (const auto* notes : {&sample->widened, &sample->decimalComma}) {
    text << " |";
    for (const ColumnNote& note : *notes)
      text << " " << note.column << ":" << note.name << ":" << note.value;
  }
  return text.str();
}

// What a sample settled, whichever blocks it read.
std::string Settled(const std::optional<SampleResult>& sample) {
  if (!sample) return "no sample";
  std::ostringstream text;
  text << sample->colTypes << " sequential " << sample->sequential << " dropped "
       << (sample->blocksDropped > 0);
  return text.str();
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

// Records of varied lengths, every 997th with a real in a and every 1499th
// with text in b, and a quoted field now and then.
std::string VariedRecords(int count) {
  std::string data =
      "\xEF\xBB\xBF"
      "a,b\r\n";
  for (int i = 1; i <= count; ++i) {
    data += i % 997 == 0 ? std::to_string(i) + ".5" : std::to_string(i);
    data += i % 1499 == 0 ? ",x" : i % 13 == 0 ? ",\"" + std::string(i % 50, '7') + "\"" : ",1";
    data += "\r\n";
  }
  return data;
}

// The same, 60000 of them, the second quoting a line end: sampled in one pass.
std::string VariedRecordsQuotingAHeadLineEnd() {
  std::string data = VariedRecords(60000);
  return data.replace(data.find("\n2,") + 1, 3, "2,\"two\nlines\"");
}

// Every field quoted, as write.csv() quotes strings: offsets fall on quotes
// that close fields.
std::string QuotedRecords(int count) {
  std::string data = "\"\",\"s\"\n";
  for (int i = 1; i <= count; ++i) data += "\"" + std::to_string(i) + "\",\"x,\"\"y\"\"\"\n";
  return data;
}

// Records around one quoted field of many lines, which are no records.
std::string RecordsAroundAQuotedFieldOfManyLines() {
  std::string data = "a,b\n";
  for (int i = 1; i <= 20000; ++i) {
    data += std::to_string(i) + ",";
    if (i == 9000) {
      data += "\"";
      for (int k = 0; k < 30000; ++k) data += "z\n";
      data += "\"\n";
    } else {
      data += "w\n";
    }
  }
  return data;
}

TEST(SampleColumnTypes, DataReadForwardSamplesTheRecordsOfTheFileItCameFrom) {
  const struct {
    std::string data;
    const char* what;
    long long records;
    bool sequential, dropped;
  } cases[] = {
      // Offsets further apart than a block's read-ahead, and inside it.
      {VariedRecords(200000), "far offsets", 200000, false, false},
      {VariedRecords(1700), "near offsets", 1700, false, false},
      {VariedRecords(1000), "the whole file", 1000, false, false},
      {VariedRecordsQuotingAHeadLineEnd(), "one pass", 60000, true, false},
      {LinesWithOddOnes("1,1,1\n"), "dropped blocks", 100000, false, true},
      // A block that starts inside a quoted field starts after it.
      {QuotedRecords(100000), "closing quotes at offsets", 100000, false, false},
      {RecordsAroundAQuotedFieldOfManyLines(), "offsets in a quoted field", 20000, false, false},
  };
  for (const auto& c : cases) {
    FILE* file = FileWith(c.data);
    const std::optional<SampleResult> expected = SampleColumnTypes(file, Options(/*csv=*/true));
    std::fclose(file);
    ASSERT_TRUE(expected) << c.what;
    EXPECT_EQ(expected->sampledLines == c.records, std::string(c.what) == "the whole file");
    EXPECT_EQ(expected->sequential, c.sequential) << c.what;
    EXPECT_EQ(expected->blocksDropped > 0, c.dropped) << c.what;
    for (SizeTold size :
         {SizeTold::Nothing, SizeTold::Known, SizeTold::Recorded, SizeTold::RecordedWrongly}) {
      int opened;
      const std::optional<SampleResult> sample =
          SampleForward(c.data, Options(/*csv=*/true), size, std::string::npos, &opened);
      // A file cut from its start to its end samples exactly the records it
      // would uncompressed, whatever size it tells.
      const bool sized = size == SizeTold::Known || size == SizeTold::Recorded || c.sequential;
      EXPECT_EQ(sized ? Describe(sample) : Settled(sample),
                sized ? Describe(expected) : Settled(expected))
          << c.what << ", size told " << static_cast<int>(size);
      // One source besides the head's: the pass that learns the size and
      // keeps the blocks' bytes, or the one that reads up to each offset.
      EXPECT_LE(opened, 2) << c.what;
    }
  }
}

// Each format this build reads, and a zip member, which tells its size.
std::vector<std::pair<const char*, std::string>> CompressedForms(const std::string& data) {
  std::vector<std::pair<const char*, std::string>> forms;
  for (const compression_support::Format& format : compression_support::StreamFormats())
    forms.emplace_back(CompressionName(format.compression), format.compress(data));
#ifdef FERROLUND_HAVE_ZLIB
  forms.emplace_back("zip", compression_support::ZipOf({{"data.csv", data}}));
#endif
  return forms;
}

TEST(SampleColumnTypes, ACompressedFileSamplesAsTheFileItHolds) {
  for (const std::string& data : {VariedRecords(200000), VariedRecordsQuotingAHeadLineEnd()}) {
    FILE* file = FileWith(data);
    const std::optional<SampleResult> expected = SampleColumnTypes(file, Options(/*csv=*/true));
    std::fclose(file);
    for (const auto& form : CompressedForms(data)) {
      std::vector<std::unique_ptr<FILE, int (*)(FILE*)>> files;
      const SourceOpener open = [&] {
        files.emplace_back(FileWith(form.second), std::fclose);
        return OpenSource(files.back().get(), form.first, "");
      };
      // A bzip2 file records no size: its blocks lie elsewhere.
      const bool sized = std::string(form.first) != "bzip2";
      const std::optional<SampleResult> sample =
          SampleColumnTypes(open(), open, Options(/*csv=*/true));
      EXPECT_EQ(sized ? Describe(sample) : Settled(sample),
                sized ? Describe(expected) : Settled(expected))
          << form.first << (expected->sequential ? ", in one pass" : ", at offsets");
    }
  }
}

TEST(SampleColumnTypes, AFailureOfDataReadForwardEndsTheSampleAsItsEndWould) {
  // A failure at a line end, in the head and past several offsets: the
  // sample is that of the data before it, no block dropped.
  const std::string data = VariedRecords(200000);
  for (size_t failAt : {data.find("\n40,") + 1, data.find("\n150000,") + 1}) {
    const std::string before = data.substr(0, failAt);
    FILE* file = FileWith(before);
    const std::optional<SampleResult> expected = SampleColumnTypes(file, Options(/*csv=*/true));
    std::fclose(file);
    int opened;
    const std::optional<SampleResult> sample =
        SampleForward(data, Options(/*csv=*/true), SizeTold::Recorded, failAt, &opened);
    EXPECT_EQ(Settled(sample), Settled(expected)) << failAt;
    EXPECT_EQ(sample->sampledLines, expected->sampledLines) << failAt;
    EXPECT_EQ(sample->blocksDropped, 0) << failAt;
  }
}

TEST(SampleColumnTypes, OtherDelimitersAndDecimalCommas) {
  const struct {
    const char* data;
    char delimiter;
    bool decimalComma;
    const char* sample;  // as Describe() gives it
  } cases[] = {
      {"a;b;c\n1;1,5;x\n2;2,25;y\n", ';', false,
       "iss sampled 2 dropped 0 sequential 0 quoted 0 wide 0 narrow 0 | | 2:b:1,5"},
      {"a;b;c\n1;1,5;x\n2;2,25;y\n", ';', true,
       "irs sampled 2 dropped 0 sequential 0 quoted 0 wide 0 narrow 0 | |"},
      // The column widened to 'r' keeps the decimal comma; a point is no number then.
      {"a|b\n1|2\n2,5|2.5\n", '|', true,
       "rs sampled 2 dropped 0 sequential 0 quoted 0 wide 0 narrow 0 | 2:b:2.5 |"},
      // Missing and quoted values, whole numbers, a widened column.
      {"a\tb\n1\t\"x\ty\"\nNA\t1\n\"2,5\"\t3\n", '\t', false,
       "ss sampled 3 dropped 0 sequential 0 quoted 2 wide 0 narrow 0 | 1:a:2,5 | 1:a:2,5"},
      // Not a number in every value, no comma, or commas that delimit.
      {"a;b;c\n1,5;NA;1\nz;;2\n", ';', false,
       "ssi sampled 2 dropped 0 sequential 0 quoted 0 wide 0 narrow 0 | |"},
      {"a,b\n\"1,5\",x\n", ',', false,
       "ss sampled 1 dropped 0 sequential 0 quoted 1 wide 0 narrow 0 | |"},
  };
  for (const auto& c : cases) {
    SampleOptions options = Options(/*csv=*/true);
    options.delimiter = c.delimiter;
    options.decimalComma = c.decimalComma;
    FILE* file = FileWith(c.data);
    EXPECT_EQ(Describe(SampleColumnTypes(file, options)), c.sample) << c.data;
    std::fclose(file);
  }
  // The plain rules cut at commas only.
  SampleOptions options = Options(/*csv=*/false);
  options.delimiter = ';';
  FILE* file = FileWith("a;b\n1;2\n");
  EXPECT_EQ(SampleColumnTypes(file, options)->colTypes, "s");
  std::fclose(file);
}

}  // namespace
