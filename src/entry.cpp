// RFerrolund, the routine R calls through .Call, and the module's error
// routines. This is the only place where a failure stops being a C++
// exception and becomes an R error.
#include <Rcpp.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "errors.h"
#include "lazy_strings.h"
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

// The R side has checked the name.
TextEncoding AsTextEncoding(SEXP value) {
  TextEncoding encoding;
  if (!TextEncodingFromName(AsString(value), &encoding))
    throw Rcpp::not_compatible("expecting the name of a text encoding");
  return encoding;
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
  if (t_onWorkerThread) throw WorkerError(buffer);
  throw Rcpp::exception(buffer);
}

void ThrowInvalidUtf8(long long line, int column) {
  Throw(
      "Invalid UTF-8 in field (line %lld, col %d): if the file is not UTF-8, read it with "
      "`encoding = \"latin1\"` (or \"windows-1252\")",
      line, column);
}

std::string getString(const char* format, ...) {
  char buffer[kMaxMessageLength + 1];
  va_list args;
  va_start(args, format);
  FormatInto(buffer, format, args);
  va_end(args);
  return std::string(buffer);
}

namespace {

// The module's five arguments, converted one statement at a time, last
// argument first, so the refusal a caller sees does not depend on the
// compiler; then read as read says.
template <typename Read>
SEXP ReadWithModuleArguments(SEXP fileName, SEXP columnSpec, SEXP maxLineLength, SEXP hasHeader,
                             SEXP numThreads, Read read) {
  return InRngScope([&]() -> Rcpp::RObject {
    const int threads = AsInt(numThreads);
    const bool header = AsBool(hasHeader);
    const int lineLength = AsInt(maxLineLength);
    std::string spec = AsString(columnSpec);
    std::string path = AsString(fileName);
    return read(std::move(path), std::move(spec), lineLength, header, threads);
  });
}

}  // namespace

extern "C" SEXP RFerrolund(SEXP fileName, SEXP columnSpec, SEXP maxLineLength, SEXP hasHeader,
                           SEXP numThreads) {
  BEGIN_RCPP
  return ReadWithModuleArguments(fileName, columnSpec, maxLineLength, hasHeader, numThreads,
                                 Ferrolund);
  END_RCPP
}

// read_columns(quote = "") on a path that is no regular file: the module's
// read after a look at the first bytes, or the compression they announce.
// The arguments are converted as RFerrolund converts them.
extern "C" SEXP RFerrolundStream(SEXP fileName, SEXP columnSpec, SEXP maxLineLength, SEXP hasHeader,
                                 SEXP numThreads) {
  BEGIN_RCPP
  return ReadWithModuleArguments(fileName, columnSpec, maxLineLength, hasHeader, numThreads,
                                 FerrolundStream);
  END_RCPP
}

