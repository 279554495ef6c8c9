#include "columns.h"

#include <R_ext/Altrep.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <new>

#include "errors.h"

namespace {

// Room for factor times the values stored; std::bad_alloc when that is more
// than the storage can address. Compared as doubles, so that no cast
// overflows; a size that a double rounds to max_size() is refused by reserve().
template <typename T>
void ReserveScaled(ValueStorage<T>& storage, double factor) {
  const double wanted = static_cast<double>(storage.size()) * factor;
  if (wanted >= static_cast<double>(storage.max_size())) throw std::bad_alloc();
  storage.reserve(static_cast<size_t>(wanted));
}

}  // namespace

void StringValues::append(const char* text, size_t length) {
  m_bytes.insert(m_bytes.end(), text, text + length);
  m_bytes.push_back('\0');
  ++m_count;
}

bool StringValues::appendOther(const char* text, size_t length, TextEncoding encoding) {
  if (!AppendText(text, length, encoding, &m_bytes)) return false;
  m_bytes.push_back('\0');
  ++m_count;
  return true;
}

void StringValues::appendMissing() {
  m_missing.push_back(m_count);
  append("", 0);
}

void StringValues::appendStarts(std::vector<const char*>* starts) const {
  const char* next = m_bytes.data();
  size_t nextMissing = 0;
  for (size_t i = 0; i < m_count; ++i) {
    const bool isMissing = nextMissing < m_missing.size() && m_missing[nextMissing] == i;
    nextMissing += isMissing;
    starts->push_back(isMissing ? nullptr : next);
    next += std::strlen(next) + 1;
  }
}

void StringValues::reserveForGrowth(double factor) { ReserveScaled(m_bytes, factor); }

MissingValues::MissingValues(std::vector<std::string> texts) : m_texts(std::move(texts)) {
  m_emptyIsMissing = std::find(m_texts.begin(), m_texts.end(), std::string()) != m_texts.end();
}

bool MissingValues::makesNumberMissing(const char* text) const {
  if (m_emptyIsMissing && text[std::strspn(text, " \t")] == '\0') return true;
  return matches(text, std::strlen(text));
}

const ColumnLetter* FindColumnLetter(char letter) {
  for (const ColumnLetter& row : kColumnLetters)
    if (row.letter == letter) return &row;
  return nullptr;
}

char LetterOfType(ValueVector::VectorType type) {
  for (const ColumnLetter& row : kColumnLetters)
    if (row.type == type) return row.letter;
  throw Rcpp::exception("Internal error: a type without a letter");
}

bool TypeFromLetter(char letter, ValueVector::VectorType* type) {
  const ColumnLetter* row = FindColumnLetter(letter);
  if (row == nullptr || !row->plainRules) return false;
  *type = row->type;
  return true;
}

namespace {

const TimeZone kUtc;

}  // namespace

ValueVector::ValueVector(VectorType type)
    : m_vectorType(type),
      m_decimalFastPath(DecimalFastPathHolds()),
      m_csvTakesText(csvTakesText()),
      m_timeZone(&kUtc) {}

FieldStatus ValueVector::processDecimalComma(const char* text, const MissingValues& missing) {
  double value;
  FieldStatus status = ParseRealDecimalComma(text, &value, m_decimalFastPath);
  if (status == FieldStatus::Rejected && missing.makesNumberMissing(text))
    status = FieldStatus::Missing;
  if (status != FieldStatus::Rejected)
    m_realValues.push_back(status == FieldStatus::Missing ? R_NaReal : value);
  return status;
}

