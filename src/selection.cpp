/*
 * Resolves the columns a caller asked for, by name or position, against the file's column names,
 * and turns them into one letter per column. ChosenColumns gives indices in the order wanted;
 * SpecForChoice reduces such a list to a mask in file order, and PlannedLetters lays the pinned
 * letters over that mask. Selected and pinned names go through the same search, which throws for a
 * name that is missing or held twice.
 */
#include "selection.h"

#include "errors.h"

namespace {

// The first names of the file, for a message about a name it lacks.
std::string NameList(const std::vector<std::string>& names) {
  constexpr size_t kShown = 20;
  std::string list;
  for (size_t i = 0; i < names.size() && i < kShown; ++i)
    list += (i == 0 ? "'" : ", '") + names[i] + "'";
  if (names.size() > kShown) list += ", ...";
  return list;
}

size_t IndexOfName(const std::string& name, const std::vector<std::string>& names,
                   const char* argument) {
  // names.size() stands for "not found yet"; the scan goes on after a match, since only a full
  // pass shows a second one.
  size_t found = names.size();
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] != name) continue;
    if (found != names.size())
      Throw(
          "Column name '%s' of `%s` is ambiguous: columns %u and %u are both named so; choose "
          "one by position",
          name.c_str(), argument, static_cast<unsigned>(found + 1), static_cast<unsigned>(i + 1));
    found = i;
  }
  if (found == names.size())
    Throw("Column '%s' of `%s` is not in the file, whose columns are %s", name.c_str(), argument,
          NameList(names).c_str());
  return found;
}

}  // namespace

std::vector<size_t> ChosenColumns(const ColumnRequest& request,
                                  const std::vector<std::string>& names) {
  std::vector<size_t> chosen;
  if (!request.selects) {
    for (size_t i = 0; i < names.size(); ++i) chosen.push_back(i);
    return chosen;
  }
  for (const std::string& name : request.selectNames)
    chosen.push_back(IndexOfName(name, names, "col_select"));
  for (int position : request.selectPositions) {
    // The test for below 1 comes first, so a negative position never reaches the unsigned
    // comparison.
    if (position < 1 || static_cast<size_t>(position) > names.size())
      Throw("Position %d of `col_select` is not a column of the file, which has %u", position,
            static_cast<unsigned>(names.size()));
    chosen.push_back(static_cast<size_t>(position - 1));
  }
  return chosen;
}

std::string SpecForChoice(std::string columnSpec, const std::vector<size_t>& chosen) {
  std::string spec(columnSpec.size(), '.');
  // Order and repeats in chosen are lost here: "abc" with {2, 0} gives "a.c". Each index must lie
  // below columnSpec's length.
  for (size_t i : chosen) spec[i] = columnSpec[i];
  return spec;
}

std::string PlannedLetters(const ColumnRequest& request, const std::vector<std::string>& names) {
  std::string letters =
      SpecForChoice(std::string(names.size(), kSettled), ChosenColumns(request, names));
  for (size_t i = 0; i < request.pinnedNames.size(); ++i) {
    const size_t column = IndexOfName(request.pinnedNames[i], names, "col_types");
    // A pinned column that is left out keeps its '.', though its name was still looked up above.
    // With columns a, b, c, a selection of c and a, and pins b = 'x' and c = 'y', the result is
    // "?.y".
    if (letters[column] != '.') letters[column] = request.pinnedLetters[i];
  }
  return letters;
}
