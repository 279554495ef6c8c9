// Which columns a read keeps and in what order (col_select), and the letters
// a caller pinned by column name (a named col_types), resolved against the
// file's column names once the first record has been read. Needs no R.
//
// Names match the file's names exactly, before any repair in R; a name that
// the file holds twice is refused as ambiguous, so such a column is chosen by
// its position.
#ifndef FERROLUND_SELECTION_H
#define FERROLUND_SELECTION_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ColumnRequest {
  bool selects = false;                  // col_select was given (it may choose none)
  std::vector<std::string> selectNames;  // col_select by name, in the order wanted
  std::vector<int> selectPositions;      // or by position, from 1
  std::vector<std::string> pinnedNames;  // a named col_types: the columns
  std::string pinnedLetters;             // and their letters, one each
};

// What a read takes of the data beyond the file's format: the rows and
// columns asked for, and bytes in memory to read instead of a file.
struct ReadChoices {
  long long skipLines = 0;    // physical lines before the first record
  char comment = '\0';        // '\0': none
  long long maxRecords = -1;  // data records to read; -1: all
  ColumnRequest columns;
  std::optional<std::string_view> text;  // the caller keeps the bytes
};

// The columns chosen, as indices from 0 in the order wanted: every column in
// file order without col_select. Throws for a name or position not in the file.
std::vector<size_t> ChosenColumns(const ColumnRequest& request,
                                  const std::vector<std::string>& names);

// columnSpec with '.' for each column that col_select leaves out.
std::string SpecForChoice(std::string columnSpec, const std::vector<size_t>& chosen);

// One letter per column for the sampler: '.' for a column left out, the
// pinned letter of a named one, and kSettled for one the sample settles.
constexpr char kSettled = '?';
std::string PlannedLetters(const ColumnRequest& request, const std::vector<std::string>& names);

#endif
