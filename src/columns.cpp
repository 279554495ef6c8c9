#include "columns.h"

#include <algorithm>
#include <cstring>
#include <new>

void StringValues::append(const char* text, size_t length) {
  m_bytes.insert(m_bytes.end(), text, text + length);
  m_bytes.push_back('\0');
  ++m_count;
}

void StringValues::appendMissing() {
  m_missing.push_back(m_count);
  append("", 0);
}

void StringValues::reserveForGrowth(double factor) {
  m_bytes.reserve(static_cast<size_t>(m_bytes.size() * factor));
}

MissingValues::MissingValues(std::vector<std::string> texts) : m_texts(std::move(texts)) {
  m_emptyIsMissing = std::find(m_texts.begin(), m_texts.end(), std::string()) != m_texts.end();
}

bool MissingValues::makesNumberMissing(const char* text) const {
  if (m_emptyIsMissing && text[std::strspn(text, " \t")] == '\0') return true;
  return matches(text, std::strlen(text));
}

bool TypeFromLetter(char letter, ValueVector::VectorType* type) {
  switch (letter) {
    case '.':
      *type = ValueVector::Ignore;
      return true;
    case 'i':
      *type = ValueVector::Integer;
      return true;
    case 'r':
      *type = ValueVector::Real;
      return true;
    case 's':
      *type = ValueVector::String;
      return true;
    default:
      return false;
  }
}

ValueVector::ValueVector(VectorType type)
    : m_vectorType(type),
      m_decimalFastPath(DecimalFastPathHolds()),
      m_csvTakesText(csvTakesText()) {}

FieldStatus ValueVector::processDecimalComma(const char* text, const MissingValues& missing) {
  double value;
  FieldStatus status = ParseRealDecimalComma(text, &value, m_decimalFastPath);
  if (status == FieldStatus::Rejected && missing.makesNumberMissing(text))
    status = FieldStatus::Missing;
  if (status != FieldStatus::Rejected)
    m_realValues.push_back(status == FieldStatus::Missing ? R_NaReal : value);
  return status;
}

void ValueVector::setType(VectorType type) {
  if (!m_intValues.empty() || !m_realValues.empty() || !m_stringValues.empty())
    throw Rcpp::exception("Internal error: vectors should be empty when calling setType()");
  m_vectorType = type;
  m_decimalFastPath = DecimalFastPathHolds();
  m_csvTakesText = csvTakesText();
}

void ValueVector::reserveForGrowth(double factor) {
  // The room is a guess from a sample, and a file whose later lines are much
  // longer makes it far too large: when it cannot be had, the storage grows
  // as the values come instead.
  try {
    switch (m_vectorType) {
      case Integer:
        m_intValues.reserve(static_cast<size_t>(m_intValues.size() * factor));
        return;
      case Real:
        m_realValues.reserve(static_cast<size_t>(m_realValues.size() * factor));
        return;
      case String:
        m_stringValues.reserveForGrowth(factor);
        return;
      default:
        return;
    }
  } catch (const std::bad_alloc&) {
  }
}

void ValueVector::reserveNumbers(size_t count) {
  if (m_vectorType == Integer) m_intValues.reserve(m_intValues.size() + count);
  if (m_vectorType == Real) m_realValues.reserve(m_realValues.size() + count);
}

namespace {

// The next value of the cursor as an R string.
SEXP MakeString(StringValues::Cursor& cursor) {
  const char* bytes;
  size_t length;
  cursor.next(&bytes, &length);
  return Rf_mkCharLenCE(bytes, static_cast<int>(length), CE_NATIVE);
}

// What R's coercion can turn into an integer or double vector.
bool IsNumberLike(SEXP x) {
  switch (TYPEOF(x)) {
    case LGLSXP:
    case INTSXP:
    case REALSXP:
    case CPLXSXP:
    case RAWSXP:
      return true;
    default:
      return false;
  }
}

// What R's coercion can turn into a character vector.
bool IsStringLike(SEXP x) {
  return IsNumberLike(x) || TYPEOF(x) == STRSXP || TYPEOF(x) == SYMSXP || TYPEOF(x) == CHARSXP;
}

// Writes values into every rowStride-th element of the list's last element,
// from rowOffset on. An element of another type is coerced to a copy, which
// receives the writes and is dropped.
template <int RTYPE, typename Store>
void WriteInterleaved(Rcpp::List& list, int rowStride, int rowOffset, int numRows, size_t count,
                      Store store) {
  if (rowOffset == 0) list.push_back(Rcpp::Vector<RTYPE>(numRows));
  SEXP last = list[list.size() - 1];
  const bool convertible = RTYPE == STRSXP ? IsStringLike(last) : IsNumberLike(last);
  if (!convertible)
    throw Rcpp::not_compatible(RTYPE == STRSXP ? "not compatible with STRSXP"
                                               : "not compatible with requested type");
  Rcpp::Vector<RTYPE> target = Rcpp::as<Rcpp::Vector<RTYPE>>(last);
  for (size_t i = 0; i < count; ++i) store(target, rowOffset + i * rowStride, i);
}

}  // namespace

size_t ValueVector::size() const {
  switch (m_vectorType) {
    case Integer:
      return m_intValues.size();
    case Real:
      return m_realValues.size();
    case String:
      return m_stringValues.size();
    default:
      return 0;
  }
}

void ValueVector::copyNumbers(void* data, size_t offset) const {
  if (m_vectorType == Integer)
    std::copy(m_intValues.begin(), m_intValues.end(), static_cast<int32_t*>(data) + offset);
  if (m_vectorType == Real)
    std::copy(m_realValues.begin(), m_realValues.end(), static_cast<double*>(data) + offset);
}

