// Fuzz target for the decompressing byte sources, R-free: the input's
// payload is compressed in a format it chooses (checksums on), as one or
// more streams, then cut or changed where it says, and read back through
// OpenSource at a read size it chooses. The read must fail (or refuse the
// file at open) or hand out exactly the payload; untouched, it must succeed.
//
// Input: byte 0 chooses the format, byte 1 the streams (bits 0-1), whether
// a zstd skippable frame comes first (bit 2), a cut (bit 3) and a changed
// byte (bit 4); bytes 2-3 the position of either, byte 4 the bits changed,
// byte 5 the read size; the rest is the payload.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "compression_support.h"
#include "memory_stream.h"

using namespace compression_support;

namespace {

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "source_fuzzer: %s\n", what);
  std::abort();
}

std::vector<Format> Formats() {
  std::vector<Format> formats = StreamFormats();
#ifdef FERROLUND_HAVE_ZLIB
  formats.push_back({Compression::Zip,
                     [](const std::string& data) {
                       return ZipOf({{"a", data}});
                     },
                     4});
  formats.push_back({Compression::Zip,
                     [](const std::string& data) {
                       return ZipOf({{"a", data, 0, 8}});
                     },
                     4});
#endif
  return formats;
}

// The payload as streams one after another (a zip archive holds one member).
std::string Compressed(const Format& format, const std::string& payload, int streams) {
  if (format.compression == Compression::Zip) streams = 1;
  std::string file;
  const size_t part = payload.size() / static_cast<size_t>(streams);
  for (int i = 0; i < streams; ++i) {
    const size_t from = part * static_cast<size_t>(i);
    file += format.compress(payload.substr(from, i + 1 == streams ? std::string::npos : part));
  }
  return file;
}

// A skippable frame to put first, when the input asks for one in zstd.
std::string SkippableStart(const Format& format, bool asked) {
#ifdef FERROLUND_HAVE_ZSTD
  if (asked && format.compression == Compression::Zstd) return SkippableFrame("meta", 7);
#else
  (void)format;
  (void)asked;
#endif
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<Format> formats = Formats();
  if (size < 6 || formats.empty()) return 0;
  const Format& format = formats[data[0] % formats.size()];
  const bool cut = data[1] & 8, change = data[1] & 16;
  // A cut file of several streams (or frames) may end where one does: a
  // whole, shorter file.
  const int streams = cut ? 1 : 1 + data[1] % 3;
  const std::string start = SkippableStart(format, !cut && (data[1] & 4));
  const size_t position = data[2] | data[3] << 8;
  const size_t readSize = data[5] == 255 ? 1 << 20 : 1 + data[5] * 7;
  const std::string payload(reinterpret_cast<const char*>(data) + 6, size - 6);

  std::string file = start + Compressed(format, payload, streams);
  // The magic number is left alone: without it the file is plain text. So is
  // a skippable frame, which nothing checks: a larger size in its header
  // skips the next frame too.
  const size_t kept = std::max(format.magicBytes, start.size());
  const size_t span = file.size() - kept;
  if (cut && span > 0) file.resize(kept + position % span);
  if (change && span > 0 && data[4] != 0) {
    char& byte = file[kept + position % span];
    byte = static_cast<char>(byte ^ data[4]);
  }

  MemoryStream stream{file.data(), file.size(), 0, false};
  FILE* input = OpenMemoryStream(&stream, /*seekable=*/true, /*bufferSize=*/0);
  Check(input != nullptr, "cannot open the file as a stream");
  const Reading reading = ReadStream(input, readSize);
  std::fclose(input);
  const bool failed = !reading.openError.empty() || !reading.failure.empty();
  Check(failed || reading.data == payload, "other bytes than the payload, and no failure");
  Check(failed || reading.zeroAfterEnd, "a read after the end returned bytes");
  Check(!failed || cut || change, "an untouched file failed");
  return 0;
}
