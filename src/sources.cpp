#include "sources.h"

#include <sys/stat.h>
#if defined(_WIN32)
#include <direct.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#ifdef FERROLUND_HAVE_ZLIB
#include <zlib.h>
#endif
#ifdef FERROLUND_HAVE_BZIP2
#include <bzlib.h>
#endif
#ifdef FERROLUND_HAVE_LZMA
#include <lzma.h>
#endif
#ifdef FERROLUND_HAVE_ZSTD
#include <zstd.h>
#include <zstd_errors.h>
#endif

namespace {

// What a source's failure says when the file's own bytes cannot be read.
constexpr char kUnreadable[] = "the file cannot be read";

bool SeekTo(FILE* file, long long position, int whence = SEEK_SET) {
#if defined(_WIN32)
  return _fseeki64(file, position, whence) == 0;
#else
  return fseeko(file, static_cast<off_t>(position), whence) == 0;
#endif
}

}  // namespace

long long ByteSource::readAhead(char*, size_t, unsigned long long) const { return -1; }

void ByteSource::skip(size_t size) {
  char discarded[4096];
  while (size > 0) {
    const size_t ask = std::min(size, sizeof discarded);
    if (read(discarded, ask) < ask) return;
    size -= ask;
  }
}

FileSource::FileSource(FILE* file) : m_file(file) {
  m_left = BytesLeft(file);
  if (m_left > 0) m_start = static_cast<unsigned long long>(FilePosition(file));
}

size_t FileSource::read(char* buffer, size_t size) {
  if (!m_failure.empty()) return 0;
  const size_t got = std::fread(buffer, 1, size, m_file);
  m_read += got;
  if (got < size && std::ferror(m_file)) m_failure = kUnreadable;
  return got;
}

bool FileSource::readsAhead() const {
#if defined(_WIN32)
  return false;
#else
  return m_left > 0 && fileno(m_file) >= 0;
#endif
}

long long FileSource::readAhead(char* buffer, size_t size, unsigned long long offset) const {
#if defined(_WIN32)
  (void)buffer;
  (void)size;
  (void)offset;
  return -1;
#else
  // Positional reads leave the stream and its buffer as they are.
  const int descriptor = fileno(m_file);
  const unsigned long long at = m_start + m_read + offset;
  size_t got = 0;
  while (got < size) {
    const ssize_t now = pread(descriptor, buffer + got, size - got, static_cast<off_t>(at + got));
    if (now == 0) break;
    if (now > 0) {
      got += static_cast<size_t>(now);
    } else if (errno != EINTR) {
      return -1;
    }
  }
  return static_cast<long long>(got);
#endif
}

void FileSource::skip(size_t size) {
  if (!m_failure.empty()) return;
  m_read += size;
  if (!SeekTo(m_file, static_cast<long long>(m_start + m_read))) m_failure = kUnreadable;
}

size_t MemorySource::read(char* buffer, size_t size) {
  const size_t got = std::min(size, m_size - m_next);
  if (got > 0) std::memcpy(buffer, m_data + m_next, got);
  m_next += got;
  return got;
}

std::unique_ptr<ByteSource> OpenMemorySource(const char* data, size_t size, const std::string& name,
                                             const std::string& member) {
  if (!member.empty()) throw InputError("`member` names a file inside a zip archive, not " + name);
  const Compression format = DetectCompression(reinterpret_cast<const unsigned char*>(data), size);
  if (format != Compression::None)
    throw InputError(name + " holds " + CompressionName(format) +
                     "-compressed data, which is read from a file only: write the bytes to a "
                     "file and read that");
  return std::make_unique<MemorySource>(data, size);
}

PathKind KindOfPath(const std::string& fileName) {
#if defined(_WIN32)
  struct _stat64 status;
  if (_stat64(fileName.c_str(), &status) != 0) return PathKind::Missing;
  const unsigned type = status.st_mode & _S_IFMT;
  if (type == _S_IFREG) return PathKind::Regular;
  return type == _S_IFDIR ? PathKind::Directory : PathKind::Other;
#else
  struct stat status;
  if (stat(fileName.c_str(), &status) != 0) return PathKind::Missing;
  if (S_ISREG(status.st_mode)) return PathKind::Regular;
  return S_ISDIR(status.st_mode) ? PathKind::Directory : PathKind::Other;
#endif
}

long long FilePosition(FILE* file) {
#if defined(_WIN32)
  return _ftelli64(file);
#else
  return ftello(file);
#endif
}

