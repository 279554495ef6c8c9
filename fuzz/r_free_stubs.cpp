// src/text_input.cpp holds the header reader next to the line reader and the
// splitter, so its object refers to the error routine, the column values and
// R's console. The R-free fuzz target never calls them; these stand-ins
// abort if it ever does, and keep R out of the process.
#include <cstdio>
#include <cstdlib>

#include "columns.h"
#include "errors.h"

namespace {
[[noreturn]] void Unexpected(const char* name) {
  std::fprintf(stderr, "R-free fuzz target reached %s\n", name);
  std::abort();
}
}  // namespace

void Throw(const char*, ...) { Unexpected("Throw"); }
void ValueVector::setType(VectorType) { Unexpected("ValueVector::setType"); }
bool ValueVector::processWithCheck(const char*, bool) { Unexpected("ValueVector::processWithCheck"); }
extern "C" {
void Rprintf(const char*, ...) { Unexpected("Rprintf"); }
void REprintf(const char*, ...) { Unexpected("REprintf"); }
void R_FlushConsole(void) { Unexpected("R_FlushConsole"); }
}
