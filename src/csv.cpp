#include "csv.h"

#include <cstring>

CsvRecordSource::CsvRecordSource(ByteSource& source, char delimiter, long long firstLine,
                                 size_t blockSize)
    : BlockBuffer(source, blockSize, Marking::Csv, delimiter),
      m_delimiter(delimiter),
      m_line(firstLine) {}

CsvRecordSource::CsvRecordSource(FILE* file, char delimiter, long long firstLine, size_t blockSize)
    : BlockBuffer(file, blockSize, Marking::Csv, delimiter),
      m_delimiter(delimiter),
      m_line(firstLine) {}

void ListCsvFields(const CsvRecord& record, std::vector<CsvField>* fields) {
  if (record.fields != nullptr) {
    *fields = *record.fields;
    return;
  }
  fields->clear();
  for (char* pos = record.begin;; ++pos) {
    char* end = FieldEnd(pos);
    fields->push_back({pos, record.line, false});
    if (end >= record.textEnd) return;
    pos = end;
  }
}

void CsvRecordSource::skipByteOrderMark() {
  while (m_end - m_begin < 3 && !m_atEnd && !m_readError) fill();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes() + m_begin);
  if (m_end - m_begin >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
    m_begin += 3;
    m_consumed += 3;
  }
}

void CsvRecordSource::skipLines(long long count) {
  for (long long i = 0; i < count; ++i)
    if (!skipLine()) return;
}

// The physical line at m_begin, to its line end or the data's end; false
// when there is none, or the data failed before its end.
bool CsvRecordSource::skipLine() {
  size_t at = m_begin;
  for (;;) {
    size_t stop;
    while (at < m_end && findStop(at, &stop)) {
      const char c = bytes()[stop];
      if (c == '"') {
        at = stop + 1;
        continue;
      }
      if (c == '\r' && stop + 1 == m_end && !m_atEnd && !m_readError) {
        at = stop;  // a line feed may follow in the next block
        break;
      }
      const size_t next = c == '\r' && lineFeedAt(stop + 1) ? stop + 2 : stop + 1;
      m_consumed += next - m_begin;
      m_begin = next;
      ++m_line;
      return true;
    }
    if (at >= m_end) at = m_end;
    if (m_readError) return false;
    if (m_atEnd) {
      if (m_begin == m_end) return false;
      m_consumed += m_end - m_begin;
      m_begin = m_end;
      ++m_line;
      return true;
    }
    const size_t scanned = at - m_begin;
    fill();
    at = m_begin + scanned;
  }
}

std::string CsvRecordSource::peek(size_t count) {
  while (m_end - m_begin < count && !m_atEnd && !m_readError) fill();
  std::string text(bytes() + m_begin, std::min(count, m_end - m_begin));
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\0' && !isFileNul(m_begin + i)) text[i] = '\n';
  return text;
}

CsvRecordSource::Status CsvRecordSource::nextRecord(CsvRecord* record) {
  for (;;) {
    // A failed data leaves the line to the scan, which reports the failure.
    if (m_scanned == 0 && m_begin < m_end && bytes()[m_begin] == m_comment && skipLine()) continue;
    const Scan scan = scanRecord();
    if (scan == Scan::Malformed) return Status::Malformed;
    if (scan == Scan::NeedMore) {
      if (m_end - m_begin > m_limit) return Status::TooLong;
      // Complete records read before a failed read are still delivered.
      if (m_readError) return Status::ReadError;
      fill();
      continue;
    }
    if (m_begin == m_end) return Status::End;
    const size_t length = m_nextBegin - m_begin;
    if (length > m_limit) return Status::TooLong;
    const size_t nul = firstFileNul(m_begin, m_recordEnd);
    if (nul < m_recordEnd) {
      locate(nul, CsvProblem::Kind::NulByte);
      return Status::Malformed;
    }
    const bool skip = m_skipEmpty && m_recordEnd == m_begin;
    record->line = m_line;
    record->begin = bytes() + m_begin;
    record->textEnd = bytes() + m_recordEnd;
    record->fields = nullptr;
    if (m_quoted) {
      cutQuotedRecord(m_recordEnd);
      record->fields = &m_fields;
    }
    m_line += 1 + m_innerLines;
    m_consumed += length;
    m_begin = m_nextBegin;
    m_scanned = 0;
    m_inQuotes = m_quoted = false;
    m_innerLines = 0;
    if (!skip) return Status::Record;
  }
}