namespace {

// The hooks that make an interrupt pending at a poll of one phase, in
// place of Ctrl-C.
constexpr struct {
  const char* name;
  ReadPhase phase;
} kInterruptHooks[] = {{"interrupt_at_sample_read", ReadPhase::Sampling},
                       {"interrupt_at_block", ReadPhase::Reading},
                       {"interrupt_at_string_slice", ReadPhase::MakingStrings},
                       {"interrupt_at_assembly_step", ReadPhase::Assembling}};

// A test's setting of the polls and the bar: an interrupt at a given poll
// of a phase, or a zero threshold that shows the bar at once; false for a
// name that is none of them.
bool ApplyMonitorHook(const std::string& name, double value, ReadMonitor::Options* options) {
  for (const auto& hook : kInterruptHooks) {
    if (name != hook.name) continue;
    options->interruptAt[static_cast<size_t>(hook.phase)] = static_cast<long long>(value);
    return true;
  }
  if (name != "progress_after") return false;
  options->showIfLongerThan = value;
  return true;
}

// Calls apply(name, value) for each of options(ferrolund.test_hooks).
template <typename Apply>
void ForEachTestHook(SEXP hooks, Apply apply) {
  if (Rf_isNull(hooks)) return;
  const Rcpp::List list(hooks);
  const Rcpp::CharacterVector names = list.names();
  for (R_xlen_t i = 0; i < list.size(); ++i)
    apply(Rcpp::as<std::string>(names[i]), Rcpp::as<double>(list[i]));
}

// A test's settings of the CSV-mode read: a small block size puts seams
// anywhere, a small chunk size puts a threaded read's chunk edges anywhere,
// and the monitor's hooks stand in for Ctrl-C and for time.
void ApplyTestHooks(SEXP hooks, CsvReadOptions* options) {
  ForEachTestHook(hooks, [options](const std::string& name, double value) {
    if (name == "block_size")
      options->blockSize = static_cast<size_t>(value);
    else if (name == "chunk_size")
      options->chunkBytes = static_cast<size_t>(value);
    else if (!ApplyMonitorHook(name, value, &options->monitor))
      throw Rcpp::exception(("unknown test hook '" + name + "'").c_str());
  });
}

// The time zone of date-times without one: list(name, transitions,
// offsets, span_end) as R/types.R learns it; NULL for UTC.
TimeZone AsTimeZone(SEXP zone) {
  if (Rf_isNull(zone)) return TimeZone();
  const Rcpp::List list(zone);
  const Rcpp::NumericVector transitions = list["transitions"];
  const Rcpp::IntegerVector offsets = list["offsets"];
  if (offsets.size() != transitions.size() + 1)
    throw Rcpp::exception("Internal error: a time zone needs one offset more than transitions");
  return TimeZone(Rcpp::as<std::string>(list["name"]),
                  std::vector<int64_t>(transitions.begin(), transitions.end()),
                  std::vector<int32_t>(offsets.begin(), offsets.end()),
                  static_cast<int64_t>(Rcpp::as<double>(list["span_end"])));
}

}  // namespace

namespace {

// A field of the read plan, the one list read_columns() hands over.
SEXP PlanField(const Rcpp::List& plan, const char* name) { return plan[name]; }

// A whole number held in a double (Inf for none: -1), as R checked it.
long long AsCount(SEXP value) {
  const double count = ConvertScalar<double>(value);
  return std::isinf(count) ? -1 : static_cast<long long>(count);
}

ColumnRequest ColumnRequestFrom(const Rcpp::List& plan) {
  ColumnRequest request;
  const SEXP select = PlanField(plan, "col_select");
  request.selects = !Rf_isNull(select);
  if (Rf_isString(select))
    request.selectNames = AsStrings(select);
  else if (request.selects)
    request.selectPositions = Rcpp::as<std::vector<int>>(select);
  const SEXP pinned = PlanField(plan, "pinned");
  if (!Rf_isNull(pinned)) {
    request.pinnedNames = AsStrings(Rf_getAttrib(pinned, R_NamesSymbol));
    for (const std::string& letter : AsStrings(pinned)) request.pinnedLetters += letter.at(0);
  }
  return request;
}

// The rows, columns and bytes of the plan; text points into the plan's raw
// vector, which the caller of .Call keeps.
ReadChoices ChoicesFrom(const Rcpp::List& plan) {
  ReadChoices choices;
  choices.skipLines = AsCount(PlanField(plan, "skip"));
  const std::string comment = AsString(PlanField(plan, "comment"));
  if (!comment.empty()) choices.comment = comment[0];
  choices.maxRecords = AsCount(PlanField(plan, "n_max"));
  choices.columns = ColumnRequestFrom(plan);
  const SEXP text = PlanField(plan, "text");
  if (TYPEOF(text) == RAWSXP)
    choices.text.emplace(reinterpret_cast<const char*>(RAW(text)),
                         static_cast<size_t>(Rf_xlength(text)));
  return choices;
}

}  // namespace