unsigned long long BytesLeft(FILE* file) {
#if defined(_WIN32)
  // Windows' own stat and ftell are 32-bit.
  const int descriptor = _fileno(file);
  struct _stati64 status;
  if (descriptor < 0 || _fstati64(descriptor, &status) != 0 ||
      (status.st_mode & _S_IFMT) != _S_IFREG)
    return 0;
#else
  const int descriptor = fileno(file);
  struct stat status;
  if (descriptor < 0 || fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return 0;
#endif
  const long long position = FilePosition(file);
  if (position < 0 || position >= status.st_size) return 0;
  return static_cast<unsigned long long>(status.st_size - position);
}

namespace {

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

// A source together with the file it reads, which it closes.
class OwningSource : public ByteSource {
 public:
  OwningSource(std::unique_ptr<FILE, FileCloser> file, std::unique_ptr<ByteSource> source)
      : m_file(std::move(file)), m_source(std::move(source)) {}

  size_t read(char* buffer, size_t size) override {
    const size_t got = m_source->read(buffer, size);
    if (got < size) m_failure = m_source->failure();
    return got;
  }
  unsigned long long fileBytesRead() const override { return m_source->fileBytesRead(); }
  unsigned long long fileBytes() const override { return m_source->fileBytes(); }
  unsigned long long knownDataBytes() const override { return m_source->knownDataBytes(); }
  unsigned long long recordedDataBytes() const override { return m_source->recordedDataBytes(); }
  Compression compression() const override { return m_source->compression(); }
  bool readsAhead() const override { return m_source->readsAhead(); }
  long long readAhead(char* buffer, size_t size, unsigned long long offset) const override {
    return m_source->readAhead(buffer, size, offset);
  }
  void skip(size_t size) override {
    m_source->skip(size);
    m_failure = m_source->failure();
  }

 private:
  std::unique_ptr<FILE, FileCloser> m_file;  // declared first: closed after the source ends
  std::unique_ptr<ByteSource> m_source;
};

// A stream that cannot seek back, read as it is: the bytes read to learn its
// format first, then the rest.
class UnseekableSource : public ByteSource {
 public:
  UnseekableSource(FILE* file, const unsigned char* head, size_t headSize)
      : m_file(file), m_head(head, head + headSize) {}

  size_t read(char* buffer, size_t size) override {
    if (!m_failure.empty()) return 0;
    const size_t fromHead = std::min(size, m_head.size() - m_headUsed);
    if (fromHead > 0) std::memcpy(buffer, m_head.data() + m_headUsed, fromHead);
    m_headUsed += fromHead;
    const size_t got = fromHead + std::fread(buffer + fromHead, 1, size - fromHead, m_file);
    m_read += got;
    if (got < size && std::ferror(m_file)) m_failure = kUnreadable;
    return got;
  }
  unsigned long long fileBytesRead() const override { return m_read; }
  unsigned long long fileBytes() const override { return 0; }
  Compression compression() const override { return Compression::None; }

 private:
  FILE* m_file;
  std::vector<unsigned char> m_head;
  size_t m_headUsed = 0;
  unsigned long long m_read = 0;
};

#if defined(FERROLUND_HAVE_ZLIB) || defined(FERROLUND_HAVE_LZMA) || defined(FERROLUND_HAVE_ZSTD)
std::string UnreadableMessage(const std::string& fileName) {
  return "Unable to read file '" + fileName + "'";
}
#endif

// A spreadsheet program's own file is no text: the way out is its export.
std::string SpreadsheetMessage(const std::string& fileName, const char* what, const char* reader) {
  return "File '" + fileName + "' is " + what +
         ", not a text file: save the sheet as CSV in the spreadsheet program and read that "
         "file, or read the sheet with " +
         reader;
}

// What a compressed format needs, for the message of a build without it.
struct Library {
  const char* name;
  const char* package;  // Debian's development package, as an example
  const char* described;
};

Library LibraryOf(Compression compression) {
  switch (compression) {
    case Compression::Bzip2:
      return {"libbzip2", "libbz2-dev", "bzip2-compressed"};
    case Compression::Xz:
      return {"liblzma", "liblzma-dev", "xz-compressed"};
    case Compression::Zstd:
      return {"libzstd", "libzstd-dev", "zstd-compressed"};
    case Compression::Zip:
      return {"zlib", "zlib1g-dev", "a zip archive"};
    default:
      return {"zlib", "zlib1g-dev", "gzip-compressed"};
  }
}

std::string MissingLibraryMessage(const std::string& fileName, Compression compression) {
  const Library library = LibraryOf(compression);
  return "Unable to read '" + fileName + "': it is " + library.described +
         ", and this build of ferrolund was made without " + library.name + " (install it, e.g. " +
         library.package + ", and reinstall ferrolund)";
}

// The compressed bytes of a stream, a chunk at a time, from the bytes read
// to learn its format on, up to a limit (a zip member's size) or the end.
class Input {
 public:
  // Without a file (nullptr), the head is all there is, read where it lies
  // (the caller keeps it).
  Input(FILE* file, const unsigned char* head, size_t headSize, unsigned long long limit)
      : m_file(file),
        m_buffer(file ? std::max(kChunk, headSize) : 0),
        m_limit(limit),
        m_ended(!file) {
    if (file && headSize > 0) std::memcpy(m_buffer.data(), head, headSize);
    next = file ? m_buffer.data() : head;
    avail = headSize;
    m_read = headSize;
  }
  // next points into the buffer, which a move keeps and a copy would not.
  Input(Input&&) = default;
  Input(const Input&) = delete;

  // Reads the next chunk once the last one is used up; false when no byte is left.
  bool refill() {
    if (avail > 0) return true;
    if (m_ended) return false;
    const size_t want = static_cast<size_t>(std::min<unsigned long long>(kChunk, m_limit - m_read));
    const size_t got = std::fread(m_buffer.data(), 1, want, m_file);
    m_read += got;
    m_ended = got < want || m_read == m_limit;
    next = m_buffer.data();
    avail = got;
    return got > 0;
  }

  void take(size_t count) {
    next += count;
    avail -= count;
  }

  bool atEnd() const { return avail == 0 && m_ended; }
  bool readError() const { return m_file != nullptr && std::ferror(m_file) != 0; }
  unsigned long long consumed() const { return m_read - avail; }

  const unsigned char* next;
  size_t avail;

 private:
  // 256 KiB: large enough that a read costs little per byte, small beside
  // the decoders' windows.
  static constexpr size_t kChunk = 256 << 10;
  FILE* m_file;
  std::vector<unsigned char> m_buffer;
  unsigned long long m_limit;
  unsigned long long m_read;
  bool m_ended;
};

constexpr unsigned long long kNoLimit = std::numeric_limits<unsigned long long>::max();

// The decoder loop that every compressed format shares: it calls the
// format's step() until the caller's buffer is full, the data ends or a
// failure is found, and decides what an end of stream or of input means.
class DecodingSource : public ByteSource {
 public:
  DecodingSource(Compression format, std::string what, Input input, unsigned long long fileBytes)
      : m_input(std::move(input)),
        m_format(format),
        m_what(std::move(what)),
        m_fileBytes(fileBytes) {}

  size_t read(char* buffer, size_t size) final;
  unsigned long long fileBytesRead() const final { return m_input.consumed(); }
  unsigned long long fileBytes() const final { return m_fileBytes; }
  unsigned long long recordedDataBytes() const final { return m_recordedBytes; }
  Compression compression() const final { return m_format; }

  void setRecordedDataBytes(unsigned long long bytes) { m_recordedBytes = bytes; }

 protected:
  enum class Step { More, StreamEnd, DataEnd, Failed };

  // One call of the decoder from m_input into out, which holds size > 0
  // bytes; *produced is what it wrote. StreamEnd: a stream ended that others
  // may follow; DataEnd: the data ends here; Failed: fail() was called.
  virtual Step step(char* out, size_t size, size_t* produced) = 0;
  // Whether a stream of the format may begin with this byte.
  virtual bool beginsStream(unsigned char) const { return false; }
  // Makes the decoder ready for the next stream.
  virtual void restart() {}

  // A size for the decoders' 32-bit counts.
  static unsigned int Clamped(size_t size) {
    return static_cast<unsigned int>(
        std::min<size_t>(size, std::numeric_limits<unsigned int>::max()));
  }

  // Sets the failure, "the gzip data is truncated" for what = "is truncated".
  Step fail(const std::string& what) {
    if (m_failure.empty()) m_failure = m_what + " " + what;
    return Step::Failed;
  }

  Input m_input;

 private:
  void afterStream();
  void atEndOfInput();

  Compression m_format;
  std::string m_what;  // "the gzip data", the subject of a failure
  unsigned long long m_fileBytes;
  unsigned long long m_recordedBytes = 0;
  bool m_done = false;
  int m_idleSteps = 0;  // steps in a row that wrote nothing with no input left
};

size_t DecodingSource::read(char* buffer, size_t size) {
  size_t got = 0;
  while (got < size && !m_done && m_failure.empty()) {
    m_input.refill();
    size_t produced = 0;
    const Step result = step(buffer + got, size - got, &produced);
    got += produced;
    if (result == Step::StreamEnd) {
      afterStream();
    } else if (result == Step::DataEnd) {
      m_done = true;
    } else if (result == Step::More && produced == 0 && m_input.atEnd()) {
      // A decoder may need one more call without input to finish.
      if (++m_idleSteps == 2) atEndOfInput();
    } else {
      m_idleSteps = 0;
    }
  }
  return got;
}

void DecodingSource::afterStream() {
  bool zeros = false;
  while (m_input.refill() && m_input.next[0] == 0) {
    const unsigned char* end = m_input.next + m_input.avail;
    const unsigned char* other = std::find_if(m_input.next, end, [](unsigned char b) { return b; });
    m_input.take(static_cast<size_t>(other - m_input.next));
    zeros = true;
  }
  if (m_input.atEnd()) {
    if (m_input.readError())
      m_failure = kUnreadable;
    else
      m_done = true;
  } else if (zeros || !beginsStream(m_input.next[0])) {
    fail("is followed by bytes that are not " + std::string(CompressionName(m_format)) + " data");
  } else {
    restart();
  }
}

void DecodingSource::atEndOfInput() {
  if (m_input.readError())
    m_failure = kUnreadable;
  else
    fail("is truncated");
}

#ifdef FERROLUND_HAVE_ZLIB

// An inflate stream over m_input: gzip members one after another, or a zip
// member's raw deflate data.
class InflatingSource : public DecodingSource {
 public:
  InflatingSource(Compression format, std::string what, Input input, unsigned long long fileBytes,
                  int windowBits)
      : DecodingSource(format, std::move(what), std::move(input), fileBytes) {
    std::memset(&m_stream, 0, sizeof m_stream);
    if (inflateInit2(&m_stream, windowBits) != Z_OK) throw std::bad_alloc();
  }
  ~InflatingSource() override { inflateEnd(&m_stream); }

 protected:
  Step step(char* out, size_t size, size_t* produced) override {
    m_stream.next_in = const_cast<Bytef*>(m_input.next);
    m_stream.avail_in = Clamped(m_input.avail);
    m_stream.next_out = reinterpret_cast<Bytef*>(out);
    m_stream.avail_out = Clamped(size);
    const unsigned int availIn = m_stream.avail_in, availOut = m_stream.avail_out;
    const int status = inflate(&m_stream, Z_NO_FLUSH);
    m_input.take(availIn - m_stream.avail_in);
    *produced = availOut - m_stream.avail_out;
    if (status == Z_STREAM_END) return Step::StreamEnd;
    if (status == Z_OK || status == Z_BUF_ERROR) return Step::More;
    if (status == Z_MEM_ERROR) return fail("cannot be decoded: out of memory");
    return fail(std::string("is corrupt (") + (m_stream.msg ? m_stream.msg : "invalid data") + ")");
  }

  z_stream m_stream;
};

class GzipSource : public InflatingSource {
 public:
  GzipSource(Input input, unsigned long long fileBytes)
      : InflatingSource(Compression::Gzip, "the gzip data", std::move(input), fileBytes,
                        16 + MAX_WBITS) {}

 protected:
  bool beginsStream(unsigned char first) const override { return first == 0x1f; }
  void restart() override { inflateReset(&m_stream); }
};

#endif

#ifdef FERROLUND_HAVE_BZIP2

class Bzip2Source : public DecodingSource {
 public:
  Bzip2Source(Input input, unsigned long long fileBytes)
      : DecodingSource(Compression::Bzip2, "the bzip2 data", std::move(input), fileBytes) {
    start();
  }
  ~Bzip2Source() override { BZ2_bzDecompressEnd(&m_stream); }

 protected:
  Step step(char* out, size_t size, size_t* produced) override {
    m_stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(m_input.next));
    m_stream.avail_in = Clamped(m_input.avail);
    m_stream.next_out = out;
    m_stream.avail_out = Clamped(size);
    const unsigned int availIn = m_stream.avail_in, availOut = m_stream.avail_out;
    const int status = BZ2_bzDecompress(&m_stream);
    m_input.take(availIn - m_stream.avail_in);
    *produced = availOut - m_stream.avail_out;
    if (status == BZ_STREAM_END) return Step::StreamEnd;
    if (status == BZ_OK) return Step::More;
    if (status == BZ_MEM_ERROR) return fail("cannot be decoded: out of memory");
    return fail("is corrupt");
  }
  bool beginsStream(unsigned char first) const override { return first == 'B'; }
  void restart() override {
    BZ2_bzDecompressEnd(&m_stream);
    start();
  }

 private:
  void start() {
    std::memset(&m_stream, 0, sizeof m_stream);
    if (BZ2_bzDecompressInit(&m_stream, /*verbosity=*/0, /*small=*/0) != BZ_OK)
      throw std::bad_alloc();
  }

  bz_stream m_stream;
};

#endif

#ifdef FERROLUND_HAVE_LZMA

// liblzma reads the streams one after another itself (LZMA_CONCATENATED),
// with xz's stream padding between and after them; other bytes behind a
// stream are corrupt data to it, like a damaged stream header.
class XzSource : public DecodingSource {
 public:
  XzSource(Input input, unsigned long long fileBytes)
      : DecodingSource(Compression::Xz, "the xz data", std::move(input), fileBytes) {
    if (lzma_stream_decoder(&m_stream, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK)
      throw std::bad_alloc();
  }
  ~XzSource() override { lzma_end(&m_stream); }

 protected:
  Step step(char* out, size_t size, size_t* produced) override {
    m_stream.next_in = m_input.next;
    m_stream.avail_in = m_input.avail;
    m_stream.next_out = reinterpret_cast<uint8_t*>(out);
    m_stream.avail_out = size;
    const lzma_ret status = lzma_code(&m_stream, m_input.atEnd() ? LZMA_FINISH : LZMA_RUN);
    m_input.take(m_input.avail - m_stream.avail_in);
    *produced = size - m_stream.avail_out;
    switch (status) {
      case LZMA_STREAM_END:
        return Step::DataEnd;
      case LZMA_OK:
      case LZMA_BUF_ERROR:
        return Step::More;
      case LZMA_OPTIONS_ERROR:
        return fail("is corrupt (unsupported options)");
      case LZMA_MEM_ERROR:
        return fail("cannot be decoded: out of memory");
      default:
        return fail("is corrupt");
    }
  }

 private:
  lzma_stream m_stream = LZMA_STREAM_INIT;
};

#endif

#ifdef FERROLUND_HAVE_ZSTD

// ZSTD_decompressStream reads frame after frame itself and skips skippable
// frames; the loop only looks at what follows each frame.
class ZstdSource : public DecodingSource {
 public:
  ZstdSource(Input input, unsigned long long fileBytes)
      : DecodingSource(Compression::Zstd, "the zstd data", std::move(input), fileBytes),
        m_context(ZSTD_createDCtx()) {
    if (m_context == nullptr) throw std::bad_alloc();
  }
  ~ZstdSource() override { ZSTD_freeDCtx(m_context); }

 protected:
  Step step(char* out, size_t size, size_t* produced) override {
    ZSTD_inBuffer in = {m_input.next, m_input.avail, 0};
    ZSTD_outBuffer output = {out, size, 0};
    const size_t status = ZSTD_decompressStream(m_context, &output, &in);
    m_input.take(in.pos);
    *produced = output.pos;
    if (!ZSTD_isError(status)) return status == 0 ? Step::StreamEnd : Step::More;
    switch (ZSTD_getErrorCode(status)) {
      case ZSTD_error_frameParameter_windowTooLarge:
        return fail("needs a window larger than the 128 MiB this reader allows");
      case ZSTD_error_memory_allocation:
        return fail("cannot be decoded: out of memory");
      default:
        return fail(std::string("is corrupt (") + ZSTD_getErrorName(status) + ")");
    }
  }
  bool beginsStream(unsigned char first) const override {
    return first == 0x28 || (first & 0xf0) == 0x50;  // a frame, or a skippable frame
  }

 private:
  ZSTD_DCtx* m_context;
};

#endif

#ifdef FERROLUND_HAVE_ZLIB

uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const unsigned char* p) { return Le16(p) | static_cast<uint32_t>(Le16(p + 2)) << 16; }
uint64_t Le64(const unsigned char* p) { return Le32(p) | static_cast<uint64_t>(Le32(p + 4)) << 32; }

// One file of a zip archive, as its central directory describes it.
struct ZipEntry {
  std::string name;
  uint16_t flags;
  uint16_t method;
  uint32_t crc;
  uint64_t compressedBytes;
  uint64_t bytes;
  uint64_t headerOffset;  // of its local header
};

// A zip member's stored or deflated data; the sizes and CRC-32 come from the
// central directory, so a member written with a data descriptor reads alike.
class ZipMemberSource : public InflatingSource {
 public:
  ZipMemberSource(Input input, const ZipEntry& entry)
      : InflatingSource(Compression::Zip, "the zip member", std::move(input), entry.compressedBytes,
                        -MAX_WBITS),
        m_entry(entry) {}

  unsigned long long knownDataBytes() const override { return m_entry.bytes; }

 protected:
  Step step(char* out, size_t size, size_t* produced) override {
    Step result;
    if (m_entry.method == 0) {
      *produced = std::min(size, m_input.avail);
      std::memcpy(out, m_input.next, *produced);
      m_input.take(*produced);
      result = m_written + *produced == m_entry.bytes ? Step::StreamEnd : Step::More;
    } else {
      result = InflatingSource::step(out, size, produced);
    }
    m_crc = crc32(m_crc, reinterpret_cast<const Bytef*>(out), Clamped(*produced));
    m_written += *produced;
    return result == Step::StreamEnd ? atMemberEnd() : result;
  }

 private:
  Step atMemberEnd() {
    if (m_written != m_entry.bytes || fileBytesRead() != m_entry.compressedBytes)
      return fail("is corrupt (its size is not the one its archive lists)");
    if (m_crc != m_entry.crc) return fail("is corrupt (its CRC-32 does not match)");
    return Step::DataEnd;
  }

  ZipEntry m_entry;
  unsigned long m_crc = 0;
  unsigned long long m_written = 0;
};

// Reads a zip archive's central directory, picks the member to read and
// opens it; every problem found here is an InputError naming the file.
class ZipArchive {
 public:
  ZipArchive(FILE* file, const std::string& fileName) : m_file(file), m_fileName(fileName) {}

  std::unique_ptr<ByteSource> open(const std::string& member);

 private:
  [[noreturn]] void notReadable(const std::string& why) const {
    throw InputError("File '" + m_fileName + "' is not a readable zip archive: " + why);
  }
  std::vector<unsigned char> bytesAt(uint64_t offset, uint64_t count) const;
  void readDirectory(uint64_t* entries, uint64_t* offset, uint64_t* size) const;
  std::vector<ZipEntry> files() const;
  ZipEntry pick(const std::vector<ZipEntry>& files, const std::string& member) const;
  void checkReadable(const ZipEntry& entry) const;
  void checkSizes(const ZipEntry& entry, uint64_t dataOffset) const;
  void checkNotSpreadsheet(const std::vector<ZipEntry>& files) const;

  FILE* m_file;
  std::string m_fileName;
  uint64_t m_fileBytes = 0;
};

std::vector<unsigned char> ZipArchive::bytesAt(uint64_t offset, uint64_t count) const {
  if (offset > m_fileBytes || count > m_fileBytes - offset)
    notReadable("it points beyond its end (the file may be truncated)");
  std::vector<unsigned char> bytes(count);
  if (!SeekTo(m_file, static_cast<long long>(offset)) ||
      std::fread(bytes.data(), 1, bytes.size(), m_file) != bytes.size())
    throw InputError(UnreadableMessage(m_fileName));
  return bytes;
}

// The end of central directory record is the last thing in the file, before
// a comment of up to 64 KiB; a zip64 locator just before it points to the
// zip64 record, which holds the counts and offsets that do not fit 32 bits.
void ZipArchive::readDirectory(uint64_t* entries, uint64_t* offset, uint64_t* size) const {
  constexpr uint64_t kRecordBytes = 22, kLocatorBytes = 20;
  const uint64_t tailBytes = std::min<uint64_t>(m_fileBytes, kRecordBytes + 0xffff);
  const std::vector<unsigned char> tail = bytesAt(m_fileBytes - tailBytes, tailBytes);
  uint64_t at = tail.size() - std::min<uint64_t>(tail.size(), kRecordBytes);
  while (at > 0 && std::memcmp(&tail[at], "PK\5\6", 4) != 0) --at;
  if (tail.size() < kRecordBytes || std::memcmp(&tail[at], "PK\5\6", 4) != 0)
    notReadable("its end of central directory is missing (the file may be truncated)");
  const unsigned char* record = &tail[at];
  *entries = Le16(record + 10);
  *size = Le32(record + 12);
  *offset = Le32(record + 16);
  const bool zip64 = at >= kLocatorBytes && std::memcmp(record - kLocatorBytes, "PK\6\7", 4) == 0;
  // Each of the classic record's disk numbers is 0, or 0xffff where the zip64
  // record holds it, as zip64 writers may set it.
  for (const unsigned char* disk : {record + 4, record + 6})
    if (Le16(disk) != 0 && !(zip64 && Le16(disk) == 0xffff)) notReadable("it spans several disks");
  if (!zip64) return;
  const unsigned char* locator = record - kLocatorBytes;
  const std::vector<unsigned char> zip64Record = bytesAt(Le64(locator + 8), 56);
  if (std::memcmp(zip64Record.data(), "PK\6\6", 4) != 0) notReadable("its zip64 record is missing");
  // This disk, the directory's disk, the zip64 record's disk and the number of disks.
  if (Le32(&zip64Record[16]) != 0 || Le32(&zip64Record[20]) != 0 || Le32(locator + 4) != 0 ||
      Le32(locator + 16) > 1)
    notReadable("it spans several disks");
  *entries = Le64(&zip64Record[32]);
  *size = Le64(&zip64Record[40]);
  *offset = Le64(&zip64Record[48]);
}

// Those of a member's sizes and offset that are 0xffffffff, from the zip64
// extra field, which holds them in this order; false when it lacks one.
bool ReadZip64Sizes(const unsigned char* extra, size_t extraBytes, ZipEntry* entry) {
  for (size_t at = 0; at + 4 <= extraBytes;) {
    const size_t end = std::min(at + 4 + Le16(extra + at + 2), extraBytes);
    if (Le16(extra + at) == 0x0001) {
      size_t value = at + 4;
      for (uint64_t* size : {&entry->bytes, &entry->compressedBytes, &entry->headerOffset}) {
        if (*size != 0xffffffff) continue;
        if (value + 8 > end) return false;
        *size = Le64(extra + value);
        value += 8;
      }
    }
    at = end;
  }
  return true;
}

// The archive's files: directories and the resource forks that macOS adds
// under __MACOSX/ are left out.
std::vector<ZipEntry> ZipArchive::files() const {
  uint64_t entries, offset, size;
  readDirectory(&entries, &offset, &size);
  const std::vector<unsigned char> directory = bytesAt(offset, size);
  std::vector<ZipEntry> files;
  for (size_t at = 0, i = 0; i < entries; ++i) {
    const unsigned char* header = directory.data() + at;
    if (directory.size() - at < 46 || std::memcmp(header, "PK\1\2", 4) != 0)
      notReadable("its central directory is damaged");
    const size_t nameBytes = Le16(header + 28), extraBytes = Le16(header + 30);
    const size_t entryBytes = 46 + nameBytes + extraBytes + Le16(header + 32);
    if (directory.size() - at < entryBytes) notReadable("its central directory is damaged");
    ZipEntry entry{std::string(reinterpret_cast<const char*>(header + 46), nameBytes),
                   Le16(header + 8),
                   Le16(header + 10),
                   Le32(header + 16),
                   Le32(header + 20),
                   Le32(header + 24),
                   Le32(header + 42)};
    if (!ReadZip64Sizes(header + 46 + nameBytes, extraBytes, &entry))
      notReadable("its central directory is damaged");
    at += entryBytes;
    const bool directoryEntry = !entry.name.empty() && entry.name.back() == '/';
    if (!directoryEntry && entry.name.compare(0, 9, "__MACOSX/") != 0) files.push_back(entry);
  }
  return files;
}

// "x.csv, y.csv" for at most ten names, then ", ...".
std::string NameList(const std::vector<ZipEntry>& files) {
  std::string list;
  for (size_t i = 0; i < files.size() && i < 10; ++i) list += (i ? ", " : "") + files[i].name;
  return files.size() > 10 ? list + ", ..." : list;
}

ZipEntry ZipArchive::pick(const std::vector<ZipEntry>& files, const std::string& member) const {
  const std::string file = "File '" + m_fileName + "'";
  if (!member.empty()) {
    for (const ZipEntry& entry : files)
      if (entry.name == member) return entry;
    throw InputError(file + " has no member '" + member + "' (" +
                     (files.empty() ? "it holds no file" : "its files: " + NameList(files)) + ")");
  }
  if (files.size() == 1) return files[0];
  if (files.empty()) throw InputError(file + " is a zip archive with no file in it");
  throw InputError(file + " is a zip archive of " + std::to_string(files.size()) + " files (" +
                   NameList(files) + "): name the one to read with `member`");
}

const char* MethodName(uint16_t method) {
  switch (method) {
    case 1:
      return "shrink";
    case 6:
      return "implode";
    case 9:
      return "deflate64";
    case 12:
      return "bzip2";
    case 14:
      return "LZMA";
    case 93:
      return "zstd";
    case 95:
      return "xz";
    case 98:
      return "PPMd";
    case 99:
      return "AES encryption";
    default:
      return "unknown";
  }
}

// The reader scales its reservations and the sampler its offsets by the
// member's size, so a size that its data cannot have is refused here: the
// compressed bytes must lie in the file, and deflate's longest match, 258
// bytes for about two bits, makes no more than 1032 bytes of each.
void ZipArchive::checkSizes(const ZipEntry& entry, uint64_t dataOffset) const {
  constexpr uint64_t kMostDeflatedPerByte = 1032;
  const std::string member = "its member '" + entry.name + "' claims ";
  if (dataOffset > m_fileBytes || entry.compressedBytes > m_fileBytes - dataOffset)
    notReadable(member + std::to_string(entry.compressedBytes) +
                " compressed bytes, more than the file holds (it may be truncated)");
  if (entry.method == 8 && entry.bytes / kMostDeflatedPerByte > entry.compressedBytes)
    notReadable(member + std::to_string(entry.bytes) + " bytes, more than its " +
                std::to_string(entry.compressedBytes) + " compressed bytes can hold");
}

// xlsx workbooks are zip archives of XML parts under xl/; OpenDocument
// files start with a stored member "mimetype" that names their kind.
void ZipArchive::checkNotSpreadsheet(const std::vector<ZipEntry>& files) const {
  constexpr char kOdsType[] = "application/vnd.oasis.opendocument.spreadsheet";
  bool contentTypes = false, workbook = false;
  for (const ZipEntry& entry : files) {
    contentTypes |= entry.name == "[Content_Types].xml";
    workbook |= entry.name == "xl/workbook.xml";
    if (entry.name == "mimetype" && entry.method == 0 && entry.bytes == sizeof kOdsType - 1 &&
        m_fileBytes >= 30 && entry.headerOffset <= m_fileBytes - 30) {
      const std::vector<unsigned char> local = bytesAt(entry.headerOffset, 30);
      const uint64_t data = entry.headerOffset + 30 + Le16(&local[26]) + Le16(&local[28]);
      if (data <= m_fileBytes && m_fileBytes - data >= entry.bytes &&
          std::memcmp(bytesAt(data, entry.bytes).data(), kOdsType, entry.bytes) == 0)
        throw InputError(SpreadsheetMessage(m_fileName, "an OpenDocument spreadsheet (ods)",
                                            "readODS::read_ods()"));
    }
  }
  if (contentTypes && workbook)
    throw InputError(
        SpreadsheetMessage(m_fileName, "an Excel workbook (xlsx)", "readxl::read_excel()"));
}

void ZipArchive::checkReadable(const ZipEntry& entry) const {
  const std::string member = "Member '" + entry.name + "' of '" + m_fileName + "'";
  if ((entry.flags & 1) != 0 || entry.method == 99)
    throw InputError(member + " is encrypted; only unencrypted members are read");
  if (entry.method != 0 && entry.method != 8)
    throw InputError(member + " is compressed with method " + std::to_string(entry.method) + " (" +
                     MethodName(entry.method) + "); only stored and deflate members are read");
  if (entry.method == 0 && entry.compressedBytes != entry.bytes)
    notReadable("its stored member '" + entry.name + "' has two sizes");
}

std::unique_ptr<ByteSource> ZipArchive::open(const std::string& member) {
  if (!SeekTo(m_file, 0, SEEK_END) || FilePosition(m_file) < 0)
    throw InputError("File '" + m_fileName +
                     "' is a zip archive, which is read only from a file that can seek");
  m_fileBytes = static_cast<uint64_t>(FilePosition(m_file));
  const std::vector<ZipEntry> all = files();
  // A member named is read whatever the archive is.
  if (member.empty()) checkNotSpreadsheet(all);
  const ZipEntry entry = pick(all, member);
  checkReadable(entry);
  const std::vector<unsigned char> local = bytesAt(entry.headerOffset, 30);
  if (std::memcmp(local.data(), "PK\3\4", 4) != 0)
    notReadable("the local header of '" + entry.name + "' is missing");
  const uint64_t dataOffset = entry.headerOffset + 30 + Le16(&local[26]) + Le16(&local[28]);
  if (!SeekTo(m_file, static_cast<long long>(dataOffset)))
    notReadable("the data of '" + entry.name + "' lies beyond its end");
  checkSizes(entry, dataOffset);
  return std::make_unique<ZipMemberSource>(Input(m_file, nullptr, 0, entry.compressedBytes), entry);
}

#endif

// A decoder run on a thread of its own, which fills pieces of a ring ahead of
// the reader: a read then costs about the larger of decompressing and
// parsing, not their sum. The thread calls nothing but the decoder (no R),
// and an exception there is handed to the reader, who rethrows it. The
// reader sees the decoder's bytes in order and its failure right after the
// last of them, as if it read the decoder itself: it is called in the same
// pieces whatever the reader asks for.
class PrefetchingSource : public ByteSource {
 public:
  explicit PrefetchingSource(std::unique_ptr<ByteSource> decoder)
      : m_decoder(std::move(decoder)), m_pieces(kPieces) {
    for (Piece& piece : m_pieces) piece.bytes.reset(new char[kPieceBytes]);
    try {
      m_thread = std::thread([this] { decode(); });
    } catch (const std::system_error&) {
      // A thread the system refuses: the decoder is read on this one.
    }
  }
  ~PrefetchingSource() override {
    if (!m_thread.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
  }

  size_t read(char* buffer, size_t size) override;
  unsigned long long fileBytesRead() const override {
    return m_thread.joinable() ? m_fileBytesRead : m_decoder->fileBytesRead();
  }
  unsigned long long fileBytes() const override { return m_decoder->fileBytes(); }
  unsigned long long knownDataBytes() const override { return m_decoder->knownDataBytes(); }
  unsigned long long recordedDataBytes() const override { return m_decoder->recordedDataBytes(); }
  Compression compression() const override { return m_decoder->compression(); }

 private:
  // 1 MiB pieces, at most 16 ahead: the threaded read takes a window of up
  // to 16 MiB while its workers parse the last one. A reader that stops
  // early (the sampler's head) lets the thread run only a few pieces ahead.
  static constexpr size_t kPieceBytes = size_t{1} << 20;
  static constexpr size_t kPieces = 16;
  static constexpr size_t kFirstPiecesAhead = 2;

  struct Piece {
    std::unique_ptr<char[]> bytes;
    size_t size = 0;
    unsigned long long fileBytesRead = 0;  // the decoder's, after this piece
    bool last = false;                     // the data ends, or fails, after it
  };

  void decode();
  bool roomAhead() const {
    return m_filled - m_taken < std::min(kPieces, kFirstPiecesAhead + m_taken);
  }

  std::unique_ptr<ByteSource> m_decoder;
  std::vector<Piece> m_pieces;  // piece i of the data lives at i % kPieces
  std::mutex m_mutex;
  std::condition_variable m_changed;
  // Under the mutex: pieces decoded and pieces handed out whole, so far.
  size_t m_filled = 0;
  size_t m_taken = 0;
  bool m_stop = false;
  // Set by the thread before the last piece is counted as filled.
  std::string m_decoderFailure;
  std::exception_ptr m_error;
  // The reader's own.
  size_t m_offset = 0;  // in piece m_taken
  bool m_ended = false;
  unsigned long long m_fileBytesRead = 0;
  std::thread m_thread;
};

void PrefetchingSource::decode() {
  for (bool last = false; !last;) {
    Piece* piece;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_changed.wait(lock, [this] { return m_stop || roomAhead(); });
      if (m_stop) return;
      piece = &m_pieces[m_filled % kPieces];
    }
    try {
      piece->size = m_decoder->read(piece->bytes.get(), kPieceBytes);
      piece->fileBytesRead = m_decoder->fileBytesRead();
      last = piece->size < kPieceBytes;
      if (last) m_decoderFailure = m_decoder->failure();
    } catch (...) {
      piece->size = 0;
      m_error = std::current_exception();
      last = true;
    }
    piece->last = last;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_filled;
    }
    m_changed.notify_all();
  }
}

