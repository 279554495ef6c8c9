// Fuzz target for the whole reading path, with R embedded once per process
// as in the C++ unit tests. Each input is read at two line-buffer sizes: every
// line short enough for both is read alike, so when the smaller size gives a
// result (or an error other than the line length) the larger must give the
// same one.
//
// Input: byte 0 holds flags (bit 0 header, bit 1 detection, bit 2 a stream
// that cannot seek, bit 3 a read error after the last byte; bits 4 to 7 the
// stdio buffer's size, 0 for the default, else 2^(n-1) bytes), bytes 1 and 2
// choose the two line-buffer sizes; with a given specification the low four
// bits of byte 3 are its length less one and that many bytes its letters;
// when the high four are all set, one more byte gives the room that
// Stretched leaves. The rest is the file.
#define R_NO_REMAP
#define CSTACK_DEFNS
#include <Rcpp.h>
#include <Rembedded.h>
#include <Rinterface.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "memory_stream.h"
#include "reader.h"

namespace {

struct Outcome {
  bool ok = false;
  std::string message;
  Rcpp::RObject value;
};

// Line-buffer sizes: small ones byte by byte, then the sizes around the
// stream buffer and the reader's block, and the largest.
int LineBufferSize(uint8_t choice) {
  static const int kLarge[] = {255,  256,  257,   1023,    1024,          4095,   4096,
                               4097, 8192, 65536, 1 << 20, (1 << 20) + 1, INT_MAX};
  const int count = sizeof kLarge / sizeof kLarge[0];
  return choice < 256 - count ? choice + 1 : kLarge[choice - (256 - count)];
}

std::string SpecLetters(const uint8_t* bytes, size_t length) {
  std::string spec;
  for (size_t i = 0; i < length; ++i)
    // Mostly valid letters; now and then any byte, for the refusals.
    spec.push_back(bytes[i] >= 0xF8 ? static_cast<char>(bytes[i] - 0x80) : ".irs"[bytes[i] % 4]);
  return spec;
}

// The bytes the reader takes into its first block (1 MiB and its padding,
// rounded up to whole pages); a line that crosses the end is moved to the
// front and completed by the next block.
constexpr size_t kFirstBlockBytes = (1 << 20) + 4096 - 128;

// The file with its first data line (L bytes, line feed included) repeated
// in front of the lines after it, as often as fits in the first block less
// room bytes: the block then ends room + (kFirstBlockBytes - room) mod L
// bytes into those lines, where the input chooses what lies, NULs and
// carriage returns included. A line of
// fewer than 64 bytes is not repeated: its tens of thousands of rows would
// make the input ten times slower to read.
std::string Stretched(const char* bytes, size_t size, bool hasHeader, size_t room) {
  const std::string file(bytes, size);
  const size_t headerEnd = hasHeader ? file.find('\n') : 0;
  if (headerEnd == std::string::npos) return file;
  const size_t dataBegin = hasHeader ? headerEnd + 1 : 0;
  const size_t lineEnd = file.find('\n', dataBegin);
  if (lineEnd == std::string::npos || lineEnd + 1 - dataBegin < 64) return file;
  const std::string line = file.substr(dataBegin, lineEnd + 1 - dataBegin);
  std::string stretched = file.substr(0, dataBegin);
  const size_t copies = (kFirstBlockBytes - room) / line.size();
  stretched.reserve(dataBegin + copies * line.size() + size);
  for (size_t i = 0; i < copies; ++i) stretched += line;
  stretched.append(file, lineEnd + 1, std::string::npos);
  return stretched;
}

bool IsLengthError(const std::string& message) {
  return message.find("is longer than the maximum line length") != std::string::npos;
}

Outcome Read(const char* bytes, size_t size, bool seekable, bool failAtEnd, size_t bufferSize,
             const std::string& spec, int maxLineLength, bool hasHeader) {
  MemoryStream stream{bytes, size, 0, failAtEnd};
  FILE* file = OpenMemoryStream(&stream, seekable, bufferSize);
  Outcome outcome;
  try {
    outcome.value = ReadOpenFile(file, "fuzz.csv", spec, maxLineLength, hasHeader, 1);
    outcome.ok = true;
  } catch (const std::exception& e) {
    outcome.message = e.what();
  }
  std::fclose(file);
  return outcome;
}

void Fail(const char* what, const Outcome& a, const Outcome& b) {
  std::fprintf(stderr, "oracle mismatch: %s\n  first:  %s\n  second: %s\n", what,
               a.ok ? "values" : a.message.c_str(), b.ok ? "values" : b.message.c_str());
  std::abort();
}

// A result is a list of equally long vectors with one name each.
void CheckShape(const Outcome& outcome) {
  if (!outcome.ok) return;
  SEXP list = outcome.value;
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (TYPEOF(list) != VECSXP || Rf_xlength(list) == 0 || Rf_xlength(names) != Rf_xlength(list))
    Fail("result shape", outcome, outcome);
  for (R_xlen_t i = 1; i < Rf_xlength(list); ++i)
    if (Rf_xlength(VECTOR_ELT(list, i)) != Rf_xlength(VECTOR_ELT(list, 0)))
      Fail("column lengths", outcome, outcome);
}

// small was read with the smaller line buffer.
void Compare(const Outcome& small, const Outcome& large) {
  if (small.ok) {
    // bitwise doubles, NA distinct from NaN
    const int kIdenticalBitwise = 1 | 2 | 16;
    if (!large.ok || !R_compute_identical(small.value, large.value, kIdenticalBitwise))
      Fail("results differ between line-buffer sizes", small, large);
  } else if (!IsLengthError(small.message)) {
    if (large.ok || large.message != small.message)
      Fail("errors differ between line-buffer sizes", small, large);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // R must not take the signals that the sanitizers report with.
  R_SignalHandlers = 0;
  const char* args[] = {"R", "--vanilla", "--silent", "--no-echo"};
  Rf_initEmbeddedR(4, const_cast<char**>(args));
  R_CStackLimit = static_cast<uintptr_t>(-1);
  Rf_eval(Rf_lang2(Rf_install("library"), Rf_mkString("Rcpp")), R_GlobalEnv);
  // The detection report goes to R's console; keep it out of the fuzzer's log.
  SEXP devNull = PROTECT(Rf_lang3(Rf_install("file"), Rf_mkString("/dev/null"), Rf_mkString("w")));
  Rf_eval(Rf_lang2(Rf_install("sink"), devNull), R_GlobalEnv);
  UNPROTECT(1);  // devNull
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const bool hasHeader = data[0] & 1;
  const bool detect = data[0] & 2;
  const bool seekable = !(data[0] & 4);
  const bool failAtEnd = data[0] & 8;
  const size_t bufferSize = (data[0] >> 4) == 0 ? 0 : size_t{1} << ((data[0] >> 4) - 1);
  int sizeA = LineBufferSize(data[1]);
  int sizeB = LineBufferSize(data[2]);
  if (sizeA > sizeB) std::swap(sizeA, sizeB);
  size_t used = 3;
  std::string spec;
  bool stretch = false;
  if (!detect) {
    if (size < 4) return 0;
    const size_t length = data[3] % 16 + 1;
    stretch = data[3] >> 4 == 15;
    if (size < 4 + length + stretch) return 0;
    spec = SpecLetters(data + 4, length);
    used = 4 + length + stretch;
  }
  const std::string input(reinterpret_cast<const char*>(data + used), size - used);
  const std::string stretched =
      stretch ? Stretched(input.data(), input.size(), hasHeader, data[used - 1]) : input;
  const char* file = stretched.data();
  const size_t fileSize = stretched.size();

  const Outcome small =
      Read(file, fileSize, seekable, failAtEnd, bufferSize, spec, sizeA, hasHeader);
  const Outcome large =
      Read(file, fileSize, seekable, failAtEnd, bufferSize, spec, sizeB, hasHeader);
  CheckShape(small);
  CheckShape(large);
  Compare(small, large);
  return 0;
}