FieldStatus ValueVector::processCsvOnlyField(const char* text) {
  FieldStatus status;
  switch (m_vectorType) {
    case Date: {
      double days;
      status = ParseDate(text, &days);
      if (status == FieldStatus::Value) m_realValues.push_back(days);
      return status;
    }
    case DateTime: {
      double seconds;
      status = ParseDateTime(text, *m_timeZone, &seconds);
      if (status == FieldStatus::Value) m_realValues.push_back(seconds);
      return status;
    }
    case Logical: {
      int32_t value;
      status = ParseLogical(text, &value);
      if (status == FieldStatus::Value) m_intValues.push_back(value);
      return status;
    }
    case Integer64: {
      int64_t value;
      status = ParseInteger64(text, &value);
      if (status == FieldStatus::Missing) value = INT64_MIN;  // bit64's NA
      if (status != FieldStatus::Rejected) {
        double bits;
        std::memcpy(&bits, &value, sizeof bits);
        m_realValues.push_back(bits);
      }
      return status;
    }
    default:
      // Throw, not Rcpp::exception: a worker thread may get here.
      Throw("Internal error: unknown m_vectorType");
  }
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
      case Logical:
        ReserveScaled(m_intValues, factor);
        return;
      case Real:
      case Date:
      case DateTime:
      case Integer64:
        ReserveScaled(m_realValues, factor);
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

size_t ValueVector::numberBytes(size_t count) const {
  if (storesIntegers()) return count * sizeof(int32_t);
  if (storesDoubles()) return count * sizeof(double);
  return 0;
}

void ValueVector::useArena(ValueArena* arena) {
  m_intValues = ValueStorage<int32_t>(ValueBlockAllocator<int32_t>(arena));
  m_realValues = ValueStorage<double>(ValueBlockAllocator<double>(arena));
}

void ValueVector::reserveNumbers(size_t count) {
  if (storesIntegers()) m_intValues.reserve(m_intValues.size() + count);
  if (storesDoubles()) m_realValues.reserve(m_realValues.size() + count);
}

cetype_t MarkOf(TextEncoding encoding) {
  return encoding == TextEncoding::Native ? CE_NATIVE : CE_UTF8;
}

namespace {

// The next value of the cursor as an R string.
SEXP MakeString(StringValues::Cursor& cursor, cetype_t mark) {
  const char* bytes;
  size_t length;
  cursor.next(&bytes, &length);
  return Rf_mkCharLenCE(bytes, static_cast<int>(length), mark);
}

// Whether value i is missing, missing[*nextMissing] being the first missing
// value at or after i; steps past it if so.
bool TakeMissing(const std::vector<size_t>& missing, size_t* nextMissing, size_t i) {
  if (*nextMissing == missing.size() || missing[*nextMissing] != i) return false;
  ++*nextMissing;
  return true;
}

// Values [from, to) of a column, made from the cursor, which stands at value
// from, into the elements from offset + from on of a character vector;
// *nextMissing indexes the first missing value at or after from.
struct StringSlice {
  SEXP vector;
  size_t offset;
  StringValues::Cursor* cursor;
  const std::vector<size_t>* missing;
  size_t* nextMissing;
  size_t from, to;
  cetype_t mark;
  StringCache* cache;  // nullptr: every string asked of R
};

// Fills a StringSlice from R alone; runs under unwind protection.
SEXP FillStringsFromR(const StringSlice& slice) {
  const std::vector<size_t>& missing = *slice.missing;
  for (size_t i = slice.from; i < slice.to; ++i) {
    const char* bytes;
    size_t length;
    slice.cursor->next(&bytes, &length);
    SEXP value = TakeMissing(missing, slice.nextMissing, i)
                     ? NA_STRING
                     : Rf_mkCharLenCE(bytes, static_cast<int>(length), slice.mark);
    SET_STRING_ELT(slice.vector, slice.offset + i, value);
  }
  return R_NilValue;
}

// A text of a slice, hashed a few values before the cache looks it up, so
// that the table's line is on its way meanwhile.
struct HashedText {
  const char* bytes;
  size_t length;
  uint64_t hash;
};

// Fills a StringSlice through its cache; runs under unwind protection.
SEXP FillStringsFromCache(const StringSlice& slice) {
  constexpr size_t kAhead = 8;  // a power of two
  StringCache& cache = *slice.cache;
  HashedText ahead[kAhead];
  const auto hashNext = [&](size_t i) {
    HashedText& text = ahead[i % kAhead];
    slice.cursor->next(&text.bytes, &text.length);
    text.hash = StringCache::hash(text.bytes, text.length);
    cache.prefetch(text.hash);
  };
  for (size_t i = slice.from; i < std::min(slice.to, slice.from + kAhead); ++i) hashNext(i);
  const std::vector<size_t>& missing = *slice.missing;
  for (size_t i = slice.from; i < slice.to; ++i) {
    const HashedText text = ahead[i % kAhead];
    if (i + kAhead < slice.to) hashNext(i + kAhead);
    SEXP value = TakeMissing(missing, slice.nextMissing, i)
                     ? NA_STRING
                     : cache.get(text.bytes, text.length, text.hash);
    SET_STRING_ELT(slice.vector, slice.offset + i, value);
  }
  return R_NilValue;
}

// Fills a StringSlice; runs under unwind protection.
SEXP FillStrings(void* data) {
  const StringSlice& slice = *static_cast<StringSlice*>(data);
  if (slice.cache == nullptr || slice.cache->passesBy(slice.to - slice.from))
    return FillStringsFromR(slice);
  return FillStringsFromCache(slice);
}

// Strings are made in slices this long: about a millisecond of R's work each.
constexpr size_t kStringSlice = 1 << 14;

// R runs the element method of a character vector of a class with its
// collector held off: work run inside one makes strings without the
// collections that would walk every string made so far and free none of
// them. On a column of distinct texts they took 1.4 s of a 3.3 s read, seven
// collections where one runs once R's heap has grown to hold them. The
// carrier is one vector of such a class, whose only element runs gHeldWork;
// it and its continuation token are made once and kept, since an allocation
// between two runs would run the collection held off.
R_altrep_class_t gSliceCarrier;
SEXP gCarrier = nullptr;
SEXP gCarrierToken = nullptr;
struct HeldWork {
  SEXP (*work)(void*);
  void* data;
};
HeldWork gHeldWork;

SEXP CarrierElt(SEXP, R_xlen_t) {
  gHeldWork.work(gHeldWork.data);
  return R_BlankString;
}

R_xlen_t CarrierLength(SEXP) { return 1; }

SEXP ReachCarrier(void*) {
  STRING_ELT(gCarrier, 0);
  return R_NilValue;
}

struct JumpBuffer {
  std::jmp_buf buffer;
};

void JumpIfUnwinding(void* data, Rboolean jump) {
  if (jump) std::longjmp(static_cast<JumpBuffer*>(data)->buffer, 1);
}

struct HeldAllocation {
  SEXPTYPE type;
  R_xlen_t length;
  SEXP vector;
};

SEXP AllocateInHeldWork(void* data) {
  HeldAllocation& allocation = *static_cast<HeldAllocation*>(data);
  allocation.vector = Rf_allocVector(allocation.type, allocation.length);
  return R_NilValue;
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

// Sets the class (and the time zone) that R gives a vector of the type.
void SetClass(SEXP vector, ValueVector::VectorType type, const TimeZone& zone) {
  switch (type) {
    case ValueVector::Date:
      Rf_setAttrib(vector, R_ClassSymbol, Rf_mkString("Date"));
      return;
    case ValueVector::DateTime: {
      SEXP classes = PROTECT(Rf_allocVector(STRSXP, 2));
      SET_STRING_ELT(classes, 0, Rf_mkChar("POSIXct"));
      SET_STRING_ELT(classes, 1, Rf_mkChar("POSIXt"));
      Rf_setAttrib(vector, R_ClassSymbol, classes);
      UNPROTECT(1);  // classes
      Rf_setAttrib(vector, Rf_install("tzone"), Rf_mkString(zone.name().c_str()));
      return;
    }
    case ValueVector::Integer64:
      Rf_setAttrib(vector, R_ClassSymbol, Rf_mkString("integer64"));
      return;
    default:
      return;
  }
}

// The first element of a vector of numbers: integers, logicals or doubles.
void* NumbersOf(SEXP vector) {
  if (TYPEOF(vector) == REALSXP) return REAL(vector);
  if (TYPEOF(vector) == LGLSXP) return LOGICAL(vector);
  return INTEGER(vector);
}

}  // namespace

size_t ValueVector::size() const {
  if (storesIntegers()) return m_intValues.size();
  if (storesDoubles()) return m_realValues.size();
  if (m_vectorType == String) return m_stringValues.size();
  return 0;
}

void ValueVector::copyNumbers(void* data, size_t offset) const {
  if (storesIntegers())
    std::copy(m_intValues.begin(), m_intValues.end(), static_cast<int32_t*>(data) + offset);
  if (storesDoubles())
    std::copy(m_realValues.begin(), m_realValues.end(), static_cast<double*>(data) + offset);
}

// Allocates and fills the column's R vector; a large one is filled in huge
// pages, which fault in 512 times fewer. Runs under unwind
// protection, so it holds no C++ object whose destructor an R allocation
// error would skip.
SEXP ValueVector::makeColumnVector() const {
  switch (m_vectorType) {
    case Integer: {
      SEXP vector = Rf_allocVector(INTSXP, m_intValues.size());
      AdviseHugePages(INTEGER(vector), m_intValues.size() * sizeof(int32_t));
      std::copy(m_intValues.begin(), m_intValues.end(), INTEGER(vector));
      return vector;
    }
    case Logical: {
      SEXP vector = Rf_allocVector(LGLSXP, m_intValues.size());
      AdviseHugePages(LOGICAL(vector), m_intValues.size() * sizeof(int32_t));
      std::copy(m_intValues.begin(), m_intValues.end(), LOGICAL(vector));
      return vector;
    }
    case Real:
    case Date:
    case DateTime:
    case Integer64: {
      SEXP vector = PROTECT(Rf_allocVector(REALSXP, m_realValues.size()));
      AdviseHugePages(REAL(vector), m_realValues.size() * sizeof(double));
      std::copy(m_realValues.begin(), m_realValues.end(), REAL(vector));
      SetClass(vector, m_vectorType, *m_timeZone);
      UNPROTECT(1);  // vector
      return vector;
    }
    default:
      return R_NilValue;  // strings are written by writeStrings, other types refused
  }
}

SEXP ValueVector::makeConcatenatedVector(const ValueVector* const* parts, size_t count) {
  size_t rows = 0;
  for (size_t i = 0; i < count; ++i) rows += parts[i]->size();
  const ValueVector& first = *parts[0];
  SEXP vector;
  if (first.storesIntegers()) {
    vector = PROTECT(Rf_allocVector(first.m_vectorType == Logical ? LGLSXP : INTSXP, rows));
    AdviseHugePages(NumbersOf(vector), rows * sizeof(int32_t));
  } else if (first.storesDoubles()) {
    vector = PROTECT(Rf_allocVector(REALSXP, rows));
    AdviseHugePages(REAL(vector), rows * sizeof(double));
    SetClass(vector, first.m_vectorType, *first.m_timeZone);
  } else if (first.m_vectorType == String) {
    vector = PROTECT(Rf_allocVector(STRSXP, rows));
  } else {
    return R_NilValue;  // the caller has already refused these types
  }
  UNPROTECT(1);  // vector
  return vector;
}

cetype_t ValueVector::stringMark() const { return MarkOf(m_textEncoding); }

void RunWithCollectorHeld(SEXP (*work)(void*), void* data) {
  // Before the package's library registers the class (the C++ units embed R
  // without loading it), with the collector free.
  if (gSliceCarrier.ptr == nullptr) {
    Rcpp::unwindProtect(work, data);
    return;
  }
  if (gCarrier == nullptr)
    Rcpp::unwindProtect([] {
      gCarrierToken = R_MakeUnwindCont();
      R_PreserveObject(gCarrierToken);
      gCarrier = R_new_altrep(gSliceCarrier, R_NilValue, R_NilValue);
      R_PreserveObject(gCarrier);
      return R_NilValue;
    });
  gHeldWork = {work, data};
  // As Rcpp::unwindProtect does, with the token kept.
  JumpBuffer jump;
  if (setjmp(jump.buffer)) {
    R_PreserveObject(gCarrierToken);  // once more: Rcpp releases it as R's unwind goes on
    throw Rcpp::LongjumpException(gCarrierToken);
  }
  R_UnwindProtect(ReachCarrier, nullptr, JumpIfUnwinding, &jump, gCarrierToken);
  SETCAR(gCarrierToken, R_NilValue);  // where R keeps the callback's value
}

SEXP AllocateHeld(SEXPTYPE type, R_xlen_t length) {
  HeldAllocation allocation{type, length, R_NilValue};
  RunWithCollectorHeld(AllocateInHeldWork, &allocation);
  return allocation.vector;
}

void RegisterStringSlices(DllInfo* dll) {
  gSliceCarrier = R_make_altstring_class("ferrolund_string_slices", "ferrolund", dll);
  R_set_altrep_Length_method(gSliceCarrier, CarrierLength);
  R_set_altstring_Elt_method(gSliceCarrier, CarrierElt);
}

StringCache::StringCache(cetype_t mark, size_t strings) : m_mark(mark) {
  size_t entries = 64;
  while (entries < strings && entries < (size_t{1} << 16)) entries *= 2;
  m_sets.resize(entries / kWays);
  m_setMask = m_sets.size() - 1;
}

// Looked up in windows of this many; after one of less than half hits,
// where a miss costs about what a hit saves, seven pass by.
constexpr size_t kCacheWindow = 1 << 14;

bool StringCache::passesBy(size_t count) {
  if (m_passedBy == 0) return false;
  m_passedBy -= std::min(count, m_passedBy);
  return true;
}

SEXP StringCache::get(const char* bytes, size_t length, uint64_t hash) {
  if (++m_lookups == kCacheWindow) {
    if (m_hits < kCacheWindow / 2) m_passedBy = 7 * kCacheWindow;
    m_lookups = m_hits = 0;
  }
  Entry* const set = m_sets[setOf(hash)].way;
  const auto check = static_cast<uint32_t>(hash);
  for (size_t way = 0; way < kWays; ++way) {
    const Entry entry = set[way];
    if (entry.check == check && entry.length == length && entry.string != nullptr &&
        std::memcmp(CHAR(entry.string), bytes, length) == 0) {
      ++m_hits;
      std::move_backward(set, set + way, set + way + 1);
      set[0] = entry;
      return entry.string;
    }
  }
  SEXP string = Rf_mkCharLenCE(bytes, static_cast<int>(length), m_mark);
  std::move_backward(set, set + kWays - 1, set + kWays);
  set[0] = {string, check, static_cast<uint32_t>(length)};
  return string;
}

void StringCache::clear() { std::fill(m_sets.begin(), m_sets.end(), Set()); }

void ValueVector::writeStrings(SEXP vector, size_t offset, StringObserver* observer,
                               StringCache* cache) const {
  const size_t n = m_stringValues.size();
  StringValues::Cursor cursor = m_stringValues.cursor();
  size_t nextMissing = 0;
  const cetype_t mark = MarkOf(m_textEncoding);
  StringSlice slice{vector,
                    offset,
                    &cursor,
                    &m_stringValues.missing(),
                    &nextMissing,
                    0,
                    0,
                    mark,
                    cache != nullptr && cache->mark() == mark ? cache : nullptr};
  for (size_t from = 0; from < n; from += kStringSlice) {
    slice.from = from;
    slice.to = std::min(n, from + kStringSlice);
    RunWithCollectorHeld(FillStrings, &slice);
    if (observer != nullptr) observer->stringsMade(slice.to - slice.from);
  }
}

void ValueVector::addColumnToList(Rcpp::List& list) const {
  if (m_vectorType == Ignore)
    throw Rcpp::exception("Internal error: 'Ignore' should not be used in addColumnToList");
  if (std::none_of(std::begin(kColumnLetters), std::end(kColumnLetters),
                   [this](const ColumnLetter& row) { return row.type == m_vectorType; }))
    throw Rcpp::exception("Internal error: unknown m_vectorType");
  // An R error while allocating (memory exhausted) becomes a C++ exception
  // here, so the callers' files and buffers are still released.
  const size_t strings = m_stringValues.size();
  Rcpp::RObject column =
      m_vectorType == String
          ? Rcpp::RObject(
                Rcpp::unwindProtect([strings] { return Rf_allocVector(STRSXP, strings); }))
          : Rcpp::RObject(Rcpp::unwindProtect(
                [](void* self) {
                  return static_cast<const ValueVector*>(self)->makeColumnVector();
                },
                const_cast<ValueVector*>(this)));
  if (m_vectorType == String) writeStrings(column, 0, /*observer=*/nullptr);
  Rcpp::unwindProtect([&] {
    list.push_back(column);
    return R_NilValue;
  });
}

void* ValueVector::addConcatenatedToList(Rcpp::List& list,
                                         const std::vector<const ValueVector*>& parts) {
  const ValueVector& first = *parts[0];
  if (first.m_vectorType == Ignore)
    throw Rcpp::exception("Internal error: only typed columns are concatenated");
  Rcpp::RObject column = Rcpp::unwindProtect(
      [](void* data) {
        const auto& all = *static_cast<const std::vector<const ValueVector*>*>(data);
        return makeConcatenatedVector(all.data(), all.size());
      },
      const_cast<std::vector<const ValueVector*>*>(&parts));
  Rcpp::unwindProtect([&] {
    list.push_back(column);
    return R_NilValue;
  });
  if (first.storesIntegers() || first.storesDoubles()) return NumbersOf(column);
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
    case Logical:
    case Date:
    case DateTime:
    case Integer64:
      throw Rcpp::exception("Internal error: only the plain rules' types are written interleaved");
    case String: {
      // WriteInterleaved stores the values in order, as the cursor hands them out.
      StringValues::Cursor cursor = m_stringValues.cursor();
      const std::vector<size_t>& missing = m_stringValues.missing();
      size_t nextMissing = 0;
      const cetype_t mark = MarkOf(m_textEncoding);
      WriteInterleaved<STRSXP>(list, rowStride, rowOffset, numRows, m_stringValues.size(),
                               [&](Rcpp::CharacterVector& target, size_t at, size_t i) {
                                 SEXP value = MakeString(cursor, mark);
                                 if (TakeMissing(missing, &nextMissing, i)) value = NA_STRING;
                                 SET_STRING_ELT(target, at, value);
                               });
      return;
    }
  }
  throw Rcpp::exception("Internal error: unknown m_vectorType in addColumnToList2");
}
