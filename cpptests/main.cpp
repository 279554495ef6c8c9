// Unit tests need a live R: Rcpp's vectors, conversions and exceptions call
// into the R session and into the Rcpp package's registered routines.
#define R_NO_REMAP
#include <Rembedded.h>
#include <Rinternals.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  const char* args[] = {"R", "--vanilla", "--silent"};
  Rf_initEmbeddedR(3, const_cast<char**>(args));
  Rf_eval(Rf_lang2(Rf_install("library"), Rf_mkString("Rcpp")), R_GlobalEnv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