size_t PrefetchingSource::read(char* buffer, size_t size) {
  if (!m_thread.joinable()) {
    const size_t got = m_decoder->read(buffer, size);
    m_failure = m_decoder->failure();
    return got;
  }
  if (m_ended && m_error) std::rethrow_exception(m_error);
  size_t got = 0;
  while (got < size && !m_ended) {
    Piece* piece;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_changed.wait(lock, [this] { return m_filled > m_taken; });
      piece = &m_pieces[m_taken % kPieces];
    }
    const size_t count = std::min(size - got, piece->size - std::min(piece->size, m_offset));
    if (count > 0) std::memcpy(buffer + got, piece->bytes.get() + m_offset, count);
    got += count;
    m_offset += count;
    m_fileBytesRead = piece->fileBytesRead;
    if (m_offset < piece->size) break;
    if (piece->last) {
      m_ended = true;
      if (m_error) std::rethrow_exception(m_error);
      m_failure = m_decoderFailure;
      break;
    }
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_taken;
    }
    m_offset = 0;
    m_changed.notify_all();
  }
  return got;
}

#if defined(FERROLUND_HAVE_ZLIB) || defined(FERROLUND_HAVE_ZSTD)

// The serial decoder of a gzip or zstd file over input.
std::unique_ptr<ByteSource> FrameDecoder(Compression format, Input input,
                                         unsigned long long fileBytes) {
#ifdef FERROLUND_HAVE_ZLIB
  if (format == Compression::Gzip) return std::make_unique<GzipSource>(std::move(input), fileBytes);
#endif
#ifdef FERROLUND_HAVE_ZSTD
  if (format == Compression::Zstd) return std::make_unique<ZstdSource>(std::move(input), fileBytes);
#endif
  return nullptr;
}