// The CSV-mode read of read_columns(), from its read plan; the R side has
// checked every field.
extern "C" SEXP RFerrolundCsv(SEXP readPlan) {
  BEGIN_RCPP
  return InRngScope([&]() -> Rcpp::RObject {
    const Rcpp::List plan(readPlan);
    CsvReadOptions options;
    options.encoding = AsTextEncoding(PlanField(plan, "encoding"));
    ApplyTestHooks(PlanField(plan, "test_hooks"), &options);
    options.timeZone = AsTimeZone(PlanField(plan, "time_zone"));
    options.monitor.progress = AsBool(PlanField(plan, "progress"));
    options.member = AsString(PlanField(plan, "member"));
    options.decimalComma = AsString(PlanField(plan, "decimal_mark")) == ",";
    options.delimiter = AsString(PlanField(plan, "delim")).at(0);
    options.choices = ChoicesFrom(plan);
    options.dataFrame = AsBool(PlanField(plan, "data_frame"));
    options.lazyStrings = AsBool(PlanField(plan, "lazy_strings"));
    const int threads = AsInt(PlanField(plan, "num_threads"));
    const int lineLength = AsInt(PlanField(plan, "max_line_length"));
    const MissingValues missing(AsStrings(PlanField(plan, "na")));
    const bool header = AsBool(PlanField(plan, "header"));
    std::string spec = AsString(PlanField(plan, "col_types"));
    std::string path = AsString(PlanField(plan, "file"));
    try {
      return FerrolundCsv(std::move(path), std::move(spec), header, missing, lineLength, threads,
                          options);
    } catch (const AllocationFailure& failure) {
      ThrowOutOfMemory(failure);
    }
  });
  END_RCPP
}

// The column types settled from a sample of the file, or NULL when the full
// read should run and raise its own error; from the same read plan, with
// csv (the mode) and sample_lines.
extern "C" SEXP RFerrolundSample(SEXP readPlan) {
  BEGIN_RCPP
  return InRngScope([&]() -> Rcpp::RObject {
    const Rcpp::List plan(readPlan);
    ReadMonitor::Options monitoring;
    monitoring.progress = AsBool(PlanField(plan, "progress"));
    // The read's own hooks (block and chunk sizes) are the read's alone.
    ForEachTestHook(PlanField(plan, "test_hooks"), [&](const std::string& name, double value) {
      ApplyMonitorHook(name, value, &monitoring);
    });
    ReadMonitor monitor(monitoring);
    SampleOptions options;
    options.monitor = &monitor;
    options.encoding = AsTextEncoding(PlanField(plan, "encoding"));
    options.integer64 = AsBool(PlanField(plan, "integer64"));
    const std::string delimiter = AsString(PlanField(plan, "delim"));
    if (delimiter.size() != 1) throw Rcpp::not_compatible("expecting one character");
    options.delimiter = delimiter[0];
    options.decimalComma = AsString(PlanField(plan, "decimal_mark")) == ",";
    options.member = AsString(PlanField(plan, "member"));
    options.threads = AsInt(PlanField(plan, "num_threads"));
    options.maxLineLength = AsInt(PlanField(plan, "max_line_length"));
    options.sampleLines = AsInt(PlanField(plan, "sample_lines"));
    options.csv = AsBool(PlanField(plan, "csv"));
    options.na = options.csv ? AsStrings(PlanField(plan, "na")) : std::vector<std::string>();
    options.hasHeader = AsBool(PlanField(plan, "header"));
    options.choices = ChoicesFrom(plan);
    const std::string path = AsString(PlanField(plan, "file"));
    try {
      return FerrolundSample(path, options);
    } catch (const AllocationFailure& failure) {
      ThrowOutOfMemory(failure);
    }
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

// The lazy string columns of several files' reads as one (lazy_strings.h),
// or NULL when they cannot be joined so.
extern "C" SEXP RFerrolundJoinLazyStrings(SEXP vectors) {
  BEGIN_RCPP
  return JoinLazyStrings(vectors);
  END_RCPP
}

extern "C" void R_init_ferrolund(DllInfo* dll) {
  RegisterLazyStrings(dll);
  RegisterStringSlices(dll);
}
