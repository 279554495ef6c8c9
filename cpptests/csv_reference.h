// A byte-at-a-time reading of CSV text, to hold the record cutter against:
// shared by the unit tests and the cutter's fuzz target.
#ifndef FERROLUND_CSV_REFERENCE_H
#define FERROLUND_CSV_REFERENCE_H

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "csv.h"

namespace csv_reference {

struct Field {
  std::string text;
  long long line;
  bool quoted;
  bool operator==(const Field& other) const {
    return text == other.text && line == other.line && quoted == other.quoted;
  }
};

struct Record {
  long long line;
  std::vector<Field> fields;
};

// All the records up to the first that cannot be cut, and what stopped it.
struct Outcome {
  std::vector<Record> records;
  bool malformed = false;
  CsvProblem problem{};
};

// The bytes of a literal, NULs included.
template <size_t N>
inline std::string Bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}

inline bool At(const std::string& data, size_t i, char ch) {
  return i < data.size() && data[i] == ch;
}

inline bool LineEnd(char ch) { return ch == '\n' || ch == '\r'; }

// One record from data[i]: its fields, or the first problem in it. Quote
// structure is checked before NUL bytes, as the cutter first finds the
// record's end and then looks for NULs in it.
inline bool ReferenceRecord(const std::string& data, size_t& i, long long& line, Record* record,
                            CsvProblem* problem) {
  bool nulSeen = false;
  CsvProblem nul{};
  auto noteNul = [&](long long at, int column) {
    if (!nulSeen) nul = {CsvProblem::Kind::NulByte, at, column};
    nulSeen = true;
  };
  for (;;) {
    const int column = static_cast<int>(record->fields.size()) + 1;
    Field field{"", line, false};
    const long long opened = line;
    if (At(data, i, '"')) {
      field.quoted = true;
      for (++i;; ++i) {
        if (i >= data.size()) {
          *problem = {CsvProblem::Kind::Unterminated, opened, column};
          return false;
        }
        const char ch = data[i];
        if (ch == '"') {
          if (!At(data, i + 1, '"')) break;
          ++i;
        } else if (ch == '\n' || (ch == '\r' && !At(data, i + 1, '\n'))) {
          ++line;
        } else if (ch == '\0') {
          noteNul(opened, column);
        }
        field.text += ch;
      }
      ++i;
      if (i < data.size() && data[i] != ',' && !LineEnd(data[i]) && data[i] != '\0') {
        *problem = {CsvProblem::Kind::AfterQuote, opened, column};
        return false;
      }
    } else {
      for (; i < data.size() && data[i] != ',' && !LineEnd(data[i]); ++i) {
        if (data[i] == '\0') noteNul(opened, column);
        field.text += data[i];
      }
    }
    record->fields.push_back(field);
    if (i < data.size() && data[i] == '\0') {
      noteNul(opened, column);
      while (i < data.size() && data[i] != ',' && !LineEnd(data[i])) ++i;
    }
    if (i >= data.size()) break;
    if (data[i++] == ',') continue;
    if (data[i - 1] == '\r' && At(data, i, '\n')) ++i;
    break;
  }
  ++line;
  if (nulSeen) *problem = nul;
  return !nulSeen;
}

inline Outcome ReferenceRecords(const std::string& data, bool skipEmpty) {
  Outcome outcome;
  size_t i = 0;
  long long line = 1;
  while (i < data.size()) {
    const bool empty = LineEnd(data[i]);
    Record record{line, {}};
    if (!ReferenceRecord(data, i, line, &record, &outcome.problem)) {
      outcome.malformed = true;
      return outcome;
    }
    if (!(empty && skipEmpty)) outcome.records.push_back(record);
  }
  return outcome;
}

inline std::vector<Field> FieldsOf(const CsvRecord& record) {
  std::vector<Field> fields;
  if (record.fields != nullptr) {
    for (const CsvField& field : *record.fields)
      fields.push_back({field.text, field.line, field.quoted});
    return fields;
  }
  for (char* pos = record.begin;; ++pos) {
    char* end = FieldEnd(pos);
    fields.push_back({std::string(pos, end), record.line, false});
    if (end >= record.textEnd) return fields;
    pos = end;
  }
}

// What the cutter hands out for the stream, read from its position.
inline Outcome CutterRecords(FILE* file, bool skipEmpty, size_t blockSize) {
  Outcome outcome;
  CsvRecordSource source(file, ',', 1, blockSize);
  source.setSkipEmptyLines(skipEmpty);
  CsvRecord record;
  CsvRecordSource::Status status;
  while ((status = source.next(&record)) == CsvRecordSource::Status::Record)
    outcome.records.push_back({record.line, FieldsOf(record)});
  outcome.malformed = status == CsvRecordSource::Status::Malformed;
  if (outcome.malformed) outcome.problem = source.problem();
  return outcome;
}

// Fields of well-formed CSV and, now and then, bytes that break it.
inline std::string RandomCsv(std::mt19937& random, size_t bytes, bool wellFormed) {
  const char plain[] = "0123456789ab -.'\"";
  const char quoted[] = "ab1,,\n\r\r\n\"\"";
  const char* lineEnds[] = {"\n", "\r\n", "\r"};
  std::string data;
  while (data.size() < bytes) {
    const int fields = 1 + random() % 4;
    for (int f = 0; f < fields; ++f) {
      if (f > 0) data += ',';
      const size_t length = random() % 7 == 0 ? random() % 90 : random() % 6;
      if (random() % 3 == 0) {
        data += '"';
        for (size_t k = 0; k < length; ++k) {
          const char ch = quoted[random() % (sizeof quoted - 1)];
          data += ch;
          if (ch == '"') data += '"';
        }
        data += '"';
      } else {
        for (size_t k = 0; k < length; ++k) {
          const char ch = plain[random() % (sizeof plain - 1)];
          if (ch == '"' && k == 0) continue;  // a quote there would open a field
          data += ch;
        }
      }
      if (!wellFormed && random() % 60 == 0) data += "\"x\0"[random() % 3];
    }
    if (random() % 12 == 0) data += lineEnds[random() % 3];  // an empty line
    data += lineEnds[random() % 3];
  }
  if (random() % 2 == 0) data += "1,";  // a last record without a line end
  return data;
}

}  // namespace csv_reference

#endif