// A file of gzip members or zstd frames read forward, where each one's
// extent is found from what the format records without decoding it: a
// BGZF member's extra field holds its size, and a zstd frame's blocks have
// headers that give theirs. A plain gzip member records its end nowhere, so
// only BGZF members are found. Anything else (a plain member, padding, a
// frame too large, cut short or damaged) is Other: the serial decoder, which
// knows every rule of the format, reads from there.
class FrameScanner {
 public:
  FrameScanner(FILE* file, Compression format) : m_file(file), m_format(format) {}

  struct Frame {
    size_t bytes;
    unsigned long long dataBytes;
    bool dataKnown;
    bool holdsData;  // not a zstd skippable frame
  };
  enum class Found { Frame, End, Other };

  // The next frame, whose bytes then start at bytes(); nothing is consumed.
  Found next(Frame* frame);
  const unsigned char* bytes() const { return m_buffer.data() + m_at; }
  void take(size_t count) {
    m_at += count;
    m_consumed += count;
  }
  // Whether the next bytes start a frame by their magic number.
  bool atFrameStart() {
    fill(4);
    return available() >= 4 && DetectCompression(bytes(), available()) == m_format;
  }
  unsigned long long consumed() const { return m_consumed; }

  // Frames of more are left to the serial decoder: their bytes would be held whole.
  static constexpr size_t kMostFrameBytes = 16 << 20;
  static constexpr unsigned long long kMostDataBytes = 64 << 20;

