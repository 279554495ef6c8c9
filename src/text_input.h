// The first line or two of the file: whole lines of any length, the header
// split with quote handling, the column count, names and column types.
// Data lines are read by the driver, not here.
#ifndef FERROLUND_TEXT_INPUT_H
#define FERROLUND_TEXT_INPUT_H

#include <cstdio>
#include <string>
#include <vector>

// Reads the next line without its line feed (and one carriage return before
// it); a NUL byte cuts the line there. Returns false, leaving line as it was,
// when the stream has no further character; a read error counts as the end.
bool ReadInputLine(FILE* file, std::string& line);

// True when ch is one of the bytes of characters.
bool HasCharacter(const std::string& characters, char ch);

// Cuts line at delimiters; a quote character protects everything up to its
// next occurrence and is dropped; a terminator ends the useful text. fields is
// replaced as a whole once the split is done.
void SplitLine(const std::string& line, std::vector<std::string>& fields,
               const std::string& delimiters, const std::string& quotes,
               const std::string& terminators, bool skipEmpty);

// Refuses a column specification whose length is not the first line's
// number of fields.
void CheckColumnCount(size_t fields, const std::string& columnSpec);

// col_001, col_002, ...: the names of columns without a header line.
std::vector<std::string> DefaultColumnNames(size_t count);

// Reads the first line (and with detection the second) of a freshly opened
// stream. Returns the given columnSpec, checked against the first line's
// field count, or when it is empty one letter per column detected from the
// first data line (reported on R's console). Fills columnNames with one name
// per column, and leaves the stream at the start of the first data line:
// after line 1 when hasHeader, at the start of the file otherwise.
std::string GetColumnSpecAndColumnNames(std::string fileName, FILE* file, std::string columnSpec,
                                        bool hasHeader, std::vector<std::string>& columnNames);

#endif
