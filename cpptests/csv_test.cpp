// The CSV record cutter against a plain byte-at-a-time reading of the same
// text, with blocks so small that the seams fall inside quoted fields,
// doubled quotes and CR LF pairs everywhere. Needs no R, so it also runs on
// the other platforms.
#include "csv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "csv_reference.h"
#include "test_support.h"

namespace {

using namespace csv_reference;

// A null file gives a default Outcome with no records and malformed false, so a case that expects
// records or a problem fails its comparison instead of reading through a null pointer.
Outcome CutRecords(const std::string& data, bool skipEmpty, size_t blockSize) {
  FILE* file = FileWith(data);
  if (file == nullptr) return Outcome();
  Outcome outcome = CutterRecords(file, skipEmpty, blockSize);
  // The outcome holds the field texts as its own strings, so it outlives both the source and the
  // stream.
  std::fclose(file);
  return outcome;
}

// An ASSERT here ends only this helper, so the caller still goes on to the next block size. The
// counts come first because the loop indexes got.records by want's size. Records cut before a
// problem must match too, not just the problem.
void ExpectSame(const Outcome& got, const Outcome& want, const std::string& context) {
  ASSERT_EQ(got.records.size(), want.records.size()) << context;
  for (size_t r = 0; r < want.records.size(); ++r) {
    ASSERT_EQ(got.records[r].line, want.records[r].line) << context << ", record " << r;
    ASSERT_TRUE(got.records[r].fields == want.records[r].fields) << context << ", record " << r;
  }
  ASSERT_EQ(got.malformed, want.malformed) << context;
  if (want.malformed) {
    EXPECT_EQ(got.problem.kind, want.problem.kind) << context;
    EXPECT_EQ(got.problem.line, want.problem.line) << context;
    EXPECT_EQ(got.problem.column, want.problem.column) << context;
  }
}

// The two remainders pair every choice of wellFormed and skipEmpty within six rounds: round 0 is
// broken text with empty lines skipped, round 1 well formed with them kept. The fixed seed makes a
// failing round come back on the next run.
TEST(CsvRecordSource, CutsEveryRecordWhereverTheSeamsFall) {
  std::mt19937 random(5);
  for (int round = 0; round < 60; ++round) {
    const bool wellFormed = round % 3 != 0;
    const bool skipEmpty = round % 2 == 0;
    const std::string data = RandomCsv(random, 3000, wellFormed);
    // The reference knows no blocks, so one reading per round serves all eight sizes.
    const Outcome want = ReferenceRecords(data, skipEmpty);
    for (const size_t blockSize : {1, 2, 3, 7, 63, 64, 65, 1000}) {
      ExpectSame(CutRecords(data, skipEmpty, blockSize), want,
                 "round " + std::to_string(round) + ", block size " + std::to_string(blockSize));
    }
  }
}

TEST(CsvRecordSource, NamesWhereEachProblemIs) {
  struct Case {
    std::string data;
    CsvProblem::Kind kind;
    long long line;
    int column;
  };
  const Case cases[] = {
      {Bytes("a,b\n1,\"x\n\ny"), CsvProblem::Kind::Unterminated, 2, 2},
      {Bytes("a,\"b\"c\n"), CsvProblem::Kind::AfterQuote, 1, 2},
      {Bytes("\"a\nb\" ,c\n"), CsvProblem::Kind::AfterQuote, 1, 1},
      {Bytes("a,b\nx,y\0z\n"), CsvProblem::Kind::NulByte, 2, 2},
      {Bytes("a,\"\r\n\0\"\n"), CsvProblem::Kind::NulByte, 1, 2},
      // a quote after a NUL byte opens nothing
      {Bytes("a\0\"b,c\n"), CsvProblem::Kind::NulByte, 1, 1},
  };
  for (const Case& c : cases) {
    for (const size_t blockSize : {1, 4, 1000}) {
      const Outcome got = CutRecords(c.data, true, blockSize);
      ASSERT_TRUE(got.malformed) << c.data;
      EXPECT_EQ(got.problem.kind, c.kind) << c.data;
      EXPECT_EQ(got.problem.line, c.line) << c.data;
      EXPECT_EQ(got.problem.column, c.column) << c.data;
    }
  }
}

TEST(CsvRecordSource, CountsEveryByteOfARecordAgainstTheLimit) {
  // Records of 10 bytes with their line end, one of them spread over lines
  // inside quotes; the limit is 10, so a record of 11 is refused.
  for (const size_t blockSize : {1, 3, 8, 64}) {
    // longRecord is both the place of the 11-byte record and the number of records expected before
    // it, so the refusal is met after zero to five good ones.
    for (int longRecord = 0; longRecord < 6; ++longRecord) {
      std::string data;
      for (int i = 0; i < 6; ++i) data += i == longRecord ? "\"a\r\nb\",xyz\n" : "\"a\nb\",xyz\n";
      FILE* file = FileWith(data);
      ASSERT_NE(file, nullptr);
      CsvRecordSource source(file, ',', 1, blockSize);
      source.setMaxRecordBytes(10);
      CsvRecord record;
      int records = 0;
      CsvRecordSource::Status status;
      while ((status = source.next(&record)) == CsvRecordSource::Status::Record) ++records;
      EXPECT_EQ(status, CsvRecordSource::Status::TooLong) << "block size " << blockSize;
      EXPECT_EQ(records, longRecord) << "block size " << blockSize;
      EXPECT_EQ(source.line(), 1 + 2 * longRecord);
      std::fclose(file);
    }
  }
}

TEST(CsvRecordSource, DropsAByteOrderMarkAtTheStartOnly) {
  // The literals are split because a and b are hex digits: written in one piece, \xBF would take
  // them into its escape.
  const std::string data =
      "\xEF\xBB\xBF"
      "a,\xEF\xBB\xBF"
      "b\n";
  // Blocks of 1 and 2 bytes spread the three-byte mark over several reads.
  for (const size_t blockSize : {1, 2, 1000}) {
    FILE* file = FileWith(data);
    ASSERT_NE(file, nullptr);
    CsvRecordSource source(file, ',', 1, blockSize);
    source.skipByteOrderMark();
    CsvRecord record;
    ASSERT_EQ(source.next(&record), CsvRecordSource::Status::Record);
    const std::vector<Field> fields = FieldsOf(record);
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0].text, "a");
    EXPECT_EQ(fields[1].text,
              "\xEF\xBB\xBF"
              "b");
    EXPECT_EQ(source.next(&record), CsvRecordSource::Status::End);
    std::fclose(file);
  }
}