 private:
  size_t available() const { return m_buffer.size() - m_at; }
  void fill(size_t want);
  Found nextMember(Frame* frame);
  Found nextZstdFrame(Frame* frame);

  FILE* m_file;
  Compression m_format;
  std::vector<unsigned char> m_buffer;  // read, from m_at on not yet taken
  size_t m_at = 0;
  unsigned long long m_consumed = 0;
};

void FrameScanner::fill(size_t want) {
  if (available() >= want) return;
  if (m_at > 0) {
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_at));
    m_at = 0;
  }
  const size_t have = m_buffer.size();
  const size_t read = std::max(want - have, size_t{1} << 20);
  m_buffer.resize(have + read);
  const size_t got = std::fread(m_buffer.data() + have, 1, read, m_file);
  m_buffer.resize(have + got);
}

FrameScanner::Found FrameScanner::next(Frame* frame) {
  fill(1);
  if (available() == 0) return std::ferror(m_file) ? Found::Other : Found::End;
  return m_format == Compression::Gzip ? nextMember(frame) : nextZstdFrame(frame);
}

FrameScanner::Found FrameScanner::nextMember([[maybe_unused]] Frame* frame) {
#ifdef FERROLUND_HAVE_ZLIB
  // ID1 ID2 CM FLG MTIME(4) XFL OS XLEN(2), then the extra field's
  // subfields: BGZF's is "BC", 2 bytes, the member's size less one.
  constexpr size_t kHeaderBytes = 12, kTrailerBytes = 8;
  fill(kHeaderBytes);
  const unsigned char* header = bytes();
  if (available() < kHeaderBytes || std::memcmp(header, "\x1f\x8b\x08", 3) != 0 ||
      (header[3] & 4) == 0)
    return Found::Other;
  const size_t extraBytes = Le16(header + 10);
  fill(kHeaderBytes + extraBytes);
  if (available() < kHeaderBytes + extraBytes) return Found::Other;
  size_t size = 0;
  for (const unsigned char *field = bytes() + kHeaderBytes, *end = field + extraBytes;
       field + 4 <= end; field += 4 + Le16(field + 2))
    if (field[0] == 'B' && field[1] == 'C' && Le16(field + 2) == 2 && field + 6 <= end)
      size = static_cast<size_t>(Le16(field + 4)) + 1;
  if (size < kHeaderBytes + extraBytes + kTrailerBytes) return Found::Other;
  fill(size);
  if (available() < size) return Found::Other;
  *frame = {size, Le32(bytes() + size - 4), true, true};
  return frame->dataBytes > kMostDataBytes ? Found::Other : Found::Frame;
#else
  return Found::Other;
#endif
}

