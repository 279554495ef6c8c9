// The driver's field cutting against a plain split of each line, on random
// lines whose fields straddle the cutter's 64-byte blocks and the reader's
// 1 MiB blocks, some of them cut short by a NUL byte.
#include <Rcpp.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "reader.h"

namespace {

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> fields(1);
  for (char ch : line) {
    if (ch == ',')
      fields.emplace_back();
    else
      fields.back() += ch;
  }
  return fields;
}

TEST(ReadDataLines, CutsLikeAPlainSplit) {
  std::mt19937 random(5);
  const int columnCount = 4;  // s s i s, and sometimes fields beyond them
  std::vector<std::vector<std::string>> strings(3);
  std::vector<int> integers;
  std::string data;
  while (data.size() < 3u << 20) {
    std::string line;
    const int fields = columnCount + (random() % 4 == 0 ? 1 + random() % 3 : 0);
    for (int f = 0; f < fields; ++f) {
      if (f > 0) line += ',';
      if (f == 2) {
        line += std::to_string(static_cast<int>(random() % 2000001) - 1000000);
      } else {
        const int length = random() % 8 == 0 ? random() % 200 : random() % 12;
        for (int i = 0; i < length; ++i) line += "abc xyz;'\"\t"[random() % 11];
      }
    }
    std::vector<std::string> parts = Split(line);
    // Now and then a NUL byte after the last column's first character, which
    // cuts the line's text there (one right at its start would leave the
    // line a column short).
    const size_t lastStart = parts[0].size() + parts[1].size() + parts[2].size() + 3;
    if (random() % 10 == 0 && line.size() > lastStart) {
      const size_t at = lastStart + 1 + random() % (line.size() - lastStart);
      line.insert(at, 1, '\0');
      if (at - lastStart <= parts[3].size()) parts[3].resize(at - lastStart);
    }
    strings[0].push_back(parts[0]);
    strings[1].push_back(parts[1]);
    integers.push_back(std::stoi(parts[2]));
    strings[2].push_back(parts[3]);
    data += line + (random() % 5 == 0 ? "\r\n" : "\n");
  }
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  std::fwrite(data.data(), 1, data.size(), file);
  std::rewind(file);
  std::vector<ValueVector> columns = {
      ValueVector(ValueVector::String), ValueVector(ValueVector::String),
      ValueVector(ValueVector::Integer), ValueVector(ValueVector::String)};
  ReadDataLines(file, "x.csv", "ssis", 1 << 20, 1, columns);
  std::fclose(file);

  Rcpp::List list;
  for (const ValueVector& column : columns) column.addColumnToList(list);
  const Rcpp::CharacterVector first = list[0], second = list[1], last = list[3];
  const Rcpp::IntegerVector numbers = list[2];
  ASSERT_EQ(numbers.size(), static_cast<R_xlen_t>(integers.size()));
  for (size_t i = 0; i < integers.size(); ++i) {
    ASSERT_EQ(std::string(first[i]), strings[0][i]) << "line " << i + 1;
    ASSERT_EQ(std::string(second[i]), strings[1][i]) << "line " << i + 1;
    ASSERT_EQ(numbers[i], integers[i]) << "line " << i + 1;
    // The last column drops its line end, CR included.
    ASSERT_EQ(std::string(last[i]), strings[2][i]) << "line " << i + 1;
  }
}

}  // namespace