// Finds the end of the record at m_begin, jumping from stop to stop: outside
// quotes a line end ends it and a quote at a field's start opens a quoted
// field; inside, only a quote that is not doubled matters. Where a decision
// needs the byte after the last one read, the scan waits for more.
CsvRecordSource::Scan CsvRecordSource::scanRecord() {
  char* const b = bytes();
  size_t at = m_begin + m_scanned;
  for (;;) {
    size_t stop;
    if (at >= m_end || !findStop(at, &stop)) {
      if (!m_atEnd) {
        m_scanned = m_end - m_begin;
        return Scan::NeedMore;
      }
      if (m_inQuotes) {
        locate(m_begin + m_quoteStart, CsvProblem::Kind::Unterminated);
        return Scan::Malformed;
      }
      m_recordEnd = m_nextBegin = m_end;
      return Scan::Found;
    }
    const char c = b[stop];
    const bool lastByteRead = stop + 1 == m_end && !m_atEnd;
    if (c == '"') {
      if (m_inQuotes) {
        if (lastByteRead) break;
        if (b[stop + 1] == '"') {
          at = stop + 2;
          continue;
        }
        m_inQuotes = false;
        if (b[stop + 1] != '\0' && b[stop + 1] != '\r') {
          locate(stop + 1, CsvProblem::Kind::AfterQuote);
          return Scan::Malformed;
        }
      } else if (opensQuotedField(stop)) {
        m_inQuotes = m_quoted = true;
        m_quoteStart = stop - m_begin;
      }
      at = stop + 1;
      continue;
    }
    if (c == '\r' && lastByteRead) break;
    if (m_inQuotes) {
      if (c != '\r' || !lineFeedAt(stop + 1)) ++m_innerLines;
      at = stop + 1;
      continue;
    }
    m_recordEnd = stop;
    m_nextBegin = stop + 1;
    if (c == '\r') {
      b[stop] = '\0';
      if (lineFeedAt(stop + 1)) m_nextBegin = stop + 2;
    }
    return Scan::Found;
  }
  m_scanned = at - m_begin;
  // at is the stop whose next byte is not read yet: scanned up to it.
  return Scan::NeedMore;
}

// Unquotes each quoted field in place: its text starts after the opening
// quote and moves only where a doubled quote shrinks it. The NULs inside it
// are turned back into the delimiters and line feeds they were.
void CsvRecordSource::cutQuotedRecord(size_t end) {
  m_fields.clear();
  char* const b = bytes();
  long long line = m_line;
  size_t p = m_begin;
  for (;;) {
    size_t fieldEnd;
    if (b[p] == '"') {
      addField(b + p + 1, line, true);
      char* out = b + p + 1;
      for (size_t q = p + 1;;) {
        size_t stop = end;
        findStop(q, &stop);  // the scan has seen the closing quote
        restoreCuts(q, stop);
        if (out != b + q) std::memmove(out, b + q, stop - q);
        out += stop - q;
        q = stop + 1;
        const char ch = b[stop];  // before out, which may stand at stop, overwrites it
        if (ch != '"') {
          if (ch == '\0' || !lineFeedAt(stop + 1)) ++line;
          *out++ = ch == '\0' ? '\n' : '\r';
        } else if (b[stop + 1] == '"') {
          *out++ = '"';
          ++q;
        } else {
          fieldEnd = stop + 1;
          break;
        }
      }
      *out = '\0';
    } else {
      addField(b + p, line, false);
      fieldEnd = static_cast<size_t>(FieldEnd(b + p) - b);
    }
    if (fieldEnd >= end) return;
    p = fieldEnd + 1;
  }
}

// The NULs in [from, to) inside a quoted field were delimiters (a file's own
// NUL never reaches here); line feeds are stops and end the run before.
void CsvRecordSource::restoreCuts(size_t from, size_t to) {
  char* const b = bytes();
  for (char* nul = FieldEnd(b + from); nul < b + to; nul = FieldEnd(nul + 1)) *nul = m_delimiter;
}

// Walks the record at m_begin up to the byte at, as the scan and the cut do,
// to name the field that holds it and the line on which that field starts.
void CsvRecordSource::locate(size_t at, CsvProblem::Kind kind) {
  const char* b = bytes();
  long long line = m_line;
  long long fieldLine = m_line;
  int column = 1;
  bool inQuotes = false;
  for (size_t i = m_begin; i < at; ++i) {
    const char c = b[i];
    if (inQuotes) {
      if (c == '"') {
        if (b[i + 1] == '"' && i + 1 < at)
          ++i;
        else
          inQuotes = false;
      } else if (lineFeedAt(i) || (c == '\r' && !lineFeedAt(i + 1))) {
        ++line;
      }
    } else if (c == '"' && opensQuotedField(i)) {
      inQuotes = true;
    } else if (c == '\0' && !isFileNul(i)) {
      ++column;
      fieldLine = line;
    }
  }
  m_problem = {kind, fieldLine, column};
}