FrameScanner::Found FrameScanner::nextZstdFrame([[maybe_unused]] Frame* frame) {
#ifdef FERROLUND_HAVE_ZSTD
  // Magic(4) and the frame header descriptor; unless the frame is a single
  // segment, its window descriptor follows, which the serial decoder
  // refuses above 128 MiB. A header is at most 18 bytes.
  fill(18);
  const unsigned char* header = bytes();
  const bool skippable = available() >= 4 && (header[0] & 0xf0) == 0x50;
  if (available() >= 6 && !skippable && (header[4] & 0x20) == 0) {
    const int exponent = header[5] >> 3, mantissa = header[5] & 7;
    if (10 + exponent > 27 || (10 + exponent == 27 && mantissa > 0)) return Found::Other;
  }
  const unsigned long long dataBytes = ZSTD_getFrameContentSize(header, available());
  const bool known = dataBytes != ZSTD_CONTENTSIZE_UNKNOWN;
  if (dataBytes == ZSTD_CONTENTSIZE_ERROR || (known && dataBytes > kMostDataBytes))
    return Found::Other;
  size_t size;
  for (;;) {
    size = ZSTD_findFrameCompressedSize(bytes(), available());
    if (!ZSTD_isError(size)) break;
    const size_t had = available();
    if (ZSTD_getErrorCode(size) != ZSTD_error_srcSize_wrong || had >= kMostFrameBytes)
      return Found::Other;
    fill(std::min(2 * had, kMostFrameBytes));
    if (available() == had) return Found::Other;
  }
  *frame = {size, known ? dataBytes : 0, known, !skippable};
  return Found::Frame;
#else
  return Found::Other;
#endif
}

// Whether the file, at its start, holds a frame of data that another frame
// follows, as found by FrameScanner: the files worth decoding in parallel.
bool HasSeveralFrames(FILE* file, Compression format) {
  FrameScanner scanner(file, format);
  for (FrameScanner::Frame frame{};;) {
    if (scanner.next(&frame) != FrameScanner::Found::Frame) return false;
    scanner.take(frame.bytes);
    if (frame.holdsData) return scanner.atFrameStart();
  }
}

// A file of several gzip members (BGZF) or zstd frames decoded by worker
// threads, a job of whole frames each, and handed to the reader in order.
// Where the scanner finds something other than a frame, or a job does not
// decode cleanly, the workers stop and the serial decoder reads the file
// again from its start, dropping the bytes already handed out: the reader
// then sees exactly the serial decoder's bytes and failure, whatever the
// thread count. The workers call nothing but the decoders (no R), and an
// exception there makes the job one that the serial decoder reads instead.
class ParallelFramesSource : public ByteSource {
 public:
  // The file is at its start, and head holds its first bytes, which the
  // serial decoder is given as when it reads the file alone.
  ParallelFramesSource(FILE* file, const unsigned char* head, size_t headSize, Compression format,
                       int threads, unsigned long long fileBytes, unsigned long long recordedBytes)
      : m_file(file),
        m_start(FilePosition(file)),
        m_head(head, head + headSize),
        m_format(format),
        m_fileBytes(fileBytes),
        m_recordedBytes(recordedBytes),
        m_scanner(file, format),
        m_results(static_cast<size_t>(threads) + kJobsAhead) {
    try {
      for (int i = 0; i < threads; ++i) m_workers.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // Threads the system refuses: those started do the work.
    }
    if (m_workers.empty()) readSerially();
  }
  ~ParallelFramesSource() override { stopWorkers(); }

  size_t read(char* buffer, size_t size) override;
  unsigned long long fileBytesRead() const override {
    return m_rest ? std::max(m_fileBytesRead, m_rest->fileBytesRead()) : m_fileBytesRead;
  }
  unsigned long long fileBytes() const override { return m_fileBytes; }
  unsigned long long recordedDataBytes() const override { return m_recordedBytes; }
  Compression compression() const override { return m_format; }

 private:
  // About 1 MiB of data a job (16 BGZF members, or one zstd frame), and
  // jobs enough ahead to fill the threaded read's window of 16 MiB, up to
  // 64 MiB of data ahead. A reader that stops early (the sampler's head)
  // lets the workers run only 4 MiB ahead at first, and 4 bytes more for
  // each byte it takes.
  static constexpr size_t kJobDataBytes = 1 << 20;
  static constexpr size_t kJobsAhead = 16;
  static constexpr unsigned long long kFirstBytesAhead = 4 << 20;
  static constexpr unsigned long long kMostBytesAhead = 64 << 20;

  enum class Kind { Pending, Data, End, Other };
  struct Result {
    Kind kind = Kind::Pending;
    std::vector<char> bytes;
    unsigned long long dataBytes = 0;  // as the job was counted ahead
    unsigned long long fileBytesAfter = 0;
  };
  struct Job {
    std::vector<unsigned char> input;
    unsigned long long dataBytes = 0;
    bool dataKnown = true;
  };

  void work();
  bool roomAhead() const {
    const size_t ahead = m_scanned - m_taken;
    return ahead == 0 ||
           (ahead < m_results.size() &&
            m_bytesAhead < std::min(kMostBytesAhead, kFirstBytesAhead + 4 * m_takenBytes));
  }
  Kind scan(Job* job);
  bool decode(const Job& job, std::vector<char>* bytes) const;
  void stopWorkers();
  void readSerially();

  FILE* m_file;
  long long m_start;
  std::vector<unsigned char> m_head;
  Compression m_format;
  unsigned long long m_fileBytes;
  unsigned long long m_recordedBytes;
  std::mutex m_scanMutex;  // one worker at a time scans, the file and the scanner are its
  FrameScanner m_scanner;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  // Under m_mutex: job i's result at i % size, jobs scanned and handed out.
  std::vector<Result> m_results;
  size_t m_scanned = 0;
  size_t m_taken = 0;
  unsigned long long m_bytesAhead = 0;  // the data of jobs scanned and not handed out
  unsigned long long m_takenBytes = 0;  // and of those handed out
  // Jobs' buffers handed back, for the next jobs: fresh ones of megabytes
  // each would cost the threads page faults, which the system serializes.
  std::vector<std::vector<char>> m_spare;
  unsigned long long m_spareBytes = 0;
  bool m_scanEnded = false;
  bool m_stop = false;
  // The reader's own.
  size_t m_offset = 0;  // in job m_taken's bytes
  unsigned long long m_delivered = 0;
  unsigned long long m_fileBytesRead = 0;
  bool m_ended = false;
  std::unique_ptr<ByteSource> m_rest;  // the serial decoder, once it reads
  std::vector<std::thread> m_workers;
};

ParallelFramesSource::Kind ParallelFramesSource::scan(Job* job) {
  FrameScanner::Found found = FrameScanner::Found::Frame;
  FrameScanner::Frame frame{};
  while (job->dataKnown && job->dataBytes < kJobDataBytes &&
         job->input.size() < FrameScanner::kMostFrameBytes &&
         (found = m_scanner.next(&frame)) == FrameScanner::Found::Frame) {
    job->input.insert(job->input.end(), m_scanner.bytes(), m_scanner.bytes() + frame.bytes);
    m_scanner.take(frame.bytes);
    job->dataBytes += frame.dataBytes;
    job->dataKnown = frame.dataKnown;
  }
  if (!job->input.empty()) return Kind::Data;
  return found == FrameScanner::Found::End ? Kind::End : Kind::Other;
}

// A job's data, when its frames decode cleanly to their recorded size.
bool ParallelFramesSource::decode(const Job& job, std::vector<char>* bytes) const {
  std::unique_ptr<ByteSource> decoder =
      FrameDecoder(m_format, Input(nullptr, job.input.data(), job.input.size(), kNoLimit), 0);
  // One byte more than the data's size shows that the data ends there.
  size_t capacity = static_cast<size_t>(job.dataKnown ? job.dataBytes + 1 : kJobDataBytes);
  size_t filled = 0;
  for (;;) {
    bytes->resize(capacity);
    filled += decoder->read(bytes->data() + filled, capacity - filled);
    if (filled < capacity || job.dataKnown || capacity > FrameScanner::kMostDataBytes) break;
    capacity *= 2;
  }
  bytes->resize(filled);
  return decoder->failure().empty() && filled < capacity &&
         (!job.dataKnown || filled == job.dataBytes);
}

void ParallelFramesSource::work() {
  for (;;) {
    Job job;
    Result result;
    size_t seq;
    {
      std::lock_guard<std::mutex> scanning(m_scanMutex);
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_stop || m_scanEnded || roomAhead(); });
        if (m_stop || m_scanEnded) return;
        seq = m_scanned;
      }
      try {
        result.kind = scan(&job);
      } catch (...) {
        result.kind = Kind::Other;
      }
      result.fileBytesAfter = m_scanner.consumed();
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_scanned;
      m_scanEnded = result.kind != Kind::Data;
      result.dataBytes = job.dataKnown ? job.dataBytes : kJobDataBytes;
      m_bytesAhead += result.dataBytes;
      if (!m_spare.empty()) {
        result.bytes.swap(m_spare.back());
        m_spare.pop_back();
        m_spareBytes -= result.bytes.capacity();
      }
    }
    if (result.kind == Kind::Data) {
      try {
        if (!decode(job, &result.bytes)) result.kind = Kind::Other;
      } catch (...) {
        result.kind = Kind::Other;
      }
    }
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_scanEnded |= result.kind != Kind::Data;
      m_results[seq % m_results.size()] = std::move(result);
    }
    m_changed.notify_all();
  }
}

