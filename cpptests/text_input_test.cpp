/*
 * Checks how SplitLine cuts a line into fields and how ReadInputLine takes lines from a stream,
 * mostly through tables of input and expected result. Split and ReadAll wrap these calls so that a
 * test compares a whole vector at once. Both start the output argument with a marker value, which
 * exposes leftover or wrongly overwritten content.
 */
#include "text_input.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using Fields = std::vector<std::string>;

struct SplitCase {
  std::string line;
  Fields expected;
};

Fields Split(const std::string& line, const std::string& quotes, const std::string& terminators,
             bool skipEmpty) {
  // With skipEmpty an empty line expects {}, so a SplitLine that only appended would fail by
  // returning {"stale"}.
  Fields fields{"stale"};
  SplitLine(line, fields, ",", quotes, terminators, skipEmpty);
  return fields;
}

TEST(SplitLine, HeaderSettingQuotesProtectCommas) {
  // Quotes are dropped and the quoted text joins its neighbours, so x'a,b'y,z gives xa,by and z.
  // Inside one kind of quote the other is plain text, and an unclosed quote runs to the end of the
  // line.
  const SplitCase cases[] = {
      {"", {""}},
      {",", {"", ""}},
      {",,", {"", "", ""}},
      {"a,b", {"a", "b"}},
      {"a,", {"a", ""}},
      {",a", {"", "a"}},
      {"a,,b", {"a", "", "b"}},
      {",,a,,", {"", "", "a", "", ""}},
      {" a , b ", {" a ", " b "}},
      {"'a,b',c", {"a,b", "c"}},
      {"\"a,b\",c", {"a,b", "c"}},
      {"x'a,b'y,z", {"xa,by", "z"}},
      {"'a''b'", {"ab"}},
      {"\"a\"\"b\"", {"ab"}},
      {"\"it's\",x", {"it's", "x"}},
      {"'say \"hi\"',x", {"say \"hi\"", "x"}},
      {"'a,b", {"a,b"}},
      {"a,'b", {"a", "b"}},
      {"'", {""}},
      {"a'", {"a"}},
      {"''", {""}},
      {"a,'',b", {"a", "", "b"}},
      {"'a,b',", {"a,b", ""}},
      {"a\r", {"a\r"}},
  };
  for (const SplitCase& c : cases)
    EXPECT_EQ(Split(c.line, "\"'", "", /*skipEmpty=*/false), c.expected) << "line: " << c.line;
}

TEST(SplitLine, WithoutQuotesEveryCommaCuts) {
  EXPECT_EQ(Split("'a,b',c", "", "", false), (Fields{"'a", "b'", "c"}));
  EXPECT_EQ(Split("''", "", "", false), (Fields{"''"}));
}

TEST(SplitLine, SkipEmptyDropsEmptyFields) {
  const SplitCase cases[] = {
      {"", {}}, {",", {}}, {",,", {}}, {",,a,,", {"a"}}, {"'',x", {"x"}},
  };
  for (const SplitCase& c : cases)
    EXPECT_EQ(Split(c.line, "\"'", "", /*skipEmpty=*/true), c.expected) << "line: " << c.line;
}

TEST(SplitLine, TerminatorEndsTheUsefulText) {
  // A terminator counts only outside quotes: a,b#c,d ends after b, while '#',x keeps # as a field.
  EXPECT_EQ(Split("a,b#c,d", "\"'", "#", false), (Fields{"a", "b"}));
  EXPECT_EQ(Split("#a", "\"'", "#", false), (Fields{""}));
  EXPECT_EQ(Split("'#',x", "\"'", "#", false), (Fields{"#", "x"}));
}

TEST(HasCharacter, IsByteSetMembership) {
  EXPECT_FALSE(HasCharacter("", 'a'));
  EXPECT_FALSE(HasCharacter("", '\0'));
  const std::string quotes = "\"'";
  // The counter is an int because a signed 8-bit char could never reach 128 to end the loop.
  for (int ch = -128; ch < 128; ++ch)
    EXPECT_EQ(HasCharacter(quotes, static_cast<char>(ch)), ch == '"' || ch == '\'') << ch;
}

// Reads every line of the bytes through ReadInputLine.
std::vector<std::string> ReadAll(const std::string& bytes) {
  FILE* file = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::rewind(file);
  std::vector<std::string> lines;
  std::string line = "untouched";
  while (ReadInputLine(file, line)) lines.push_back(line);
  EXPECT_EQ(line, lines.empty() ? "untouched" : lines.back()) << "false must keep the line";
  std::fclose(file);
  return lines;
}

TEST(ReadInputLine, LineEndsAndNulBytes) {
  using Lines = std::vector<std::string>;
  // The explicit length 8 carries the NUL into the string. The cd after it is dropped, and the
  // next line still starts at x.
  const struct {
    std::string bytes;
    Lines expected;
  } cases[] = {
      {"abc\nde", {"abc", "de"}},
      {"abc\r\n", {"abc"}},
      {"\n", {""}},
      {"\r\n", {""}},
      {"ab\r\r\n", {"ab\r"}},
      {"a\rb\n", {"a\rb"}},
      {std::string("ab\0cd\nx\n", 8), {"ab", "x"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadAll(c.bytes), c.expected);
}

TEST(ReadInputLine, NullStreamAndLongLine) {
  std::string line = "kept";
  EXPECT_FALSE(ReadInputLine(nullptr, line));
  EXPECT_EQ(line, "kept");
  // These 5,242,880 bytes must come back as one line, not in pieces.
  const std::string longLine(5 << 20, 'x');
  EXPECT_EQ(ReadAll(longLine + "\n"), std::vector<std::string>{longLine});
}

}  // namespace
