// Where the reader's bytes come from: a file as it is, or the data inside a
// compressed file (gzip, bzip2, xz, zstd, or one member of a zip archive),
// decompressed as it is read, straight into the caller's buffer. Needs no R.
//
// What a caller may rely on: read() hands out the data in order, each byte
// once, and returns fewer bytes than asked only at the end of the data or on
// a failure; after a failure failure() says what went wrong and read()
// returns 0. A compressed file's data ends only where its format says the
// last stream ends, so a truncated file is a failure, never a short result.
// gzip members, bzip2 and xz streams and zstd frames that follow one another
// are one data (zstd's skippable frames are skipped); after the last one only
// zero bytes may follow, the padding that tape and block tools add, and any
// other byte there is a failure. xz files follow xz's own rule instead:
// stream padding, zeros in multiples of four, between and after streams. A
// zip member is checked at its end against the CRC-32 and sizes of the
// archive's central directory. Memory: the decoders' own windows, at most
// 128 MiB for zstd (a frame that needs more is a failure); xz is not limited
// (its largest presets use 64 MiB).
#ifndef FERROLUND_SOURCES_H
#define FERROLUND_SOURCES_H

#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

enum class Compression { None, Gzip, Bzip2, Xz, Zstd, Zip };

class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // Up to size bytes of the data into buffer; 0 at the end or after a failure.
  virtual size_t read(char* buffer, size_t size) = 0;

  // Empty while all is well; otherwise what ended the data early, a phrase
  // such as "the gzip data is truncated" that a message can quote.
  const std::string& failure() const { return m_failure; }

  // Bytes of the file itself read so far, and the file's size (0 when it is
  // not a regular file): how far a read has come, compressed bytes for a
  // compressed file; for a zip archive both count the member's bytes only.
  virtual unsigned long long fileBytesRead() const = 0;
  virtual unsigned long long fileBytes() const = 0;

  // The data's size when the file tells it exactly without decompressing
  // it (the file itself, a zip member); 0 when it does not.
  virtual unsigned long long knownDataBytes() const { return 0; }

  // The data's size as the file records it, unchecked, when it is no known
  // size: a gzip file's last member size (the whole size only for a single
  // member under 4 GiB), a zstd file's first frame size (the whole size only
  // for a single frame); 0 when the file records none.
  virtual unsigned long long recordedDataBytes() const { return 0; }

  virtual Compression compression() const = 0;

  // Whether readAhead() reads the data: true for a regular file read as it
  // is, whose bytes can be read at their offsets.
  virtual bool readsAhead() const { return false; }

  // Up to size bytes of the data from offset bytes past those read() has
  // handed out, into buffer, without handing them out: from any thread, any
  // number at once, while nothing that changes the source is called. Returns the bytes read,
  // fewer than asked only at the end of the data, or -1 on a failure.
  virtual long long readAhead(char* buffer, size_t size, unsigned long long offset) const;

  // Hands out the next size bytes as read() would, to nobody: for the bytes
  // that readAhead() took. A failure is set as read() sets it.
  virtual void skip(size_t size);

 protected:
  std::string m_failure;
};

// A stream read as it is, from its position on; the caller keeps and closes it.
class FileSource : public ByteSource {
 public:
  explicit FileSource(FILE* file);

  size_t read(char* buffer, size_t size) override;
  unsigned long long fileBytesRead() const override { return m_read; }
  unsigned long long fileBytes() const override { return m_start + m_left; }
  unsigned long long knownDataBytes() const override { return m_left; }
  Compression compression() const override { return Compression::None; }
  bool readsAhead() const override;
  long long readAhead(char* buffer, size_t size, unsigned long long offset) const override;
  void skip(size_t size) override;

 private:
  FILE* m_file;
  unsigned long long m_start = 0;  // the stream's position when it was handed over
  unsigned long long m_left = 0;   // bytes from there to the file's end, 0 if unknown
  unsigned long long m_read = 0;
};

// Bytes in memory, which the caller keeps: literal text or a raw vector,
// read as a file's bytes would be.
class MemorySource : public ByteSource {
 public:
  MemorySource(const char* data, size_t size) : m_data(data), m_size(size) {}

  size_t read(char* buffer, size_t size) override;
  unsigned long long fileBytesRead() const override { return m_next; }
  unsigned long long fileBytes() const override { return m_size; }
  unsigned long long knownDataBytes() const override { return m_size; }
  Compression compression() const override { return Compression::None; }

 private:
  const char* m_data;
  size_t m_size;
  size_t m_next = 0;
};

// A file that cannot be read as asked: it cannot be opened, its format
// needs a library this build lacks, its archive holds no single member to
// read, ... The message is complete and names the file.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The compression that the file's first bytes announce by their full magic
// number; None for anything else (a plain text file).
Compression DetectCompression(const unsigned char* head, size_t size);

// The bytes DetectCompression needs to know any format.
constexpr size_t kMagicBytes = 16;

// What the path names, asked of the path alone: a pipe or a device (Other)
// is never opened just to be looked at, as opening a pipe waits for its
// writer and the bytes read would be gone.
enum class PathKind { Missing, Regular, Directory, Other };
PathKind KindOfPath(const std::string& fileName);

// The compression of the file at the path (None also when it cannot be
// read); nothing for a path that is no regular file, which is not opened.
std::optional<Compression> FileCompression(const std::string& fileName);

// "gzip", "bzip2", "xz", "zstd", "zip", or "" for None.
const char* CompressionName(Compression compression);

// Whether this build can decompress the format (None always can).
bool CanDecompress(Compression compression);

// The stream's position, and the bytes from there to the end of a regular
// file (0 when the stream is no such file); 64-bit on every platform.
long long FilePosition(FILE* file);
unsigned long long BytesLeft(FILE* file);

// Whether ReplayingStream can be had on this platform.
bool CanReplayStreams();

// A stream that reads head (the bytes already read from file to look at
// them), then the rest of file, which the caller keeps open until it has
// closed this one; nullptr where the platform cannot make one. It cannot seek.
FILE* ReplayingStream(FILE* file, const unsigned char* head, size_t size);

// Opens the file and the source that reads its data, decompressing it when
// its first bytes say it is compressed. member names the zip member to read;
// empty when the archive must hold exactly one. Throws InputError.
// decoderThreads above 1 decode a gzip file of BGZF members or a zstd file
// of several frames on that many threads, to the same bytes and failure as
// one decoder; any other compressed file is decoded on one thread ahead of
// the reader.
std::unique_ptr<ByteSource> OpenSource(const std::string& fileName, const std::string& member,
                                       int decoderThreads = 1);

// Bytes in memory as a source. They are read as they are: compressed bytes
// and a member are refused (InputError), naming the bytes as name.
std::unique_ptr<ByteSource> OpenMemorySource(const char* data, size_t size, const std::string& name,
                                             const std::string& member);

// The same over a stream read from its position on (a pipe too, except for
// a zip archive, which is read from the start of a file that can seek); the
// caller keeps and closes it. fileName is only for messages.
std::unique_ptr<ByteSource> OpenSource(FILE* file, const std::string& fileName,
                                       const std::string& member, int decoderThreads = 1);

#endif