TEST(CsvRecordSource, SkipsPreambleAndCommentLinesWhereverTheSeamsFall) {
  struct Case {
    std::string data;
    long long skip;
    char comment;
    std::vector<std::pair<long long, std::vector<std::string>>> records;  // line, fields
  };
  const Case cases[] = {
      // the preamble is cut at line ends only, its quotes and NULs ignored
      {Bytes("say \"hi\r\n\0x\ra,b\n1,2"), 2, '\0', {{3, {"a", "b"}}, {4, {"1", "2"}}}},
      {"a\r\n", 3, '\0', {}},
      // a comment line is skipped whole, quotes and all; elsewhere # is data
      {"#\"x\na,#\n#\r\n\"#1\n#2\",3\n#", 0, '#', {{2, {"a", "#"}}, {4, {"#1\n#2", "3"}}}},
      {"p\n#c\r#d\r\nx\n", 1, '#', {{4, {"x"}}}},
  };
  for (const Case& c : cases) {
    for (const size_t blockSize : {1, 2, 3, 7, 64, 1000}) {
      // Starting small must not change the result, so both runs share one expectation.
      for (const bool small : {false, true}) {
        FILE* file = FileWith(c.data);
        ASSERT_NE(file, nullptr);
        CsvRecordSource source(file, ',', 1, blockSize);
        if (small) source.startSmall(1);
        // A NUL in the case means that no comment character is set.
        if (c.comment != '\0') source.setComment(c.comment);
        source.skipLines(c.skip);
        CsvRecord record;
        std::vector<std::pair<long long, std::vector<std::string>>> got;
        while (source.next(&record) == CsvRecordSource::Status::Record) {
          std::vector<std::string> texts;
          for (const Field& field : FieldsOf(record)) texts.push_back(field.text);
          got.emplace_back(record.line, texts);
        }
        EXPECT_EQ(got, c.records) << c.data << ", block size " << blockSize;
        std::fclose(file);
      }
    }
  }
}

}  // namespace
