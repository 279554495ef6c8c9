// Fuzz target for the threaded read, R-free: every input is read with chunks
// and blocks so small that edges fall anywhere, on several threads, and the
// records, their lines and the first problem must be those of the record
// cutter reading it serially. Where the threaded read asks for the serial
// one, the serial reading must refuse a record.
//
// Input: byte 0 chooses the chunk size (1 to 64 bytes), bit 6 whether
// empty lines are skipped and bit 7 whether lines starting with # are
// comments; byte 1 the threads (1 to 4) and the block size;
// byte 2 the line limit (0: none); the rest is the file, read through a
// source that reads ahead and through one that does not.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "parallel_reference.h"

using namespace parallel_reference;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const size_t chunkBytes = 1 + data[0] % 64;
  CutterSettings settings;
  settings.skipEmpty = data[0] & 64;
  if (data[0] & 128) settings.comment = '#';
  const int threads = 1 + data[1] % 4;
  settings.blockSize = 1 + data[1] / 4;
  if (data[2] != 0) settings.limit = data[2];
  const std::string text(reinterpret_cast<const char*>(data) + 3, size - 3);
  const Reading serial = ReadSerially(text, settings);
  // Windows filled by read() and by reads ahead, in pieces of the block size.
  for (bool readsAhead : {false, true}) {
    settings.readsAhead = readsAhead;
    const std::string difference =
        Difference(ReadThreaded(text, threads, chunkBytes, settings), serial);
    if (!difference.empty()) {
      std::fprintf(stderr, "chunk_fuzzer: %s (reads ahead: %d)\n", difference.c_str(), readsAhead);
      std::abort();
    }
  }
  return 0;
}
