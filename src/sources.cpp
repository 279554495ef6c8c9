#include "sources.h"

#include <sys/stat.h>

#include <cstring>

FileSource::FileSource(FILE* file) : m_file(file) {
  m_left = BytesLeft(file);
  if (m_left > 0) m_start = static_cast<unsigned long long>(FilePosition(file));
}

size_t FileSource::read(char* buffer, size_t size) {
  if (!m_failure.empty()) return 0;
  const size_t got = std::fread(buffer, 1, size, m_file);
  m_read += got;
  if (got < size && std::ferror(m_file)) m_failure = "the file cannot be read";
  return got;
}

bool IsRegularFile(const std::string& fileName) {
#if defined(_WIN32)
  struct _stat64 status;
  return _stat64(fileName.c_str(), &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFREG;
#else
  struct stat status;
  return stat(fileName.c_str(), &status) == 0 && S_ISREG(status.st_mode);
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

// A file read as it is, which the source owns.
class OwnedFileSource : public FileSource {
 public:
  explicit OwnedFileSource(std::unique_ptr<FILE, FileCloser> file)
      : FileSource(file.get()), m_file(std::move(file)) {}

 private:
  std::unique_ptr<FILE, FileCloser> m_file;
};

}  // namespace

Compression DetectCompression(const unsigned char* head, size_t size) {
  (void)head;
  (void)size;
  return Compression::None;
}

Compression FileCompression(const std::string& fileName) {
  // Opening a pipe waits for its writer, and its bytes read here would be gone.
  if (!IsRegularFile(fileName)) return Compression::None;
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

bool CanDecompress(Compression compression) { return compression == Compression::None; }

std::unique_ptr<ByteSource> OpenSource(const std::string& fileName, const std::string& member) {
  (void)member;
  std::unique_ptr<FILE, FileCloser> file(std::fopen(fileName.c_str(), "rb"));
  if (!file) throw InputError("Unable to open file '" + fileName + "'");
  return std::make_unique<OwnedFileSource>(std::move(file));
}