void ParallelFramesSource::stopWorkers() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_changed.notify_all();
  for (std::thread& worker : m_workers) worker.join();
  m_workers.clear();
}

void ParallelFramesSource::readSerially() {
  stopWorkers();
  m_results.clear();
  m_spare.clear();
  if (!SeekTo(m_file, m_start + static_cast<long long>(m_head.size()))) {
    m_failure = kUnreadable;
    m_ended = true;
    return;
  }
  Input input(m_file, m_head.data(), m_head.size(), kNoLimit);
  m_rest =
      std::make_unique<PrefetchingSource>(FrameDecoder(m_format, std::move(input), m_fileBytes));
  // The bytes handed out already are decoded again and dropped.
  std::vector<char> dropped(std::min<unsigned long long>(m_delivered, size_t{1} << 20));
  for (unsigned long long left = m_delivered; left > 0;) {
    const size_t want = static_cast<size_t>(std::min<unsigned long long>(left, dropped.size()));
    const size_t got = m_rest->read(dropped.data(), want);
    left -= got;
    if (got < want) break;
  }
}

size_t ParallelFramesSource::read(char* buffer, size_t size) {
  size_t got = 0;
  while (got < size && !m_rest && !m_ended) {
    Result* result;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_changed.wait(
          lock, [this] { return m_results[m_taken % m_results.size()].kind != Kind::Pending; });
      result = &m_results[m_taken % m_results.size()];
    }
    if (result->kind == Kind::End) {
      m_ended = true;
    } else if (result->kind == Kind::Other) {
      readSerially();
    } else {
      const size_t count = std::min(size - got, result->bytes.size() - m_offset);
      std::memcpy(buffer + got, result->bytes.data() + m_offset, count);
      got += count;
      m_offset += count;
      m_delivered += count;
      m_fileBytesRead = result->fileBytesAfter;
      if (m_offset < result->bytes.size()) break;
      std::vector<char> used;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_spareBytes + result->bytes.capacity() <= kMostBytesAhead) {
          m_spareBytes += result->bytes.capacity();
          m_spare.push_back(std::move(result->bytes));
        }
        used.swap(result->bytes);
        result->kind = Kind::Pending;
        m_bytesAhead -= result->dataBytes;
        m_takenBytes += result->dataBytes;
        ++m_taken;
      }
      m_offset = 0;
      m_changed.notify_all();
    }
  }
  if (m_rest && got < size) {
    got += m_rest->read(buffer + got, size - got);
    m_failure = m_rest->failure();
  }
  return got;
}

#endif

#ifdef FERROLUND_HAVE_ZLIB
// The size that a gzip file's last 4 bytes record (mod 2^32, of its last
// member), read from a file that seeks, which is left where it was.
unsigned long long GzipTrailerSize(FILE* file, const std::string& fileName) {
  const long long position = FilePosition(file);
  unsigned char trailer[4];
  if (position < 0 || !SeekTo(file, -4, SEEK_END)) return 0;
  const bool read = std::fread(trailer, 1, 4, file) == 4;
  if (!SeekTo(file, position)) throw InputError(UnreadableMessage(fileName));
  return read ? Le32(trailer) : 0;
}
#endif

#ifdef FERROLUND_HAVE_LZMA
// The size that an xz file's last index records (of its last stream), read
// from a file that seeks, which is left where it was; 0 when that index
// cannot be read. Stream padding may follow the footer.
unsigned long long XzIndexSize(FILE* file, const std::string& fileName) {
  const long long position = FilePosition(file);
  unsigned char tail[LZMA_STREAM_HEADER_SIZE + 64];
  if (position < 0 || !SeekTo(file, -static_cast<long long>(sizeof tail), SEEK_END)) return 0;
  const bool read = std::fread(tail, 1, sizeof tail, file) == sizeof tail;
  size_t footer = sizeof tail;
  while (read && footer >= LZMA_STREAM_HEADER_SIZE + 4 &&
         std::memcmp(tail + footer - 4, "\0\0\0\0", 4) == 0)
    footer -= 4;
  lzma_stream_flags flags;
  std::vector<unsigned char> index;
  if (read && footer >= LZMA_STREAM_HEADER_SIZE &&
      lzma_stream_footer_decode(&flags, tail + footer - LZMA_STREAM_HEADER_SIZE) == LZMA_OK &&
      flags.backward_size <= (64 << 20)) {
    const long long fromEnd = static_cast<long long>(sizeof tail - footer +
                                                     LZMA_STREAM_HEADER_SIZE + flags.backward_size);
    index.resize(static_cast<size_t>(flags.backward_size));
    if (!SeekTo(file, -fromEnd, SEEK_END) ||
        std::fread(index.data(), 1, index.size(), file) != index.size())
      index.clear();
  }
  if (!SeekTo(file, position)) throw InputError(UnreadableMessage(fileName));
  lzma_index* decoded = nullptr;
  uint64_t memoryLimit = UINT64_MAX;
  size_t at = 0;
  if (index.empty() || lzma_index_buffer_decode(&decoded, &memoryLimit, nullptr, index.data(), &at,
                                                index.size()) != LZMA_OK)
    return 0;
  const unsigned long long bytes = lzma_index_uncompressed_size(decoded);
  lzma_index_end(decoded, nullptr);
  return bytes;
}
#endif

// The size of the data as a gzip, xz or zstd file records it (0: none), read
// from a file that seeks (fileBytes > 0) for the formats that keep it at
// their end.
[[maybe_unused]] unsigned long long RecordedDataBytes(Compression format,
                                                      [[maybe_unused]] FILE* file,
                                                      [[maybe_unused]] const std::string& fileName,
                                                      [[maybe_unused]] const unsigned char* head,
                                                      [[maybe_unused]] size_t headSize,
                                                      unsigned long long fileBytes) {
#ifdef FERROLUND_HAVE_ZLIB
  if (format == Compression::Gzip && fileBytes > 0) return GzipTrailerSize(file, fileName);
#endif
#ifdef FERROLUND_HAVE_LZMA
  if (format == Compression::Xz && fileBytes > 0) return XzIndexSize(file, fileName);
#endif
#ifdef FERROLUND_HAVE_ZSTD
  if (format == Compression::Zstd) {
    const unsigned long long frameBytes = ZSTD_getFrameContentSize(head, headSize);
    if (frameBytes < ZSTD_CONTENTSIZE_ERROR) return frameBytes;
  }
#endif
  (void)format, (void)fileBytes;
  return 0;
}

// The decompressing source for a format other than None, or the message
// that the library it needs is missing (the build without it uses fewer
// of the arguments).
std::unique_ptr<ByteSource> OpenDecoder(Compression format, FILE* file, const std::string& fileName,
                                        [[maybe_unused]] const std::string& member,
                                        const unsigned char* head, size_t headSize,
                                        [[maybe_unused]] unsigned long long fileBytes) {
  Input input(file, head, headSize, kNoLimit);
  switch (format) {
#ifdef FERROLUND_HAVE_ZLIB
    case Compression::Gzip: {
      auto source = std::make_unique<GzipSource>(std::move(input), fileBytes);
      source->setRecordedDataBytes(
          RecordedDataBytes(format, file, fileName, head, headSize, fileBytes));
      return source;
    }
    case Compression::Zip:
      return ZipArchive(file, fileName).open(member);
#endif
#ifdef FERROLUND_HAVE_BZIP2
    case Compression::Bzip2:
      return std::make_unique<Bzip2Source>(std::move(input), fileBytes);
#endif
#ifdef FERROLUND_HAVE_LZMA
    case Compression::Xz: {
      auto source = std::make_unique<XzSource>(std::move(input), fileBytes);
      source->setRecordedDataBytes(
          RecordedDataBytes(format, file, fileName, head, headSize, fileBytes));
      return source;
    }
#endif
#ifdef FERROLUND_HAVE_ZSTD
    case Compression::Zstd: {
      auto source = std::make_unique<ZstdSource>(std::move(input), fileBytes);
      source->setRecordedDataBytes(
          RecordedDataBytes(format, file, fileName, head, headSize, fileBytes));
      return source;
    }
#endif
    default:
      throw InputError(MissingLibraryMessage(fileName, format));
  }
}

