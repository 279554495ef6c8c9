// Fuzz target for the CSV record cutter, R-free: every input is cut with a
// block size it chooses, so that seams fall inside quoted fields, and the
// records, their lines and the first problem must be those of the
// byte-at-a-time reading.
//
// Input: byte 0 chooses the block size (1 to 255 bytes, 0 for the default),
// bit 0 of byte 1 whether empty lines are skipped; the rest is the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "csv_reference.h"
#include "memory_stream.h"

using namespace csv_reference;

namespace {

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "csv_fuzzer: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t blockSize = data[0] == 0 ? BlockBuffer::kDefaultBlockSize : data[0];
  const bool skipEmpty = data[1] & 1;
  const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
  MemoryStream stream{text.data(), text.size(), 0, false};
  FILE* file = OpenMemoryStream(&stream, /*seekable=*/false, /*bufferSize=*/0);
  Check(file != nullptr, "cannot open the input as a stream");
  const Outcome got = CutterRecords(file, skipEmpty, blockSize);
  std::fclose(file);
  const Outcome want = ReferenceRecords(text, skipEmpty);
  Check(got.records.size() == want.records.size(), "a different number of records");
  for (size_t r = 0; r < want.records.size(); ++r) {
    Check(got.records[r].line == want.records[r].line, "a record on another line");
    Check(got.records[r].fields == want.records[r].fields, "a record's fields differ");
  }
  Check(got.malformed == want.malformed, "a problem where there is none, or none found");
  if (want.malformed)
    Check(got.problem.kind == want.problem.kind && got.problem.line == want.problem.line &&
              got.problem.column == want.problem.column,
          "a problem named elsewhere");
  return 0;
}
