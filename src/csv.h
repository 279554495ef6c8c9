// The CSV-mode record cutter: the records of a stream as RFC 4180 writes
// them, handed out in place inside the block buffer. A field that starts with
// a double quote runs to the matching one, "" inside standing for one quote;
// outside quotes every LF, CRLF or lone CR ends a record. Needs no R.
//
// Records without a quoted field, nearly all in most files, come as the block
// reader's lines do: fields end at NULs, and nothing else is done to them. A
// record with a quoted field is unquoted in place into a list of fields.
//
// The cutter's state between calls is its offsets and the line number, all
// held in the object, so that several blocks could be cut at once later.
#ifndef FERROLUND_CSV_H
#define FERROLUND_CSV_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "blocks.h"

// One field of a quoted record, NUL-terminated inside the block buffer with
// kScanPadding readable bytes after it.
struct CsvField {
  char* text;
  long long line;  // the physical line on which the field starts
  bool quoted;
};

// One record, valid until the next call of next().
struct CsvRecord {
  long long line;  // the physical line of its first byte
  // Without a quoted field: fields cut at NULs from begin, the last one
  // ending at textEnd. With one, fields holds them all.
  char* begin;
  char* textEnd;
  const std::vector<CsvField>* fields;  // nullptr without a quoted field
};

// Where a record could not be cut.
struct CsvProblem {
  enum class Kind { Unterminated, AfterQuote, NulByte };
  Kind kind;
  long long line;  // on which the field starts
  int column;      // the field's number, from 1
};

// The fields of a record in order, whichever form it came in: a record
// without a quoted field is cut at its NULs, each field on record.line.
void ListCsvFields(const CsvRecord& record, std::vector<CsvField>* fields);

class CsvRecordSource : public BlockBuffer {
 public:
  enum class Status { Record, End, TooLong, ReadError, Malformed };

  // Reads the source (which the caller keeps), or the stream from its
  // position on; the first byte is on firstLine.
  CsvRecordSource(ByteSource& source, char delimiter, long long firstLine = 1,
                  size_t blockSize = kDefaultBlockSize);
  CsvRecordSource(FILE* file, char delimiter, long long firstLine = 1,
                  size_t blockSize = kDefaultBlockSize);

  // Drops a UTF-8 byte order mark at the stream's position (the file's start).
  void skipByteOrderMark();

  // Skips count physical lines (each ended by LF, CRLF or a lone CR), quotes
  // and all, as a preamble before the first record is. A failure or the end
  // of the data is left for next() to report.
  void skipLines(long long count);

  // From now on a record whose first byte is comment is skipped with the
  // rest of its physical line; a record that starts otherwise keeps the
  // byte wherever it stands.
  void setComment(char comment) { m_comment = comment; }

  // The bytes at the stream's position, count of them or all that are left
  // if fewer, as the file has them, but that a delimiter or a line end the
  // cutter has marked comes back as a line feed.
  std::string peek(size_t count);

  // The most bytes a record may have, its line end and line ends in quotes
  // included; no limit until this is called (the header has none).
  void setMaxRecordBytes(size_t limit) { m_limit = limit; }

  // Whether an empty line is skipped (files of two or more columns, the
  // default) or a record of one empty field.
  void setSkipEmptyLines(bool skip) { m_skipEmpty = skip; }

  // On Record, *record is valid until the next call; on TooLong, line() is
  // the record's first line; on Malformed, problem() says what and where.
  Status next(CsvRecord* record);

  const CsvProblem& problem() const { return m_problem; }
  // The physical line of the next record's first byte.
  long long line() const { return m_line; }

 private:
  enum class Scan { Found, NeedMore, Malformed };
  // No byte of the data compares equal to it.
  static constexpr int kNoComment = 256;
  bool skipLine();
  bool nextPlainRecord(CsvRecord* record);
  Status nextRecord(CsvRecord* record);
  Scan scanRecord();
  void cutQuotedRecord(size_t end);
  void restoreCuts(size_t from, size_t to);
  // Member by member: a field built on the stack and copied in whole made
  // the copy wait for its parts' stores, a third of the cut's time.
  void addField(char* text, long long line, bool quoted) {
    CsvField& field = m_fields.emplace_back();
    field.text = text;
    field.line = line;
    field.quoted = quoted;
  }
  void locate(size_t at, CsvProblem::Kind kind);
  // A quote outside quotes opens a field at the record's start or after a
  // delimiter (a NUL that is not one of the file's own).
  bool opensQuotedField(size_t at) const {
    return at == m_begin || (bytes()[at - 1] == '\0' && !isFileNul(at - 1));
  }
  bool lineFeedAt(size_t at) const { return at < m_end && bytes()[at] == '\0' && isStop(at); }

  char m_delimiter;
  size_t m_limit = static_cast<size_t>(-1);
  bool m_skipEmpty = true;
  int m_comment = kNoComment;
  long long m_line;
  CsvProblem m_problem{};
  std::vector<CsvField> m_fields;

  // The scan of the record at m_begin, kept across refills.
  size_t m_scanned = 0;        // bytes from m_begin scanned already
  bool m_inQuotes = false;     // at m_begin + m_scanned
  bool m_quoted = false;       // the record has a quoted field
  size_t m_quoteStart = 0;     // of the open quoted field, from m_begin
  long long m_innerLines = 0;  // line ends inside quotes so far
  // Set by a Found scan: where the record's text ends and the next begins.
  size_t m_recordEnd = 0, m_nextBegin = 0;
};

// Once per record, so inline in the driver's loop: a record that its first
// stop ends (no quote, no lone CR, not empty) is handed out at once; every
// other case takes the general scan.
inline CsvRecordSource::Status CsvRecordSource::next(CsvRecord* record) {
  return nextPlainRecord(record) ? Status::Record : nextRecord(record);
}

inline bool CsvRecordSource::nextPlainRecord(CsvRecord* record) {
  size_t stop;
  if (m_scanned != 0 || m_begin >= m_end || !findStop(m_begin, &stop) || stop == m_begin)
    return false;
  char* const b = bytes();
  if (b[m_begin] == m_comment) return false;
  size_t next = stop + 1;
  if (b[stop] == '\r') {
    if (!lineFeedAt(stop + 1)) return false;
    next = stop + 2;
  } else if (b[stop] != '\0') {
    return false;
  }
  if (next - m_begin > m_limit || firstFileNul(m_begin, stop) != stop) return false;
  b[stop] = '\0';
  record->line = m_line++;
  record->begin = b + m_begin;
  record->textEnd = b + stop;
  record->fields = nullptr;
  m_consumed += next - m_begin;
  m_begin = next;
  return true;
}

#endif
