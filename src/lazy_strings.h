// Character vectors whose R strings are made when R first asks for them
// (read_columns(lazy_strings = TRUE)): an ALTREP class that owns the read's
// texts in memory, never the file. Every value is the one the eager read
// makes, with the same mark. Only the R thread may use them.
#ifndef FERROLUND_LAZY_STRINGS_H
#define FERROLUND_LAZY_STRINGS_H

#include <R_ext/Rdynload.h>
#include <Rcpp.h>

#include <vector>

#include "columns.h"

// Registers the class; once, when the package's library is loaded.
void RegisterLazyStrings(DllInfo* dll);

// A character vector of the parts' values, in order, each string marked mark
// when it is made. Takes the parts (moved, not copied). An R allocation
// error comes back as a C++ exception, nothing leaked.
SEXP MakeLazyStrings(std::vector<StringValues> parts, cetype_t mark);

// One vector of the values of a list of such vectors, in order, still lazy:
// it shares their texts (empty character vectors are passed over).
// R_NilValue when no vector is left, or when one of them is
// not of the class, has made every string (its texts are gone) or marks its
// strings otherwise; R's own concatenation then joins them.
SEXP JoinLazyStrings(SEXP vectors);

#endif
