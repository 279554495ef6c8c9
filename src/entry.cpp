// RFerrolund, the routine R calls through .Call, and the module's error
// routines. This is the only place where a failure stops being a C++
// exception and becomes an R error.
#include <Rcpp.h>

#include <cstdarg>
#include <cstdio>

#include "errors.h"
#include "reader.h"
#include "sampling.h"
#include "sources.h"
#include "workers.h"

namespace {

// Formats into the caller's buffer; the last byte is always a NUL, so a text
// that does not fit is cut rather than refused.
void FormatInto(char (&buffer)[kMaxMessageLength + 1], const char* format, va_list args) {
  vsnprintf(buffer, sizeof buffer, format, args);
  buffer[kMaxMessageLength] = '\0';
}

// The entry checks type and length itself so that the refusals carry the
// module's own texts, then lets Rcpp::as convert with R's coercion rules.
bool IsScalarConvertibleType(SEXP value) {
  switch (TYPEOF(value)) {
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

void CheckScalar(SEXP value) {
  if (Rf_xlength(value) != 1) throw Rcpp::not_compatible("expecting a single value");
  if (!IsScalarConvertibleType(value))
    throw Rcpp::not_compatible("not compatible with requested type");
}

// R's coercion may warn (3e9 becomes NA), and with options(warn = 2) that
// warning is an R error: unwind protection turns it into a C++ exception, so
// the random-number scope is still left. The value was checked before, so
// nothing throws inside.
template <typename T>
T ConvertScalar(SEXP value) {
  CheckScalar(value);
  T converted{};
  Rcpp::unwindProtect([&] {
    converted = Rcpp::as<T>(value);
    return R_NilValue;
  });
  return converted;
}

int AsInt(SEXP value) { return ConvertScalar<int>(value); }

bool AsBool(SEXP value) { return ConvertScalar<bool>(value); }

std::string AsString(SEXP value) {
  if (!Rf_isString(value)) throw Rcpp::not_compatible("expecting a string");
  if (Rf_xlength(value) != 1) throw Rcpp::not_compatible("expecting a single value");
  return Rcpp::as<std::string>(value);
}

std::vector<std::string> AsStrings(SEXP value) {
  if (!Rf_isString(value)) throw Rcpp::not_compatible("expecting a string vector");
  for (R_xlen_t i = 0; i < Rf_xlength(value); ++i)
    if (STRING_ELT(value, i) == NA_STRING) throw Rcpp::not_compatible("expecting no NA");
  return Rcpp::as<std::vector<std::string>>(value);
}

// Runs read inside Rcpp's random-number scope and keeps its result
// protected across the end of that scope.
template <typename Read>
SEXP InRngScope(Read read) {
  SEXP result;
  {
    Rcpp::RNGScope rngScope;
    {
      Rcpp::RObject value = read();
      result = PROTECT(value);  // result, across the end of the RNG scope
    }
  }
  UNPROTECT(1);  // result
  return result;
}

}  // namespace

void Throw(const char* format, ...) {
  char buffer[kMaxMessageLength + 1];
  va_list args;
  va_start(args, format);
  FormatInto(buffer, format, args);
  va_end(args);
  throw Rcpp::exception(buffer);
}

std::string getString(const char* format, ...) {
  char buffer[kMaxMessageLength + 1];
  va_list args;
  va_start(args, format);
  FormatInto(buffer, format, args);
  va_end(args);
  return std::string(buffer);
}

extern "C" SEXP RFerrolund(SEXP fileName, SEXP columnSpec, SEXP maxLineLength, SEXP hasHeader,
                           SEXP numThreads) {
  BEGIN_RCPP
  return InRngScope([&]() -> Rcpp::RObject {
    // Converted one statement at a time, last argument first, so the
    // refusal a caller sees does not depend on the compiler.
    const int threads = AsInt(numThreads);
    const bool header = AsBool(hasHeader);
    const int lineLength = AsInt(maxLineLength);
    std::string spec = AsString(columnSpec);
    std::string path = AsString(fileName);
    return Ferrolund(std::move(path), std::move(spec), lineLength, header, threads);
  });
  END_RCPP
}

namespace {

// A test's settings of the CSV-mode read, from options(ferrolund.test_hooks):
// a small block size puts seams anywhere, a small chunk size puts a threaded
// read's chunk edges anywhere, an interrupt at a given block
// stands in for Ctrl-C, and a zero threshold shows the progress bar at once.
void ApplyTestHooks(SEXP hooks, CsvReadOptions* options) {
  if (Rf_isNull(hooks)) return;
  const Rcpp::List list(hooks);
  const Rcpp::CharacterVector names = list.names();
  for (R_xlen_t i = 0; i < list.size(); ++i) {
    const std::string name = Rcpp::as<std::string>(names[i]);
    const double value = Rcpp::as<double>(list[i]);
    if (name == "block_size")
      options->blockSize = static_cast<size_t>(value);
    else if (name == "chunk_size")
      options->chunkBytes = static_cast<size_t>(value);
    else if (name == "interrupt_at_block")
      options->monitor.interruptAtBlock = static_cast<long long>(value);
    else if (name == "progress_after")
      options->monitor.showIfLongerThan = value;
    else
      throw Rcpp::exception(("unknown test hook '" + name + "'").c_str());
  }
}

}  // namespace

// The CSV-mode read of read_columns(); the R side has checked its arguments.
extern "C" SEXP RFerrolundCsv(SEXP fileName, SEXP columnSpec, SEXP hasHeader, SEXP na,
                              SEXP maxLineLength, SEXP numThreads, SEXP delim, SEXP decimalMark,
                              SEXP member, SEXP progress, SEXP testHooks) {
  BEGIN_RCPP
  return InRngScope([&]() -> Rcpp::RObject {
    CsvReadOptions options;
    ApplyTestHooks(testHooks, &options);
    options.monitor.progress = AsBool(progress);
    options.member = AsString(member);
    options.decimalComma = AsString(decimalMark) == ",";
    options.delimiter = AsString(delim).at(0);
    const int threads = AsInt(numThreads);
    const int lineLength = AsInt(maxLineLength);
    const MissingValues missing(AsStrings(na));
    const bool header = AsBool(hasHeader);
    std::string spec = AsString(columnSpec);
    std::string path = AsString(fileName);
    return FerrolundCsv(std::move(path), std::move(spec), header, missing, lineLength, threads,
                        options);
  });
  END_RCPP
}

// The column types settled from a sample of the file, or NULL when the full
// read should run and raise its own error; the R side has checked its
// arguments.
// delim is one character and decimalMark "." or ","; member is "" for the
// only member of a zip archive.
extern "C" SEXP RFerrolundSample(SEXP fileName, SEXP hasHeader, SEXP csv, SEXP na, SEXP sampleLines,
                                 SEXP maxLineLength, SEXP delim, SEXP decimalMark, SEXP member) {
  BEGIN_RCPP
  return InRngScope([&]() -> Rcpp::RObject {
    SampleOptions options;
    const std::string delimiter = AsString(delim);
    if (delimiter.size() != 1) throw Rcpp::not_compatible("expecting one character");
    options.delimiter = delimiter[0];
    options.decimalComma = AsString(decimalMark) == ",";
    options.member = AsString(member);
    options.maxLineLength = AsInt(maxLineLength);
    options.sampleLines = AsInt(sampleLines);
    options.na = AsStrings(na);
    options.csv = AsBool(csv);
    options.hasHeader = AsBool(hasHeader);
    const std::string path = AsString(fileName);
    return FerrolundSample(path, options);
  });
  END_RCPP
}

// The cores this process may run on, for the default thread count.
extern "C" SEXP RFerrolundCores() {
  BEGIN_RCPP
  return Rcpp::wrap(AvailableCores());
  END_RCPP
}

// The compression formats this build reads, by name.
extern "C" SEXP RFerrolundFormats() {
  BEGIN_RCPP
  const Compression formats[] = {Compression::Gzip, Compression::Bzip2, Compression::Xz,
                                 Compression::Zstd, Compression::Zip};
  Rcpp::LogicalVector compiled;
  for (Compression format : formats)
    compiled.push_back(CanDecompress(format), CompressionName(format));
  return compiled;
  END_RCPP
}

// The compression the file's first bytes announce ("gzip", ...), "" for
// none, or NA for a path that is no regular file, which is not opened.
extern "C" SEXP RFerrolundCompression(SEXP fileName) {
  BEGIN_RCPP
  const std::optional<Compression> compression = FileCompression(AsString(fileName));
  if (!compression) return Rcpp::CharacterVector::create(NA_STRING);
  return Rcpp::wrap(std::string(CompressionName(*compression)));
  END_RCPP
}