// A gzip or zstd file of several frames as ParallelFramesSource, which
// decodes them on threads; nullptr for any other file or for one thread.
// The file is left where it was (after head) unless a source is made.
std::unique_ptr<ByteSource> OpenParallelDecoder(Compression format, FILE* file,
                                                [[maybe_unused]] const std::string& fileName,
                                                [[maybe_unused]] const unsigned char* head,
                                                size_t headSize, unsigned long long fileBytes,
                                                long long start, int threads) {
#if defined(FERROLUND_HAVE_ZLIB) || defined(FERROLUND_HAVE_ZSTD)
  if (threads < 2 || fileBytes == 0 || start < 0 || !CanDecompress(format) ||
      (format != Compression::Gzip && format != Compression::Zstd) || !SeekTo(file, start))
    return nullptr;
  const bool several = HasSeveralFrames(file, format);
  if (!SeekTo(file, start + static_cast<long long>(headSize)))
    throw InputError(UnreadableMessage(fileName));
  if (!several) return nullptr;
  const unsigned long long recorded =
      RecordedDataBytes(format, file, fileName, head, headSize, fileBytes);
  if (!SeekTo(file, start)) throw InputError(UnreadableMessage(fileName));
  return std::make_unique<ParallelFramesSource>(file, head, headSize, format, threads, fileBytes,
                                                recorded);
#else
  (void)format, (void)file, (void)headSize, (void)fileBytes, (void)start, (void)threads;
  return nullptr;
#endif
}

bool Matches(const unsigned char* head, size_t size, size_t at, const char* magic, size_t length) {
  return size >= at + length && std::memcmp(head + at, magic, length) == 0;
}

// The message for a path that does not open: a relative one is looked for
// in the working directory, which it names.
std::string UnopenableMessage(const std::string& fileName) {
  const std::string message = "Unable to open file '" + fileName + "'";
#if defined(_WIN32)
  const bool relative = !(fileName.size() >= 2 && fileName[1] == ':') &&
                        !(!fileName.empty() && (fileName[0] == '/' || fileName[0] == '\\'));
  char* directory = _getcwd(nullptr, 0);
#else
  const bool relative = fileName.empty() || fileName[0] != '/';
  char* directory = getcwd(nullptr, 0);
#endif
  std::string where;
  if (directory != nullptr) where = directory;
  std::free(directory);
  if (!relative || where.empty()) return message;
  return message + " (the working directory is '" + where + "')";
}

}  // namespace

Compression DetectCompression(const unsigned char* head, size_t size) {
  if (Matches(head, size, 0, "\x1f\x8b\x08", 3)) return Compression::Gzip;
  // A bzip2 stream's first block, or the end of an empty stream.
  if (Matches(head, size, 0, "BZh", 3) && size > 3 && head[3] >= '1' && head[3] <= '9' &&
      (Matches(head, size, 4, "\x31\x41\x59\x26\x53\x59", 6) ||
       Matches(head, size, 4, "\x17\x72\x45\x38\x50\x90", 6)))
    return Compression::Bzip2;
  if (Matches(head, size, 0,
              "\xfd"
              "7zXZ\0",
              6))
    return Compression::Xz;
  // A frame, or a skippable frame (magic 0x184D2A50 to 0x184D2A5F).
  if (Matches(head, size, 0, "\x28\xb5\x2f\xfd", 4) ||
      (size >= 4 && (head[0] & 0xf0) == 0x50 && Matches(head, size, 1, "\x2a\x4d\x18", 3)))
    return Compression::Zstd;
  // A local file header, or the end record of an empty archive.
  if (Matches(head, size, 0, "PK\3\4", 4) || Matches(head, size, 0, "PK\5\6", 4))
    return Compression::Zip;
  return Compression::None;
}

std::optional<Compression> FileCompression(const std::string& fileName) {
  if (KindOfPath(fileName) != PathKind::Regular) return std::nullopt;
  std::unique_ptr<FILE, FileCloser> file(std::fopen(fileName.c_str(), "rb"));
  if (!file) return Compression::None;
  unsigned char head[kMagicBytes];
  const size_t got = std::fread(head, 1, sizeof head, file.get());
  return DetectCompression(head, got);
}

const char* CompressionName(Compression compression) {
  switch (compression) {
    case Compression::None:
      return "";
    case Compression::Gzip:
      return "gzip";
    case Compression::Bzip2:
      return "bzip2";
    case Compression::Xz:
      return "xz";
    case Compression::Zstd:
      return "zstd";
    case Compression::Zip:
      return "zip";
  }
  return "";
}

bool CanDecompress(Compression compression) {
  switch (compression) {
#ifdef FERROLUND_HAVE_ZLIB
    case Compression::Gzip:
    case Compression::Zip:
#endif
#ifdef FERROLUND_HAVE_BZIP2
    case Compression::Bzip2:
#endif
#ifdef FERROLUND_HAVE_LZMA
    case Compression::Xz:
#endif
#ifdef FERROLUND_HAVE_ZSTD
    case Compression::Zstd:
#endif
    case Compression::None:
      return true;
    default:
      return false;
  }
}

namespace {

// The bytes behind a replaying stream.
struct Replay {
  FILE* file;
  std::string head;
  size_t used = 0;

  size_t read(char* buffer, size_t size) {
    const size_t fromHead = std::min(size, head.size() - used);
    std::memcpy(buffer, head.data() + used, fromHead);
    used += fromHead;
    return fromHead + std::fread(buffer + fromHead, 1, size - fromHead, file);
  }
};

#if defined(__GLIBC__)
ssize_t ReadReplay(void* cookie, char* buffer, size_t size) {
  Replay* replay = static_cast<Replay*>(cookie);
  const size_t got = replay->read(buffer, size);
  return got == 0 && std::ferror(replay->file) ? -1 : static_cast<ssize_t>(got);
}
int CloseReplay(void* cookie) {
  delete static_cast<Replay*>(cookie);
  return 0;
}
#elif defined(__APPLE__) || defined(__FreeBSD__) || defined(__OpenBSD__) || defined(__NetBSD__)
int ReadReplay(void* cookie, char* buffer, int size) {
  Replay* replay = static_cast<Replay*>(cookie);
  const size_t got = replay->read(buffer, static_cast<size_t>(size));
  return got == 0 && std::ferror(replay->file) ? -1 : static_cast<int>(got);
}
int CloseReplay(void* cookie) {
  delete static_cast<Replay*>(cookie);
  return 0;
}
#endif

}  // namespace

bool CanReplayStreams() {
#if defined(__GLIBC__) || defined(__APPLE__) || defined(__FreeBSD__) || defined(__OpenBSD__) || \
    defined(__NetBSD__)
  return true;
#else
  return false;
#endif
}

FILE* ReplayingStream(FILE* file, const unsigned char* head, size_t size) {
#if defined(__GLIBC__)
  Replay* replay = new Replay{file, std::string(reinterpret_cast<const char*>(head), size)};
  cookie_io_functions_t io = {ReadReplay, nullptr, nullptr, CloseReplay};
  FILE* stream = fopencookie(replay, "r", io);
#elif defined(__APPLE__) || defined(__FreeBSD__) || defined(__OpenBSD__) || defined(__NetBSD__)
  Replay* replay = new Replay{file, std::string(reinterpret_cast<const char*>(head), size)};
  FILE* stream = funopen(replay, ReadReplay, nullptr, nullptr, CloseReplay);
#else
  (void)file;
  (void)head;
  (void)size;
  FILE* stream = nullptr;
  void* replay = nullptr;
#endif
  if (stream == nullptr) delete static_cast<Replay*>(replay);
  return stream;
}

std::unique_ptr<ByteSource> OpenSource(FILE* file, const std::string& fileName,
                                       const std::string& member, int decoderThreads) {
  const long long start = FilePosition(file);
  const unsigned long long fileBytes = BytesLeft(file);
  unsigned char head[kMagicBytes];
  const size_t got = std::fread(head, 1, sizeof head, file);
  const Compression format = DetectCompression(head, got);
  if (!member.empty() && format != Compression::Zip)
    throw InputError("`member` names a file inside a zip archive; '" + fileName + "' is not one");
  // The container of Office's binary formats, xls among them.
  if (Matches(head, got, 0, "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8))
    throw InputError(
        SpreadsheetMessage(fileName, "an Excel 97-2003 workbook (xls) or another Office document",
                           "readxl::read_excel()"));
  if (format != Compression::None) {
    std::unique_ptr<ByteSource> parallel =
        OpenParallelDecoder(format, file, fileName, head, got, fileBytes, start, decoderThreads);
    if (parallel) return parallel;
    return std::make_unique<PrefetchingSource>(
        OpenDecoder(format, file, fileName, member, head, got, fileBytes));
  }
  if (start >= 0 && SeekTo(file, start)) return std::make_unique<FileSource>(file);
  return std::make_unique<UnseekableSource>(file, head, got);
}

std::unique_ptr<ByteSource> OpenSource(const std::string& fileName, const std::string& member,
                                       int decoderThreads) {
  // A directory opens on some systems, and then cannot be read.
  if (KindOfPath(fileName) == PathKind::Directory)
    throw InputError("Unable to read '" + fileName + "': it is a directory");
  std::unique_ptr<FILE, FileCloser> file(std::fopen(fileName.c_str(), "rb"));
  if (!file) throw InputError(UnopenableMessage(fileName));
  std::unique_ptr<ByteSource> source = OpenSource(file.get(), fileName, member, decoderThreads);
  return std::make_unique<OwningSource>(std::move(file), std::move(source));
}
