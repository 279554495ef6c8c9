#include "lazy_strings.h"

#include <R_ext/Altrep.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace {

// The read's texts of one column and where each value starts, or the texts
// of several such vectors joined end to end: never changed, and shared by
// the vectors that use them until each has made all its strings.
struct LazyTexts {
  LazyTexts(std::vector<StringValues> texts, cetype_t stringMark)
      : parts(std::move(texts)), mark(stringMark) {
    size_t values = 0;
    for (const StringValues& part : parts) values += part.size();
    starts.reserve(values);
    for (const StringValues& part : parts) part.appendStarts(&starts);
    count = starts.size();
    for (const char* start : starts) toMake += start == nullptr || *start != '\0';
  }
  LazyTexts(std::vector<std::shared_ptr<const LazyTexts>> joined, cetype_t stringMark)
      : pieces(std::move(joined)), mark(stringMark) {
    for (const std::shared_ptr<const LazyTexts>& piece : pieces) {
      firsts.push_back(count);
      count += piece->count;
      toMake += piece->toMake;
    }
  }
  // Where value i starts; nullptr for NA_character_.
  const char* start(size_t i) const {
    if (pieces.empty()) return starts[i];
    const size_t k =
        static_cast<size_t>(std::upper_bound(firsts.begin(), firsts.end(), i) - firsts.begin()) - 1;
    return pieces[k]->start(i - firsts[k]);
  }
  size_t bytesHeld() const {
    size_t bytes = starts.capacity() * sizeof(const char*);
    for (const StringValues& part : parts) bytes += part.bytesHeld();
    for (const std::shared_ptr<const LazyTexts>& piece : pieces) bytes += piece->bytesHeld();
    return bytes;
  }

  std::vector<StringValues> parts;
  std::vector<const char*> starts;
  // Joined: the pieces, and the index of each one's first value.
  std::vector<std::shared_ptr<const LazyTexts>> pieces;
  std::vector<size_t> firsts;
  cetype_t mark;
  size_t count = 0;
  // The values that are not "": "" is what an element not yet made holds.
  size_t toMake = 0;
};

// One vector of the class (its data1). Its data2 is R_NilValue until R asks
// for a string, then a plain character vector of its length that keeps each
// string made, so that a string stays alive as long as the vector: R's own
// code may hold one element while it asks for the next.
struct LazyColumn {
  std::shared_ptr<const LazyTexts> texts;  // null once every string is made
  R_xlen_t length;
  size_t made = 0;  // strings other than "" in the cache
};

R_altrep_class_t gLazyStrings;

LazyColumn& ColumnOf(SEXP x) {
  return *static_cast<LazyColumn*>(R_ExternalPtrAddr(R_altrep_data1(x)));
}

void FreeColumn(SEXP pointer) {
  delete static_cast<LazyColumn*>(R_ExternalPtrAddr(pointer));
  R_ClearExternalPtr(pointer);
}

// A vector of the class that owns no column yet: the caller gives it one
// (R_SetExternalPtrAddr of its data1) before any other R allocation, so that
// a failed allocation loses no C++ object.
SEXP NewLazyVector() {
  SEXP pointer = PROTECT(R_MakeExternalPtr(nullptr, R_NilValue, R_NilValue));
  R_RegisterCFinalizer(pointer, FreeColumn);
  SEXP vector = R_new_altrep(gLazyStrings, pointer, R_NilValue);
  UNPROTECT(1);  // pointer
  return vector;
}

SEXP CacheOf(SEXP x) {
  SEXP cache = R_altrep_data2(x);
  if (cache == R_NilValue) {
    cache = Rf_allocVector(STRSXP, ColumnOf(x).length);
    R_set_altrep_data2(x, cache);  // before any other allocation
  }
  return cache;
}

// Element i, made into the cache on first use; the texts go once every
// string is made.
SEXP MakeElement(LazyColumn& column, SEXP cache, R_xlen_t i) {
  SEXP value = STRING_ELT(cache, i);
  if (value != R_BlankString || column.texts == nullptr) return value;
  const LazyTexts& texts = *column.texts;
  const char* start = texts.start(static_cast<size_t>(i));
  if (start != nullptr && *start == '\0') return R_BlankString;
  value = start == nullptr
              ? NA_STRING
              : Rf_mkCharLenCE(start, static_cast<int>(std::strlen(start)), texts.mark);
  SET_STRING_ELT(cache, i, value);
  if (++column.made == texts.toMake) column.texts.reset();
  return value;
}

// The cache with every string made, the texts freed.
SEXP Materialise(SEXP x) {
  SEXP cache = CacheOf(x);
  LazyColumn& column = ColumnOf(x);
  for (R_xlen_t i = 0; i < column.length && column.texts != nullptr; ++i)
    MakeElement(column, cache, i);
  column.texts.reset();
  return cache;
}

