// Compressed files made in memory with the libraries themselves, a small zip
// writer, and a reading of a file through OpenSource: shared by the sources'
// unit tests and their fuzz target. Each format is there only when the build
// has its library (the FERROLUND_HAVE_* macros).
#ifndef FERROLUND_COMPRESSION_SUPPORT_H
#define FERROLUND_COMPRESSION_SUPPORT_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sources.h"
#include "test_support.h"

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
#endif

namespace compression_support {

#ifdef FERROLUND_HAVE_ZLIB
// windowBits 16 + 15 writes a gzip member, -15 raw deflate data (a zip member's).
inline std::string Deflated(const std::string& data, int windowBits) {
  z_stream stream{};
  deflateInit2(&stream, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}
inline std::string GzipOf(const std::string& data) { return Deflated(data, 16 + 15); }

// One gzip member per piece, each with BGZF's extra field ("BC": the
// member's size less one), as block-compressing tools write them.
inline std::string BgzfOf(const std::vector<std::string>& pieces) {
  std::string file;
  for (const std::string& piece : pieces) {
    const std::string deflated = Deflated(piece, -15);
    const size_t size = 18 + deflated.size() + 8;
    file += std::string("\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0BC\x02\0", 16);
    file += static_cast<char>((size - 1) & 0xff);
    file += static_cast<char>(((size - 1) >> 8) & 0xff);
    file += deflated;
    const uLong crc =
        crc32(0, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(piece.size()));
    for (uint64_t value : {static_cast<uint64_t>(crc), static_cast<uint64_t>(piece.size())})
      for (int shift = 0; shift < 32; shift += 8)
        file += static_cast<char>((value >> shift) & 0xff);
  }
  return file;
}
#endif

#ifdef FERROLUND_HAVE_BZIP2
// Blocks of 100 kB, so that a long payload makes several.
inline std::string Bzip2Of(const std::string& data) {
  unsigned int size = static_cast<unsigned int>(data.size() + data.size() / 100 + 600);
  std::string out(size, '\0');
  BZ2_bzBuffToBuffCompress(&out[0], &size, const_cast<char*>(data.data()),
                           static_cast<unsigned int>(data.size()), 1, 0, 0);
  out.resize(size);
  return out;
}
#endif

#ifdef FERROLUND_HAVE_LZMA
// Preset 1: little memory and time; the reader reads any preset alike.
inline std::string XzOf(const std::string& data) {
  std::string out(lzma_stream_buffer_bound(data.size()), '\0');
  size_t size = 0;
  lzma_easy_buffer_encode(1, LZMA_CHECK_CRC64, nullptr,
                          reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                          reinterpret_cast<uint8_t*>(&out[0]), &size, out.size());
  out.resize(size);
  return out;
}
#endif

#ifdef FERROLUND_HAVE_ZSTD
// With the frame's checksum, which the reader verifies.
inline std::string ZstdOf(const std::string& data) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
  std::string out(ZSTD_compressBound(data.size()), '\0');
  out.resize(ZSTD_compress2(context, &out[0], out.size(), data.data(), data.size()));
  ZSTD_freeCCtx(context);
  return out;
}

// A skippable frame (magic 0x184D2A50 + variant) holding content.
inline std::string SkippableFrame(const std::string& content, unsigned char variant) {
  std::string frame = {static_cast<char>(0x50 + variant), 0x2a, 0x4d, 0x18};
  for (int shift = 0; shift < 32; shift += 8)
    frame += static_cast<char>((content.size() >> shift) & 0xff);
  return frame + content;
}
#endif

// A format this build reads, with its own compressor.
struct Format {
  Compression compression;
  std::string (*compress)(const std::string&);
  size_t magicBytes;  // a file cut shorter than this is not recognised
};

inline std::vector<Format> StreamFormats() {
  std::vector<Format> formats;
#ifdef FERROLUND_HAVE_ZLIB
  formats.push_back({Compression::Gzip, GzipOf, 3});
#endif
#ifdef FERROLUND_HAVE_BZIP2
  formats.push_back({Compression::Bzip2, Bzip2Of, 10});
#endif
#ifdef FERROLUND_HAVE_LZMA
  formats.push_back({Compression::Xz, XzOf, 6});
#endif
#ifdef FERROLUND_HAVE_ZSTD
  formats.push_back({Compression::Zstd, ZstdOf, 4});
#endif
  return formats;
}

#ifdef FERROLUND_HAVE_ZLIB
struct ZipMember {
  std::string name;
  std::string data;
  uint16_t method = 8;   // 8: deflate; any other: the data is written as it is
  uint16_t flags = 0;    // bit 0: encrypted; bit 3: CRC and sizes in a data descriptor
  bool zip64 = false;    // sizes and offset in zip64 extra fields
  uint32_t crcFlip = 0;  // xor-ed into the CRC-32 the archive lists
};

inline void PutLe(std::string* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) *out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// An archive of the members; zip64Directory adds the zip64 record and
// locator, comment goes behind the end record.
inline std::string ZipOf(const std::vector<ZipMember>& members, bool zip64Directory = false,
                         const std::string& comment = "") {
  std::string archive, directory;
  for (const ZipMember& m : members) {
    const std::string data = m.method == 8 ? Deflated(m.data, -15) : m.data;
    const uint32_t crc =
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(m.data.data()),
                                    static_cast<uInt>(m.data.size()))) ^
        m.crcFlip;
    const bool descriptor = (m.flags & 8) != 0;
    const uint64_t offset = archive.size();
    const uint32_t small = m.zip64 ? 0xffffffff : 0;
    archive += "PK\3\4";
    PutLe(&archive, m.zip64 ? 45 : 20, 2);
    PutLe(&archive, m.flags, 2);
    PutLe(&archive, m.method, 2);
    PutLe(&archive, 0, 4);  // time and date
    PutLe(&archive, descriptor ? 0 : crc, 4);
    PutLe(&archive, descriptor ? 0 : small ? small : data.size(), 4);
    PutLe(&archive, descriptor ? 0 : small ? small : m.data.size(), 4);
    PutLe(&archive, m.name.size(), 2);
    PutLe(&archive, m.zip64 ? 20 : 0, 2);
    archive += m.name;
    if (m.zip64) {
      PutLe(&archive, 1, 2);
      PutLe(&archive, 16, 2);
      PutLe(&archive, m.data.size(), 8);
      PutLe(&archive, data.size(), 8);
    }
    archive += data;
    if (descriptor) {
      archive += "PK\7\x08";
      PutLe(&archive, crc, 4);
      PutLe(&archive, data.size(), m.zip64 ? 8 : 4);
      PutLe(&archive, m.data.size(), m.zip64 ? 8 : 4);
    }
    directory += "PK\1\2";
    PutLe(&directory, 0x031e, 2);
    PutLe(&directory, m.zip64 ? 45 : 20, 2);
    PutLe(&directory, m.flags, 2);
    PutLe(&directory, m.method, 2);
    PutLe(&directory, 0, 4);
    PutLe(&directory, crc, 4);
    PutLe(&directory, small ? small : data.size(), 4);
    PutLe(&directory, small ? small : m.data.size(), 4);
    PutLe(&directory, m.name.size(), 2);
    PutLe(&directory, m.zip64 ? 28 : 0, 2);
    PutLe(&directory, 0, 6);  // comment length, disk, internal attributes
    PutLe(&directory, 0, 4);  // external attributes
    PutLe(&directory, small ? small : offset, 4);
    directory += m.name;
    if (m.zip64) {
      PutLe(&directory, 1, 2);
      PutLe(&directory, 24, 2);
      PutLe(&directory, m.data.size(), 8);
      PutLe(&directory, data.size(), 8);
      PutLe(&directory, offset, 8);
    }
  }
  const uint64_t directoryOffset = archive.size();
  archive += directory;
  if (zip64Directory) {
    const uint64_t recordOffset = archive.size();
    archive += "PK\6\6";
    PutLe(&archive, 44, 8);
    PutLe(&archive, 45, 2);
    PutLe(&archive, 45, 2);
    PutLe(&archive, 0, 8);  // disks
    PutLe(&archive, members.size(), 8);
    PutLe(&archive, members.size(), 8);
    PutLe(&archive, directory.size(), 8);
    PutLe(&archive, directoryOffset, 8);
    archive += "PK\6\7";
    PutLe(&archive, 0, 4);
    PutLe(&archive, recordOffset, 8);
    PutLe(&archive, 1, 4);
  }
  archive += "PK\5\6";
  PutLe(&archive, 0, 4);  // disks
  PutLe(&archive, zip64Directory ? 0xffff : members.size(), 2);
  PutLe(&archive, zip64Directory ? 0xffff : members.size(), 2);
  PutLe(&archive, zip64Directory ? 0xffffffff : directory.size(), 4);
  PutLe(&archive, zip64Directory ? 0xffffffff : directoryOffset, 4);
  PutLe(&archive, comment.size(), 2);
  return archive + comment;
}
#endif

