/*
 * Turns the first line or two of a comma-separated file into a name and a type letter per column.
 * GetColumnSpecAndColumnNames drives the rest: ReadInputLine fetches a line, SplitLine cuts it,
 * then CheckColumnCount tests a given specification or DetectLetter guesses a missing one. The
 * calls share only the stream's position, so reads and rewinds must stay in step. The stream has
 * to be seekable unless both a specification and a header are present.
 */
#include "text_input.h"

#include <Rcpp.h>

#include <cstring>

#include "columns.h"
#include "errors.h"

bool ReadInputLine(FILE* file, std::string& line) {
  if (file == nullptr) return false;
  std::string buffer;
  // Tells an empty line from the end of the stream, since buffer is empty in both cases.
  bool endedByLineFeed = false;
  // An int, so that EOF stays distinct from the byte 0xFF.
  int ch;
  while ((ch = getc(file)) != EOF) {
    if (ch == '\n') {
      endedByLineFeed = true;
      break;
    }
    buffer.push_back(static_cast<char>(ch));
  }
  if (buffer.empty() && !endedByLineFeed) return false;
  if (!buffer.empty() && buffer.back() == '\r') buffer.pop_back();
  const size_t nul = buffer.find('\0');
  if (nul != std::string::npos) buffer.resize(nul);
  line.swap(buffer);
  return true;
}

bool HasCharacter(const std::string& characters, char ch) {
  // Searching by length lets a NUL match only when the set holds one, and an empty set match
  // nothing.
  return std::memchr(characters.data(), ch, characters.size()) != nullptr;
}

void SplitLine(const std::string& line, std::vector<std::string>& fields,
               const std::string& delimiters, const std::string& quotes,
               const std::string& terminators, bool skipEmpty) {
  // Built aside because line may itself be an element of fields.
  std::vector<std::string> result;
  auto emit = [&](std::string&& field) {
    if (!(skipEmpty && field.empty())) result.push_back(std::move(field));
  };
  const size_t end = line.size();
  size_t pos = 0;
  // Emits one empty field per delimiter at pos, and one more when the line
  // ends right after them; returns true when the line has ended.
  auto passDelimiters = [&]() {
    while (pos < end && HasCharacter(delimiters, line[pos])) {
      emit(std::string());
      ++pos;
    }
    if (pos == end) emit(std::string());
    return pos == end;
  };

  // An empty line ends here with one empty field, and "," with two, unless skipEmpty drops them.
  if (!passDelimiters()) {
    for (;;) {
      std::string field;
      bool endedByDelimiter = false;
      while (pos < end) {
        const char ch = line[pos];
        if (HasCharacter(delimiters, ch)) {
          endedByDelimiter = true;
          ++pos;
          break;
        }
        // pos stays put and endedByDelimiter false, so the field so far is emitted and the outer
        // loop ends.
        if (HasCharacter(terminators, ch)) break;
        if (HasCharacter(quotes, ch)) {
          // Only the same quote character closes, and text may touch the quotes: a"b,c"d gives the
          // one field ab,cd. Without a closing quote the rest of the line belongs to the field.
          const size_t close = line.find(ch, pos + 1);
          const size_t stop = close == std::string::npos ? end : close;
          field.append(line, pos + 1, stop - pos - 1);
          pos = close == std::string::npos ? end : close + 1;
          continue;
        }
        field.push_back(ch);
        ++pos;
      }
      emit(std::move(field));
      if (!endedByDelimiter || passDelimiters()) break;
    }
  }
  fields.swap(result);
}

void CheckColumnCount(size_t fields, const std::string& columnSpec) {
  if (columnSpec.size() != fields)
    Throw(
        "Number of columns in first line (%u) is not equal to the column "
        "specification length (%u)",
        static_cast<unsigned>(fields), static_cast<unsigned>(columnSpec.size()));
}

std::vector<std::string> DefaultColumnNames(size_t count) {
  std::vector<std::string> names;
  names.reserve(count);
  char name[32];
  for (size_t i = 1; i <= count; ++i) {
    // Three digits are a minimum width: 7 gives col_007, 1000 gives col_1000.
    std::snprintf(name, sizeof name, "col_%03d", static_cast<int>(i));
    names.emplace_back(name);
  }
  return names;
}

namespace {

// The first interpretation that accepts the sample text decides.
char DetectLetter(const std::string& text) {
  ValueVector probe(ValueVector::Ignore);
  // Integer goes first, so text that both types accept becomes 'i'.
  probe.setType(ValueVector::Integer);
  if (probe.processWithCheck(text.c_str(), /*lastColumn=*/false)) return 'i';
  probe.setType(ValueVector::Real);
  if (probe.processWithCheck(text.c_str(), /*lastColumn=*/false)) return 'r';
  return 's';
}

void Rewind(FILE* file, const char* message) {
  // A successful fseek also clears the end-of-file flag, which reading a short file may have set.
  if (std::fseek(file, 0, SEEK_SET) != 0) Throw("%s", message);
}

}  // namespace

std::string GetColumnSpecAndColumnNames(std::string fileName, FILE* file, std::string columnSpec,
                                        bool hasHeader, std::vector<std::string>& columnNames) {
  // Filled again only after the last check, so an error leaves the names empty.
  columnNames.clear();
  std::string line;
  if (!ReadInputLine(file, line))
    Throw("Unable to read first line from file '%s'", fileName.c_str());
  std::vector<std::string> headerFields;
  SplitLine(line, headerFields, ",", "\"'", "", /*skipEmpty=*/false);
  const size_t n = headerFields.size();

  if (!columnSpec.empty()) {
    CheckColumnCount(n, columnSpec);
    if (hasHeader) {
      columnNames = std::move(headerFields);
    } else {
      // Without a header the line just read is data and must be read again.
      Rewind(file, "Unable to rewind the file (needed after checking number of columns)");
      columnNames = DefaultColumnNames(n);
    }
    return columnSpec;
  }

  // A copy, as the header fields are still needed for the names.
  std::vector<std::string> sampleFields = headerFields;
  if (hasHeader) {
    if (!ReadInputLine(file, line))
      Throw("Unable to read second line from file '%s' (needed to guess column types)",
            fileName.c_str());
    // Quotes are ordinary characters in this split, so 1,"a,b" counts as three fields.
    SplitLine(line, sampleFields, ",", "", "", /*skipEmpty=*/false);
    if (sampleFields.size() != n)
      Throw(
          "First and second line in '%s' do not contain the same number of "
          "columns (%u vs %u)",
          fileName.c_str(), static_cast<unsigned>(n), static_cast<unsigned>(sampleFields.size()));
  }
  std::string detected;
  for (const std::string& text : sampleFields) detected.push_back(DetectLetter(text));
  // The established wording of the report and of the two messages below,
  // typos included: callers match them.
  Rcpp::Rcout << "Detected column specification is '" << detected << "'" << std::endl;

  Rewind(file, "Unable to rewind the file (needed after establising the column types)");
  // Steps over the header again, so that the next read starts at the first data line.
  if (hasHeader && !ReadInputLine(file, line))
    Throw("Unable to re-read the first line (needed after establising the column types)");
  columnNames = hasHeader ? std::move(headerFields) : DefaultColumnNames(n);
  return detected;
}