R_xlen_t Length(SEXP x) { return ColumnOf(x).length; }

SEXP Elt(SEXP x, R_xlen_t i) {
  SEXP cache = CacheOf(x);
  return MakeElement(ColumnOf(x), cache, i);
}

void SetElt(SEXP x, R_xlen_t i, SEXP value) { SET_STRING_ELT(Materialise(x), i, value); }

void* Dataptr(SEXP x, Rboolean) { return DATAPTR(Materialise(x)); }

const void* DataptrOrNull(SEXP x) {
  return ColumnOf(x).texts == nullptr ? DATAPTR(R_altrep_data2(x)) : nullptr;
}

// A copy still lazy while the texts are held, sharing them; a plain copy of
// the cache once every string is made. R copies the attributes.
SEXP Duplicate(SEXP x, Rboolean) {
  const LazyColumn& column = ColumnOf(x);
  if (column.texts == nullptr) return Rf_duplicate(R_altrep_data2(x));
  SEXP vector = PROTECT(NewLazyVector());
  LazyColumn* copy = new (std::nothrow) LazyColumn{column.texts, column.length};
  UNPROTECT(1);  // vector
  if (copy == nullptr) Rf_error("cannot allocate a copy of a lazy string vector");
  R_SetExternalPtrAddr(R_altrep_data1(vector), copy);
  return vector;
}

Rboolean Inspect(SEXP x, int pre, int deep, int pvec, void (*inspectSubtree)(SEXP, int, int, int)) {
  const LazyColumn& column = ColumnOf(x);
  if (column.texts != nullptr)
    Rprintf(" lazy strings, %.0f of %.0f made, texts and index %.0f bytes\n",
            static_cast<double>(column.made), static_cast<double>(column.texts->toMake),
            static_cast<double>(column.texts->bytesHeld()));
  else
    Rprintf(" lazy strings, every string made\n");
  if (R_altrep_data2(x) != R_NilValue) inspectSubtree(R_altrep_data2(x), pre, deep, pvec);
  return TRUE;
}

// A vector of the texts' values, none made yet.
SEXP LazyVectorOf(std::shared_ptr<const LazyTexts> texts) {
  auto column = std::make_unique<LazyColumn>();
  column->length = static_cast<R_xlen_t>(texts->count);
  column->texts = std::move(texts);
  SEXP vector = Rcpp::unwindProtect([] { return NewLazyVector(); });
  R_SetExternalPtrAddr(R_altrep_data1(vector), column.release());
  return vector;
}

}  // namespace

void RegisterLazyStrings(DllInfo* dll) {
  gLazyStrings = R_make_altstring_class("ferrolund_lazy_strings", "ferrolund", dll);
  R_set_altrep_Length_method(gLazyStrings, Length);
  R_set_altrep_Inspect_method(gLazyStrings, Inspect);
  R_set_altrep_Duplicate_method(gLazyStrings, Duplicate);
  R_set_altvec_Dataptr_method(gLazyStrings, Dataptr);
  R_set_altvec_Dataptr_or_null_method(gLazyStrings, DataptrOrNull);
  R_set_altstring_Elt_method(gLazyStrings, Elt);
  R_set_altstring_Set_elt_method(gLazyStrings, SetElt);
  // No serialized state: R then writes the elements of a plain character
  // vector, so that a saved column reads back as one without this package.
}

SEXP MakeLazyStrings(std::vector<StringValues> parts, cetype_t mark) {
  return LazyVectorOf(std::make_shared<const LazyTexts>(std::move(parts), mark));
}

SEXP JoinLazyStrings(SEXP vectors) {
  std::vector<std::shared_ptr<const LazyTexts>> pieces;
  for (R_xlen_t k = 0; k < Rf_xlength(vectors); ++k) {
    SEXP vector = VECTOR_ELT(vectors, k);
    if (TYPEOF(vector) == STRSXP && XLENGTH(vector) == 0) continue;  // a file of no records
    if (!ALTREP(vector) || !R_altrep_inherits(vector, gLazyStrings)) return R_NilValue;
    const std::shared_ptr<const LazyTexts>& texts = ColumnOf(vector).texts;
    if (texts == nullptr || (!pieces.empty() && texts->mark != pieces.front()->mark))
      return R_NilValue;
    pieces.push_back(texts);
  }
  if (pieces.empty()) return R_NilValue;
  const cetype_t mark = pieces.front()->mark;
  return LazyVectorOf(std::make_shared<const LazyTexts>(std::move(pieces), mark));
}