// What reading a file through OpenSource gave: the data up to the end or a
// failure, or the InputError that opening threw.
struct Reading {
  std::string data;
  std::string failure;
  std::string openError;
  bool zeroAfterEnd = true;  // a read after the short one returned 0
  unsigned long long fileBytesRead = 0;
  unsigned long long fileBytes = 0;
  unsigned long long knownDataBytes = 0;
  Compression compression = Compression::None;
};

inline Reading ReadStream(FILE* file, size_t readSize, const std::string& member = "",
                          int threads = 1) {
  Reading reading;
  std::unique_ptr<ByteSource> source;
  try {
    source = OpenSource(file, "data.bin", member, threads);
  } catch (const InputError& error) {
    reading.openError = error.what();
    return reading;
  }
  std::vector<char> buffer(readSize);
  size_t got;
  do {
    got = source->read(buffer.data(), readSize);
    reading.data.append(buffer.data(), got);
  } while (got == readSize);
  reading.zeroAfterEnd = source->read(buffer.data(), readSize) == 0;
  reading.failure = source->failure();
  reading.fileBytesRead = source->fileBytesRead();
  reading.fileBytes = source->fileBytes();
  reading.knownDataBytes = source->knownDataBytes();
  reading.compression = source->compression();
  return reading;
}

// The file's bytes read from a temporary file.
inline Reading ReadFile(const std::string& bytes, size_t readSize, const std::string& member = "",
                        int threads = 1) {
  FILE* file = FileWith(bytes);
  if (file == nullptr) {
    Reading none;
    none.openError = "no temporary file";
    return none;
  }
  const Reading reading = ReadStream(file, readSize, member, threads);
  std::fclose(file);
  return reading;
}

}  // namespace compression_support

#endif
