// A read-only FILE* over fuzz input bytes. Unlike fmemopen it accepts an
// empty input, and it can refuse to seek (as a pipe does) or fail the read
// after the last byte (as a broken disk does).
#ifndef FERROLUND_FUZZ_MEMORY_STREAM_H
#define FERROLUND_FUZZ_MEMORY_STREAM_H

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

struct MemoryStream {
  const char* bytes;
  size_t size;
  size_t position;
  bool failAtEnd;
};

inline ssize_t MemoryStreamRead(void* cookie, char* buffer, size_t size) {
  MemoryStream* stream = static_cast<MemoryStream*>(cookie);
  if (stream->position == stream->size && stream->failAtEnd) return -1;
  const size_t count = std::min(size, stream->size - stream->position);
  std::memcpy(buffer, stream->bytes + stream->position, count);
  stream->position += count;
  return static_cast<ssize_t>(count);
}

inline int MemoryStreamSeek(void* cookie, off64_t* offset, int whence) {
  MemoryStream* stream = static_cast<MemoryStream*>(cookie);
  off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? stream->position : stream->size;
  off64_t target = base + *offset;
  if (target < 0 || target > static_cast<off64_t>(stream->size)) return -1;
  stream->position = static_cast<size_t>(target);
  *offset = target;
  return 0;
}

// The stream reads from *stream, which must outlive it. A bufferSize other
// than 0 replaces the stdio buffer, so that short inputs cross its refills.
inline FILE* OpenMemoryStream(MemoryStream* stream, bool seekable, size_t bufferSize) {
  cookie_io_functions_t io = {MemoryStreamRead, nullptr, seekable ? MemoryStreamSeek : nullptr,
                              nullptr};
  FILE* file = fopencookie(stream, "r", io);
  if (file != nullptr && bufferSize > 0) setvbuf(file, nullptr, _IOFBF, bufferSize);
  return file;
}

#endif