void ValueVector::writeValues(SEXP vector, size_t offset) const {
  switch (m_vectorType) {
    case Integer:
      copyNumbers(INTEGER(vector), offset);
      return;
    case Real:
      copyNumbers(REAL(vector), offset);
      return;
    case String: {
      StringValues::Cursor cursor = m_stringValues.cursor();
      for (size_t i = 0; i < m_stringValues.size(); ++i)
        SET_STRING_ELT(vector, offset + i, MakeString(cursor));
      for (size_t i : m_stringValues.missing()) SET_STRING_ELT(vector, offset + i, NA_STRING);
      return;
    }
    default:
      return;  // the caller has already refused these types
  }
}

// Allocates and fills the column's R vector; a large one is filled in huge
// pages, which fault in 512 times fewer. Runs under unwind
// protection, so it holds no C++ object whose destructor an R allocation
// error would skip.
SEXP ValueVector::makeColumnVector() const {
  const ValueVector* self = this;
  return makeConcatenatedVector(&self, 1, /*writeNumbers=*/true);
}

SEXP ValueVector::makeConcatenatedVector(const ValueVector* const* parts, size_t count,
                                         bool writeNumbers) {
  size_t rows = 0;
  for (size_t i = 0; i < count; ++i) rows += parts[i]->size();
  SEXP vector;
  switch (parts[0]->m_vectorType) {
    case Integer:
      vector = PROTECT(Rf_allocVector(INTSXP, rows));
      AdviseHugePages(INTEGER(vector), rows * sizeof(int32_t));
      break;
    case Real:
      vector = PROTECT(Rf_allocVector(REALSXP, rows));
      AdviseHugePages(REAL(vector), rows * sizeof(double));
      break;
    case String:
      vector = PROTECT(Rf_allocVector(STRSXP, rows));
      break;
    default:
      return R_NilValue;  // the caller has already refused these types
  }
  size_t offset = 0;
  for (size_t i = 0; i < count && (writeNumbers || parts[0]->m_vectorType == String); ++i) {
    parts[i]->writeValues(vector, offset);
    offset += parts[i]->size();
  }
  UNPROTECT(1);  // vector
  return vector;
}

void ValueVector::addColumnToList(Rcpp::List& list) const {
  if (m_vectorType == Ignore)
    throw Rcpp::exception("Internal error: 'Ignore' should not be used in addColumnToList");
  if (m_vectorType != Integer && m_vectorType != Real && m_vectorType != String)
    throw Rcpp::exception("Internal error: unknown m_vectorType");
  // An R error while allocating (memory exhausted) becomes a C++ exception
  // here, so the callers' files and buffers are still released.
  Rcpp::RObject column = Rcpp::unwindProtect(
      [](void* self) { return static_cast<const ValueVector*>(self)->makeColumnVector(); },
      const_cast<ValueVector*>(this));
  Rcpp::unwindProtect([&] {
    list.push_back(column);
    return R_NilValue;
  });
}

void* ValueVector::addConcatenatedToList(Rcpp::List& list,
                                         const std::vector<const ValueVector*>& parts) {
  const VectorType type = parts[0]->m_vectorType;
  if (type != Integer && type != Real && type != String)
    throw Rcpp::exception("Internal error: only typed columns are concatenated");
  Rcpp::RObject column = Rcpp::unwindProtect(
      [](void* data) {
        const auto& all = *static_cast<const std::vector<const ValueVector*>*>(data);
        return makeConcatenatedVector(all.data(), all.size(), /*writeNumbers=*/false);
      },
      const_cast<std::vector<const ValueVector*>*>(&parts));
  Rcpp::unwindProtect([&] {
    list.push_back(column);
    return R_NilValue;
  });
  if (type == Integer) return INTEGER(column);
  if (type == Real) return REAL(column);
  return nullptr;
}

void ValueVector::addColumnToList(Rcpp::List& list, int rowStride, int rowOffset,
                                  int numRows) const {
  switch (m_vectorType) {
    case Ignore:
      throw Rcpp::exception("Internal error: 'Ignore' should not be used in addColumnToList");
    case Integer:
      WriteInterleaved<INTSXP>(list, rowStride, rowOffset, numRows, m_intValues.size(),
                               [this](Rcpp::IntegerVector& target, size_t at, size_t i) {
                                 target[at] = m_intValues[i];
                               });
      return;
    case Real:
      WriteInterleaved<REALSXP>(list, rowStride, rowOffset, numRows, m_realValues.size(),
                                [this](Rcpp::NumericVector& target, size_t at, size_t i) {
                                  target[at] = m_realValues[i];
                                });
      return;
    case String: {
      // WriteInterleaved stores the values in order, as the cursor hands them out.
      StringValues::Cursor cursor = m_stringValues.cursor();
      const std::vector<size_t>& missing = m_stringValues.missing();
      size_t nextMissing = 0;
      WriteInterleaved<STRSXP>(list, rowStride, rowOffset, numRows, m_stringValues.size(),
                               [&](Rcpp::CharacterVector& target, size_t at, size_t i) {
                                 SEXP value = MakeString(cursor);
                                 if (nextMissing < missing.size() && missing[nextMissing] == i) {
                                   value = NA_STRING;
                                   ++nextMissing;
                                 }
                                 SET_STRING_ELT(target, at, value);
                               });
      return;
    }
  }
  throw Rcpp::exception("Internal error: unknown m_vectorType in addColumnToList2");
}
