// The byte sources: each compressed format read back through OpenSource at
// several read sizes, streams one after another, and the failures of a cut
// or damaged file, which must never pass for a short clean end; zip
// archives' layouts and refusals; and a build without a library, whose
// formats are refused by name. Needs no R, so it also runs on the other
// platforms, where some libraries are missing.
#include "sources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "compression_support.h"
#include "test_support.h"

#ifndef _WIN32
#include <unistd.h>
#endif

using namespace compression_support;

namespace {

// N counts the literal's terminating zero, hence N - 1. Taking the array by reference keeps zeros
// inside the text: "\x1f\x8b\x08\0\0" gives five bytes, where a std::string built from the bare
// pointer would stop after three.
template <size_t N>
std::string Bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}

// Text with long repeats and stretches of random bytes, so that the
// compressed file is large too and crosses the reader's input chunks.
std::string Payload(size_t bytes, unsigned seed) {
  // The standard fixes the sequence mt19937 gives for a seed, so a size and a seed name the same
  // payload in each run.
  std::mt19937 random(seed);
  std::string data;
  while (data.size() < bytes) {
    if (random() % 2 == 0) {
      data += std::to_string(random() % 100000) + ",2.5,some text\n";
    } else {
      // 300 random bytes hardly compress, while the text lines of the other branch do; the mixture
      // gives a decoder both kinds of data.
      for (int i = 0; i < 300; ++i) data += static_cast<char>(random());
    }
  }
  // The last piece may run past the size asked for, so the end is cut off and callers can count on
  // exactly that many bytes.
  data.resize(bytes);
  return data;
}

// Comparing names rather than enum values lets a failed expectation print something readable.
// Compression::None has the empty name, which the plain file test relies on.
std::string Name(Compression compression) { return CompressionName(compression); }

// Each format stands beside near misses. The digit after "BZh" must be 1 to 9, so "BZh01" is
// refused, and the bytes behind it must match to the last one. The first byte of a zstd skippable
// frame runs from 0x50 to 0x5f, so 0x60 falls just outside. A head cut short of its magic number
// counts as plain data.
TEST(DetectCompression, KnowsEachFormatByItsWholeMagicNumber) {
  const struct {
    std::string head;
    Compression want;
  } cases[] = {
      {Bytes("\x1f\x8b\x08\0\0"), Compression::Gzip},
      {Bytes("\x1f\x8b"), Compression::None},
      {Bytes("\x1f\x8b\x07"), Compression::None},
      {"BZh91AY&SY", Compression::Bzip2},
      {"BZh11AY&SY", Compression::Bzip2},
      {Bytes("BZh9\x17\x72\x45\x38\x50\x90"), Compression::Bzip2},  // an empty stream
      {"BZh01AY&SY", Compression::None},
      {"BZh91AY&SX", Compression::None},
      {"BZh9", Compression::None},
      {Bytes("\xfd"
             "7zXZ\0\0"),
       Compression::Xz},
      {Bytes("\xfd"
             "7zXZ"),
       Compression::None},
      {Bytes("\x28\xb5\x2f\xfd"), Compression::Zstd},
      {Bytes("\x28\xb5\x2f"), Compression::None},
      {Bytes("\x50\x2a\x4d\x18"), Compression::Zstd},  // skippable frames
      {Bytes("\x5f\x2a\x4d\x18"), Compression::Zstd},
      {Bytes("\x60\x2a\x4d\x18"), Compression::None},
      {Bytes("PK\3\4"), Compression::Zip},
      {Bytes("PK\5\6"), Compression::Zip},  // an empty archive
      {Bytes("PK\1\2"), Compression::None},
      {"", Compression::None},
      {"\x1f", Compression::None},
      {"id,x\n1,2\n", Compression::None},
  };
  for (const auto& c : cases) {
    const auto* head = reinterpret_cast<const unsigned char*>(c.head.data());
    // The length goes along with the pointer because heads may hold zeros, and because a short one
    // must be judged from the bytes it has.
    EXPECT_EQ(Name(DetectCompression(head, c.head.size())), Name(c.want)) << c.head;
  }
}

TEST(OpenSource, ReadsEachFormatBackWhateverTheReadSize) {
  const std::vector<std::string> payloads = {"", "x", Payload(5000, 1), Payload(700000, 2)};
  for (const Format& format : StreamFormats()) {
    for (const std::string& payload : payloads) {
      const std::string file = format.compress(payload);
      // The sizes run from a single byte to 1 MiB, which is more than the largest payload of
      // 700000 bytes, so that one read also meets the end of the data.
      for (const size_t readSize : {1, 113, 65536, 1 << 20}) {
        // Byte by byte, the largest payload would take 700000 calls per format; the 5000 byte one
        // already covers reads of one byte.
        if (readSize == 1 && payload.size() > 10000) continue;
        const Reading r = ReadFile(file, readSize);
        const std::string where = Name(format.compression) + ", " + std::to_string(payload.size()) +
                                  " bytes, reads of " + std::to_string(readSize);
        ASSERT_EQ(r.openError, "") << where;
        EXPECT_EQ(r.failure, "") << where;
        // EXPECT_TRUE on the comparison keeps hundreds of thousands of binary bytes out of a
        // failure message; the size printed instead tells whether data is missing.
        EXPECT_TRUE(r.data == payload) << where << ": " << r.data.size() << " bytes read";
        EXPECT_TRUE(r.zeroAfterEnd) << where;
        // The count is of compressed bytes and must reach the file's size, so a format's trailer
        // has to be consumed too, not just the part that yields data.
        EXPECT_EQ(r.fileBytesRead, file.size()) << where;
        EXPECT_EQ(Name(r.compression), Name(format.compression));
      }
    }
  }
}

// Data of many more pieces than the thread that decompresses runs ahead:
// the same bytes, the same failure after the last good one, and a source
// dropped after its first read stops its thread.
TEST(OpenSource, DecompressesAheadToTheSameBytesAndFailure) {
  std::string payload;
  // 1000003 is prime, so the first 1000003 lines each get a different number. The product passes
  // 2^31 after some 271000 lines, which is why i is a long long.
  for (long long i = 0; payload.size() < (size_t{24} << 20); ++i)
    payload += std::to_string(i * 7919 % 1000003) + ",2.5,some text\n";
  for (const Format& format : StreamFormats()) {
    if (format.compression != Compression::Gzip && format.compression != Compression::Zstd)
      continue;
    const std::string file = format.compress(payload);
    const Reading whole = ReadFile(file, 100000);
    EXPECT_EQ(whole.failure, "") << Name(format.compression);
    EXPECT_TRUE(whole.data == payload) << Name(format.compression);
    // Half of the compressed file still holds many good pieces. They must be handed out before the
    // truncation is reported, however far ahead the decoder has got.
    const Reading cut = ReadFile(file.substr(0, file.size() / 2), 100000);
    EXPECT_EQ(cut.failure, "the " + Name(format.compression) + " data is truncated");
    // More than 4 MiB has to arrive ahead of the failure; a source that dropped its finished
    // pieces on meeting the error would fall short here.
    EXPECT_GT(cut.data.size(), size_t{4} << 20) << Name(format.compression);
    // Comparing just the first cut.data.size() bytes of the payload checks that what was read is
    // an exact prefix of it, with nothing damaged or made up before the cut.
    EXPECT_TRUE(payload.compare(0, cut.data.size(), cut.data) == 0) << Name(format.compression);
    FILE* stream = FileWith(file);
    ASSERT_NE(stream, nullptr);
    {
      // The inner block destroys the source before fclose(): its thread may still be reading the
      // stream, so the stream has to outlive it.
      std::unique_ptr<ByteSource> source = OpenSource(stream, "data.bin", "");
      char first[4096];
      EXPECT_EQ(source->read(first, sizeof first), sizeof first);
    }
    std::fclose(stream);
  }
}

TEST(OpenSource, ReadsStreamsOneAfterAnotherAndZerosBehindThem) {
  const std::string a = Payload(3000, 3), b = Payload(40000, 4);
  for (const Format& format : StreamFormats()) {
    // The empty stream in the middle yields no bytes, which must not be taken for the end of the
    // data: b has to follow a directly.
    const std::string streams = format.compress(a) + format.compress("") + format.compress(b);
    // xz allows stream padding in multiples of four bytes only.
    for (const size_t zeros : {0, 4, 512}) {
      std::string file = streams + std::string(zeros, '\0');
      // For xz the padding also goes between the two streams, not just behind the last. Both
      // nonzero lengths, 4 and 512, are multiples of four, as the format demands.
      if (format.compression == Compression::Xz && zeros > 0)
        file = format.compress(a) + std::string(zeros, '\0') + format.compress(b) +
               std::string(zeros, '\0');
      const Reading r = ReadFile(file, 4096);
      EXPECT_EQ(r.failure, "") << Name(format.compression) << ", " << zeros << " zeros";
      EXPECT_TRUE(r.data == a + b) << Name(format.compression) << ", " << zeros << " zeros";
      // The padding counts as read as well, so the position ends at the file's size although the
      // zeros yield no data.
      EXPECT_EQ(r.fileBytesRead, file.size()) << Name(format.compression);
    }
  }
}

// Zeros may pad the end, but nothing else may follow the last stream; xz
// files follow xz's own rule, under which zeros may also come between streams.
TEST(OpenSource, RefusesOtherBytesBehindTheLastStream) {
  for (const Format& format : StreamFormats()) {
    const std::string name = Name(format.compression);
    // Eight zeros are valid xz padding, being a multiple of four, so a second xz stream behind
    // them is read. In the other formats zeros mark the end, and the same stream behind them is
    // refused.
    const std::string data = format.compress("1,2\n"), zeros(8, '\0');
    const bool xz = format.compression == Compression::Xz;
    const struct {
      std::string trailer;
      bool fails;
      std::string failure;  // when it is known for every format
    } cases[] = {
        {"x", true, ""},
        {"these bytes are not " + name + " data", true,
         xz ? "the xz data is corrupt"
            : "the " + name + " data is followed by bytes that are not " + name + " data"},
        {zeros + "x", true, ""},
        {zeros + data, !xz, ""},
    };
    for (const auto& c : cases) {
      const Reading r = ReadFile(data + c.trailer, 4096);
      // Whether the read fails is checked for each trailer; its wording is compared below just
      // where the case gives one, since an empty text there means the message is left open.
      EXPECT_EQ(r.failure.empty(), !c.fails) << name << ", " << c.trailer.size() << " bytes behind";
      if (!c.failure.empty()) {
        EXPECT_EQ(r.failure, c.failure);
      }
    }
  }
}

#ifdef FERROLUND_HAVE_ZSTD
// The frames to skip stand before, between and behind the data, and alone. The last case must end
// as empty data without a failure, and the 70000 byte frame has to be passed over without any of
// it reaching the caller.
TEST(OpenSource, SkipsZstdSkippableFrames) {
  const std::string a = Payload(2000, 5), b = Payload(3000, 6);
  const struct {
    std::string file;
    std::string want;
  } cases[] = {
      {SkippableFrame("meta", 0) + ZstdOf(a), a},
      {ZstdOf(a) + SkippableFrame(std::string(70000, 'm'), 15) + ZstdOf(b), a + b},
      {ZstdOf(a) + SkippableFrame("", 3), a},
      {SkippableFrame("only this", 1), ""},
  };
  for (const auto& c : cases) {
    const Reading r = ReadFile(c.file, 1000);
    EXPECT_EQ(r.failure, "");
    EXPECT_TRUE(r.data == c.want) << r.data.size() << " bytes read";
  }
  // A skippable frame starts with four bytes of magic number and four of length, so nine bytes
  // leave one of the four in "meta". A frame whose content is thrown away must still be complete.
  EXPECT_EQ(ReadFile(SkippableFrame("meta", 0).substr(0, 9), 1000).failure,
            "the zstd data is truncated");
}

// A frame whose size is not known ahead keeps the window it asks for in its
// header; one above the decoder's default limit is refused, not allocated.
TEST(OpenSource, RefusesAZstdWindowAbove128MiB) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  // A window log of 28 asks for 2^28 bytes, 256 MiB, which is twice the limit.
  ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, 28);
  std::string file(1000, '\0');
  const std::string text = "1,2\n";
  ZSTD_inBuffer in = {text.data(), text.size(), 0};
  ZSTD_outBuffer out = {&file[0], file.size(), 0};
  // The input goes in without word that it is complete. Had the first call been ZSTD_e_end, the
  // library would have known the size of four bytes and shrunk the window to suit, and the header
  // would no longer ask for 256 MiB.
  ZSTD_compressStream2(context, &out, &in, ZSTD_e_continue);
  ZSTD_compressStream2(context, &out, &in, ZSTD_e_end);
  ZSTD_freeCCtx(context);
  // out.pos counts the bytes written by both calls; the rest of the 1000 byte buffer is cut off so
  // that no zeros follow the frame.
  file.resize(out.pos);
  EXPECT_EQ(ReadFile(file, 1000).failure,
            "the zstd data needs a window larger than the 128 MiB this reader allows");
}
#endif

// Every format with one member of a zip archive.
std::vector<Format> AllFormats() {
  std::vector<Format> formats = StreamFormats();
#ifdef FERROLUND_HAVE_ZLIB
  formats.push_back({Compression::Zip,
                     [](const std::string& data) {
                       return ZipOf({{"a.csv", data}});
                     },
                     4});
  // The third value, 0, stores the member uncompressed. A changed data byte then meets no decoder
  // that could object, so the CRC-32 has to catch it.
  formats.push_back({Compression::Zip,
                     [](const std::string& data) {
                       return ZipOf({{"a.csv", data, 0}});
                     },
                     4});
#endif
  return formats;
}

// A cut at any byte past the magic number: an error at open (a zip archive's
// directory is at its end) or a failure, never the data's start as all of it.
// Files of several gzip members (BGZF) or zstd frames, decoded on threads:
// exactly the bytes and failure of one decoder, whatever is wrong with the
// file and wherever it is wrong, and a source dropped early stops its threads.
TEST(OpenSource, DecodesFramesOnThreadsAsOneDecoderDoes) {
  std::vector<std::string> pieces;
  std::string payload;
  for (long long i = 0; payload.size() < (size_t{6} << 20); ++i) {
    std::string piece;
    // Piece sizes cycle through seven steps from about 20000 to 56000 bytes, so members differ in
    // length and results of uneven size must be put back in order. The largest, with a last line
    // added, stays below the 64 KiB that one BGZF member can hold.
    while (piece.size() < 20000 + size_t(i % 7) * 6000)
      piece += std::to_string((payload.size() + piece.size()) * 7919 % 1000003) + ",\"a\nb\"\n";
    payload += piece;
    pieces.push_back(piece);
  }
  struct Framed {
    const char* name;
    std::string file;
  };
  std::vector<Framed> framed;
#ifdef FERROLUND_HAVE_ZLIB
  // Each piece becomes a member of its own. With about 38000 bytes apiece, 6 MiB makes some 160 of
  // them, comfortably more than the 40 that the next file counts back from the end to place its
  // plain member.
  framed.push_back({"bgzf", BgzfOf(pieces)});
  // A plain member among them leaves its finding to the serial decoder.
  framed.push_back({"bgzf and plain", BgzfOf({pieces.begin(), pieces.end() - 40}) +
                                          GzipOf(pieces[pieces.size() - 40]) +
                                          BgzfOf({pieces.end() - 39, pieces.end()})});
#endif
#ifdef FERROLUND_HAVE_ZSTD
  std::string frames, skipping;
  for (size_t i = 0; i < pieces.size(); i += 8) {
    std::string group;
    // std::min() keeps the last group within the list when the number of pieces is no multiple of
    // eight.
    for (size_t j = i; j < std::min(i + 8, pieces.size()); ++j) group += pieces[j];
    frames += ZstdOf(group);
    skipping +=
        SkippableFrame(std::to_string(i), static_cast<unsigned char>(i % 16)) + ZstdOf(group);
  }
  framed.push_back({"zstd", frames});
  framed.push_back({"zstd and skippable", skipping});
#endif
  for (const Framed& clean : framed) {
    std::string corrupt = clean.file, zeros = clean.file + std::string(4096, '\0');
    // XOR with a nonzero value changes each of the 64 bytes for certain; writing a constant could
    // leave some as they were.
    for (size_t at = corrupt.size() / 2; at < corrupt.size() / 2 + 64; ++at) corrupt[at] ^= 0x55;
    std::vector<std::pair<const char*, std::string>> cases = {
        {"clean", clean.file},
        {"corrupt in the middle", corrupt},
        {"last frame cut", clean.file.substr(0, clean.file.size() - 10)},
        {"zeros behind", zeros},
        {"other bytes behind", clean.file + "id,x\n"}};
    // rfind() from position 0 tests for a prefix, so both files that begin with BGZF members get
    // this case.
    if (std::string(clean.name).rfind("bgzf", 0) == 0) {
      // A member whose data decodes, but not to the CRC-32 it records.
      std::string crc = clean.file;
      // Bytes 16 and 17 of a BGZF member hold its length less one, low byte first. The CRC-32
      // starts eight bytes before the member's end: a length of 1000 is stored as 999, and 999 - 7
      // = 992 is the checksum's first byte. The casts keep bytes above 127 from turning negative
      // where char is signed.
      crc[static_cast<unsigned char>(crc[16]) + 256 * static_cast<unsigned char>(crc[17]) - 7] ^= 1;
      cases.emplace_back("a CRC-32 wrong", crc);
    }
    for (const auto& [what, file] : cases) {
      const std::string where = std::string(clean.name) + ", " + what;
      // Reading with the default thread count gives the reference for each damaged file. Just the
      // clean file is compared with the payload; for the others it matters that the threads agree
      // with this reading.
      const Reading serial = ReadFile(file, 100000);
      if (std::string(what) == "clean") {
        EXPECT_EQ(serial.failure, "") << where;
        EXPECT_TRUE(serial.data == payload) << where;
      }
      for (int threads : {2, 5}) {
        const Reading parallel = ReadFile(file, 100000, "", threads);
        EXPECT_EQ(parallel.failure, serial.failure) << where << ", " << threads;
        // The sizes are compared on their own so that a mismatch prints both numbers, which the
        // comparison of the contents does not.
        EXPECT_EQ(parallel.data.size(), serial.data.size()) << where << ", " << threads;
        EXPECT_TRUE(parallel.data == serial.data) << where << ", " << threads;
        EXPECT_TRUE(parallel.zeroAfterEnd) << where << ", " << threads;
        // The position in the file must agree too, including where a reading ends in a failure.
        EXPECT_EQ(parallel.fileBytesRead, serial.fileBytesRead) << where << ", " << threads;
      }
    }
    FILE* stream = FileWith(clean.file);
    ASSERT_NE(stream, nullptr);
    {
      // As the source is destroyed at the end of this block, four threads may still have frames in
      // hand; they must be done before the stream is closed.
      std::unique_ptr<ByteSource> source = OpenSource(stream, "data.bin", "", 4);
      char first[4096];
      EXPECT_EQ(source->read(first, sizeof first), sizeof first) << clean.name;
    }
    std::fclose(stream);
  }
}

TEST(OpenSource, ACutFileFailsWhereverItIsCut) {
  const std::string payload = Payload(3000, 7);
  for (const Format& format : AllFormats()) {
    const std::string file = format.compress(payload);
    const std::string truncated = "the " + Name(format.compression) + " data is truncated";
    // Cuts start behind the magic number because a shorter head is not recognised: the file would
    // then be read as plain data, without a failure. The whole file is left out, as it is not cut.
    for (size_t cut = format.magicBytes; cut < file.size(); ++cut) {
      const Reading r = ReadFile(file.substr(0, cut), 1000);
      // A stream format must report truncation in the same words at each cut. For a zip archive
      // the stage and the wording depend on what is left, so any refusal will do.
      if (format.compression != Compression::Zip)
        ASSERT_EQ(r.failure, truncated) << "cut at " << cut << " of " << file.size();
      else
        ASSERT_TRUE(!r.openError.empty() || !r.failure.empty())
            << "zip cut at " << cut << " of " << file.size();
    }
  }
}

// A changed byte in a format with checksums: the data read is the payload
// (a byte that no output depends on, such as a gzip header's time stamp),
// or the read fails; in the middle of the compressed data it always fails.
TEST(OpenSource, AChangedByteFailsOrChangesNothing) {
  const std::string payload = Payload(2000, 8);
  for (const Format& format : AllFormats()) {
    const std::string file = format.compress(payload);
    for (size_t at = format.magicBytes; at < file.size(); ++at) {
      // The masks flip the lowest bit, the highest bit and all eight. Since none is zero, the byte
      // differs from the original each time.
      for (const unsigned char mask : {0x01, 0x80, 0xff}) {
        std::string damaged = file;
        damaged[at] = static_cast<char>(damaged[at] ^ mask);
        const Reading r = ReadFile(damaged, 1000);
        const bool failed = !r.openError.empty() || !r.failure.empty();
        // Data that differs from the payload is accepted when a failure comes with it, since the
        // bytes before the damage are found may already have been handed out.
        ASSERT_TRUE(failed || r.data == payload)
            << Name(format.compression) << ": byte " << at << " of " << file.size() << " ^ "
            << int(mask) << " read " << r.data.size() << " bytes without a failure";
        // The middle byte lies in the compressed data, away from headers and trailers, so here an
        // unchanged result is not enough. The message must also come from reading, not from
        // opening.
        if (at == file.size() / 2) {
          EXPECT_NE(r.failure.find(" is corrupt"), std::string::npos)
              << Name(format.compression) << ": " << r.failure << r.openError;
        }
      }
    }
  }
}

TEST(OpenSource, RefusesAFormatWhoseLibraryTheBuildLacks) {
  const struct {
    Compression compression;
    // The head is just long enough to be recognised. No whole file is needed, because the refusal
    // has to come at opening, before anything is decoded.
    std::string head;
    std::string message;
  } cases[] = {
      {Compression::Gzip, Bytes("\x1f\x8b\x08\0\0\0\0\0\0\3"),
       "Unable to read 'data.bin': it is gzip-compressed, and this build of ferrolund was made "
       "without zlib (install it, e.g. zlib1g-dev, and reinstall ferrolund)"},
      {Compression::Bzip2, "BZh91AY&SY",
       "Unable to read 'data.bin': it is bzip2-compressed, and this build of ferrolund was made "
       "without libbzip2 (install it, e.g. libbz2-dev, and reinstall ferrolund)"},
      {Compression::Xz,
       Bytes("\xfd"
             "7zXZ\0\0\4"),
       "Unable to read 'data.bin': it is xz-compressed, and this build of ferrolund was made "
       "without liblzma (install it, e.g. liblzma-dev, and reinstall ferrolund)"},
      {Compression::Zstd, Bytes("\x28\xb5\x2f\xfd\0\0"),
       "Unable to read 'data.bin': it is zstd-compressed, and this build of ferrolund was made "
       "without libzstd (install it, e.g. libzstd-dev, and reinstall ferrolund)"},
      {Compression::Zip, Bytes("PK\5\6\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"),
       "Unable to read 'data.bin': it is a zip archive, and this build of ferrolund was made "
       "without zlib (install it, e.g. zlib1g-dev, and reinstall ferrolund)"},
  };
  int missing = 0;
  for (const auto& c : cases) {
    // A format that this build can decode would not be refused, so its message is not tested here.
    if (CanDecompress(c.compression)) continue;
    ++missing;
    EXPECT_EQ(ReadFile(c.head, 100).openError, c.message);
  }
  // When nothing was missing the test is reported as skipped, so that it does not pass as if the
  // messages had been compared.
  if (missing == 0) GTEST_SKIP() << "this build has every library";
}

TEST(OpenSource, RefusesAMemberOfAFileThatIsNoZipArchive) {
  // A member asked of a plain file is an error at opening: ignoring the name would hand out data
  // the caller did not mean.
  EXPECT_EQ(ReadFile("a,b\n1,2\n", 100, "a.csv").openError,
            "`member` names a file inside a zip archive; 'data.bin' is not one");
  EXPECT_EQ(MessageOf([] { OpenSource("/no/such/file.csv", ""); }),
            "Unable to open file '/no/such/file.csv'");
}

TEST(OpenSource, ReadsAPlainFileAsItIsAndTellsItsSize) {
  // The lone byte 0x1f begins the gzip magic number but does not complete it, so it must come back
  // as data. The empty file checks that having nothing to detect is no error.
  for (const std::string& data : {std::string(""), std::string("\x1f"), Payload(300000, 9)}) {
    const Reading r = ReadFile(data, 4096);
    EXPECT_EQ(r.failure, "");
    EXPECT_TRUE(r.data == data);
    EXPECT_EQ(r.fileBytes, data.size());
    // In an uncompressed file the data's size is the file's, so it is known before anything is
    // read.
    EXPECT_EQ(r.knownDataBytes, data.size());
    EXPECT_EQ(Name(r.compression), "");
  }
}

#ifndef _WIN32
// A plain file reads ahead of what read() handed out, at any offset, up to
// its end, and skip() hands those bytes out: read() goes on after them.
TEST(OpenSource, ReadsAPlainFileAheadAndSkipsWhatItReadAhead) {
  const std::string data = Payload(300000, 10);
  FILE* file = FileWith(data);
  ASSERT_NE(file, nullptr);
  std::unique_ptr<ByteSource> source = OpenSource(file, "file", "");
  ASSERT_TRUE(source->readsAhead());
  std::string head(1000, '\0');
  // From here on the offsets given to readAhead() count from byte 1000, where read() stopped, and
  // not from the start of the file.
  ASSERT_EQ(source->read(&head[0], head.size()), head.size());
  // 299000 bytes are left. The offsets below ask for 5000 bytes each: at left - 4000 just 4000
  // come, at left - 1 a single one, and at the end or nine bytes past it 0, which is not an error.
  const size_t left = data.size() - head.size();
  for (size_t offset :
       {size_t{0}, size_t{1}, size_t{4095}, left - 4000, left - 1, left, left + 9}) {
    std::string ahead(5000, '\0');
    const long long got = source->readAhead(&ahead[0], ahead.size(), offset);
    const size_t want = offset >= left ? 0 : std::min(ahead.size(), left - offset);
    ASSERT_EQ(got, static_cast<long long>(want)) << "offset " << offset;
    // substr() throws when its start lies beyond the string. The offset left + 9 would start at
    // 300009, so std::min() holds it at 300000, where the result is empty.
    EXPECT_TRUE(ahead.substr(0, want) ==
                data.substr(std::min(data.size(), head.size() + offset), want))
        << "offset " << offset;
  }
  // The reads ahead above did not move the position; skip() does. 1000 + 123456 puts it at byte
  // 124456, and the skipped bytes count as read though read() did not deliver them.
  source->skip(123456);
  EXPECT_EQ(source->fileBytesRead(), 1000u + 123456u);
  std::string rest(data.size(), '\0');
  // The buffer has room for 300000 bytes but 175544 remain, so one call has to return the short
  // count, to which the string is then trimmed.
  rest.resize(source->read(&rest[0], rest.size()));
  EXPECT_TRUE(rest == data.substr(1000 + 123456));
  EXPECT_EQ(source->failure(), "");
  std::fclose(file);
  // A pipe, decompressed data and bytes in memory are read in order only.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // Opening a source reads the first bytes to detect the format. While the write end is open an
  // empty pipe would make that read wait; closed, it gives the end at once.
  close(ends[1]);
  FILE* pipeStream = fdopen(ends[0], "rb");
  // The temporary source is gone at the end of this statement, before the stream it reads is
  // closed.
  EXPECT_FALSE(OpenSource(pipeStream, "pipe", "")->readsAhead());
  std::fclose(pipeStream);
  for (const Format& format : StreamFormats()) {
    FILE* compressed = FileWith(format.compress(data));
    ASSERT_NE(compressed, nullptr);
    EXPECT_FALSE(OpenSource(compressed, "file", "")->readsAhead()) << Name(format.compression);
    std::fclose(compressed);
  }
  EXPECT_FALSE(OpenMemorySource(data.data(), data.size(), "text", "")->readsAhead());
}

// The bytes read to learn the format cannot be read again from a pipe; the
// source hands them out first.
TEST(OpenSource, ReadsAPipeFromItsFirstByte) {
  const std::string text = "id,x\n1,2\n";
  // The text "1" is shorter than any of the magic numbers and "" gives no bytes at all, so
  // detection meets the end of the pipe and must still pass on what it has.
  std::vector<std::pair<std::string, std::string>> cases = {{text, text}, {"1", "1"}, {"", ""}};
  for (const Format& format : StreamFormats()) cases.push_back({format.compress(text), text});
  for (const auto& c : cases) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // Nobody reads yet, so the bytes have to fit into the pipe's own buffer; a larger payload
    // would block the write and hang the test.
    ASSERT_EQ(write(ends[1], c.first.data(), c.first.size()), static_cast<ssize_t>(c.first.size()));
    close(ends[1]);
    FILE* stream = fdopen(ends[0], "rb");
    // Three bytes per read are fewer than detection looks at, so the bytes kept from it are handed
    // out over several calls before the pipe is read further.
    const Reading r = ReadStream(stream, 3);
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(r.data, c.second);
    std::fclose(stream);
  }
}

#endif

#ifdef FERROLUND_HAVE_ZLIB

TEST(ZipArchive, ReadsTheOneFileWhateverTheArchivesLayout) {
  // In a member's braces the third value is the method, 0 for stored and 8 for deflate, and the
  // fourth the zip flags. Flag 8 is bit 3: the sizes and the checksum follow the data in a
  // descriptor. The fifth asks for zip64 fields. Directories and __MACOSX entries do not count as
  // files, so an archive with one real file beside them needs no member name.
  const std::string a = Payload(20000, 10), b = Payload(300, 11);
  const struct {
    const char* layout;
    std::string archive;
    std::string member;
    std::string want;
  } cases[] = {
      {"deflate", ZipOf({{"a.csv", a}}), "", a},
      {"stored", ZipOf({{"a.csv", a, 0}}), "", a},
      {"empty file", ZipOf({{"a.csv", ""}}), "", ""},
      {"data descriptor", ZipOf({{"a.csv", a, 8, 8}}), "", a},
      {"stored, data descriptor", ZipOf({{"a.csv", a, 0, 8}}), "", a},
      {"zip64", ZipOf({{"a.csv", a, 8, 0, true}}, /*zip64Directory=*/true), "", a},
      {"zip64, data descriptor", ZipOf({{"a.csv", a, 8, 8, true}}, true), "", a},
      {"archive comment", ZipOf({{"a.csv", a}}, false, std::string(1000, 'c')), "", a},
      {"directories and __MACOSX",
       ZipOf({{"d/", ""}, {"d/a.csv", a}, {"__MACOSX/d/._a.csv", b}, {"__MACOSX/", ""}}), "", a},
      {"member named", ZipOf({{"a.csv", a}, {"d/b.csv", b}}), "d/b.csv", b},
      {"member named, zip64", ZipOf({{"a.csv", a, 8, 0, true}, {"b.csv", b, 0, 8, true}}, true),
       "b.csv", b},
  };
  for (const auto& c : cases) {
    for (const size_t readSize : {7, 1 << 20}) {
      const Reading r = ReadFile(c.archive, readSize, c.member);
      ASSERT_EQ(r.openError, "") << c.layout;
      EXPECT_EQ(r.failure, "") << c.layout;
      EXPECT_TRUE(r.data == c.want) << c.layout << ": " << r.data.size() << " bytes read";
      // The archive's directory records the uncompressed size, so it is known at opening, even
      // where a data descriptor follows the member.
      EXPECT_EQ(r.knownDataBytes, c.want.size()) << c.layout;
      // The position must end at the file's size even when one of two members was read, so that
      // progress measured by it reaches its end.
      EXPECT_EQ(r.fileBytesRead, r.fileBytes) << c.layout;
    }
  }
}

TEST(ZipArchive, RefusesAnArchiveWithoutOneReadableFile) {
  // Twelve files are more than a message lists: it names ten, adds "..." and still gives the full
  // count where it tells one.
  std::vector<ZipMember> twelve;
  for (int i = 1; i <= 12; ++i) twelve.push_back({"f" + std::to_string(i) + ".csv", "1\n"});
  const std::string names10 =
      "f1.csv, f2.csv, f3.csv, f4.csv, f5.csv, f6.csv, f7.csv, f8.csv, "
      "f9.csv, f10.csv, ...";
  const struct {
    std::string archive;
    std::string member;
    std::string message;
  } cases[] = {
      {ZipOf({{"x.csv", "1"}, {"y.csv", "2"}, {"d/", ""}, {"z.csv", "3"}}), "",
       "File 'data.bin' is a zip archive of 3 files (x.csv, y.csv, z.csv): name the one to read "
       "with `member`"},
      {ZipOf(twelve), "",
       "File 'data.bin' is a zip archive of 12 files (" + names10 +
           "): name the one to read with "
           "`member`"},
      {ZipOf({{"x.csv", "1"}, {"y.csv", "2"}}), "q.csv",
       "File 'data.bin' has no member 'q.csv' (its files: x.csv, y.csv)"},
      {ZipOf(twelve), "f13.csv",
       "File 'data.bin' has no member 'f13.csv' (its files: " + names10 + ")"},
      {ZipOf({{"d/", ""}, {"__MACOSX/._x.csv", "1"}}), "",
       "File 'data.bin' is a zip archive with no file in it"},
      {ZipOf({}), "", "File 'data.bin' is a zip archive with no file in it"},
      {ZipOf({}), "x.csv", "File 'data.bin' has no member 'x.csv' (it holds no file)"},
      {ZipOf({{"x.csv", "1", 8, 1}}), "",
       "Member 'x.csv' of 'data.bin' is encrypted; only unencrypted members are read"},
      {ZipOf({{"x.csv", "1", 14}}), "",
       "Member 'x.csv' of 'data.bin' is compressed with method 14 (LZMA); only stored and deflate "
       "members are read"},
      {ZipOf({{"x.csv", "1", 93}}), "",
       "Member 'x.csv' of 'data.bin' is compressed with method 93 (zstd); only stored and deflate "
       "members are read"},
      {ZipOf({{"x.csv", "1"}}).substr(0, 40), "",
       "File 'data.bin' is not a readable zip archive: its end of central directory is missing "
       "(the file may be truncated)"},
  };
  // Each refusal has to come at opening. The archive cut to 40 bytes keeps its first signature, so
  // it is still taken for a zip archive, but it has lost the record at its end.
  for (const auto& c : cases) EXPECT_EQ(ReadFile(c.archive, 100, c.member).openError, c.message);
}

// The archive with a little-endian value written over bytes at an offset
// from the last occurrence of a signature (negative: before it).
std::string Patched(std::string archive, const std::string& signature, long at, uint64_t value,
                    int bytes) {
  // Searching from the back finds the directory's records, which lie behind the members' data,
  // even if the same four bytes happen to occur in that data.
  const size_t base = archive.rfind(signature);
  EXPECT_NE(base, std::string::npos) << signature;
  std::string written;
  PutLe(&written, value, bytes);
  // As many bytes are replaced as are written, so the archive keeps its length and the offsets
  // recorded in it stay right.
  archive.replace(static_cast<size_t>(static_cast<long>(base) + at), written.size(), written);
  return archive;
}

// zip64 writers may set the classic record's disk numbers to 0xffff and
// give the real ones in the zip64 record.
TEST(ZipArchive, TakesTheDiskNumbersOfTheZip64Record) {
  const std::string a = Payload(3000, 13);
  const std::string zip64 = ZipOf({{"a.csv", a, 8, 0, true}}, /*zip64Directory=*/true);
  const std::string classic = ZipOf({{"a.csv", a}});
  const std::string several =
      "File 'data.bin' is not a readable zip archive: it spans several disks";
  // In the classic end record the disk numbers are two bytes each at offsets 4 and 6, so four
  // bytes of 0xff at 4 set both. The zip64 record has its own at 16 and 20, four bytes each, and
  // the locator's count of disks is at 16. Without a zip64 record to turn to, 0xffff is a disk
  // number like any other and the archive is refused.
  const struct {
    const char* layout;
    std::string archive;
    std::string openError;
  } cases[] = {
      {"zip64, both disks 0xffff", Patched(zip64, "PK\5\6", 4, 0xffffffff, 4), ""},
      {"zip64, the directory's disk 0xffff", Patched(zip64, "PK\5\6", 6, 0xffff, 2), ""},
      {"zip64, its record on disk 1", Patched(zip64, "PK\6\6", 16, 1, 4), several},
      {"zip64, the directory on disk 1", Patched(zip64, "PK\6\6", 20, 1, 4), several},
      {"zip64, two disks in the locator", Patched(zip64, "PK\6\7", 16, 2, 4), several},
      {"classic, disks 0xffff", Patched(classic, "PK\5\6", 4, 0xffffffff, 4), several},
      {"classic, disk 1", Patched(classic, "PK\5\6", 4, 1, 2), several},
  };
  for (const auto& c : cases) {
    const Reading r = ReadFile(c.archive, 1000);
    EXPECT_EQ(r.openError, c.openError) << c.layout;
    // A refused archive yields no data, so the contents are compared just for those that open.
    if (c.openError.empty()) {
      EXPECT_TRUE(r.data == a) << c.layout;
    }
  }
}

// The sizes a member claims scale the reader's reservations and the
// sampler's offsets: a claim that the data cannot meet is refused at once.
TEST(ZipArchive, RefusesASizeThatTheMembersDataCannotHave) {
  const std::string a = Payload(3000, 14);
  // The zip64 form gives the sizes eight bytes each; the classic fields of four could not hold the
  // claim of 2^64 - 1.
  const std::string deflated = ZipOf({{"a.csv", a, 8, 0, true}}, /*zip64Directory=*/true);
  // The messages quote the member's real compressed size, so the payload is deflated here in the
  // same raw form, which the negative window bits select.
  const std::string compressed = std::to_string(Deflated(a, -15).size());
  const std::string prefix =
      "File 'data.bin' is not a readable zip archive: its member 'a.csv' claims ";
  // In the central directory's zip64 field: the size, then the compressed size.
  const struct {
    const char* claim;
    std::string archive;
    std::string openError;
  } cases[] = {
      {"2^64 - 1 bytes", Patched(deflated, "PK\1\2", 46 + 5 + 4, ~uint64_t{0}, 8),
       prefix + "18446744073709551615 bytes, more than its " + compressed +
           " compressed bytes can hold"},
      {"1032 bytes per byte and more",
       Patched(deflated, "PK\1\2", 46 + 5 + 4, 1032 * (std::stoull(compressed) + 1), 8),
       prefix + std::to_string(1032 * (std::stoull(compressed) + 1)) + " bytes, more than its " +
           compressed + " compressed bytes can hold"},
      {"2^64 - 1 compressed bytes", Patched(deflated, "PK\1\2", 46 + 5 + 12, ~uint64_t{0}, 8),
       prefix + "18446744073709551615 compressed bytes, more than the file holds (it may be "
                "truncated)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReadFile(c.archive, 1000).openError, c.openError) << c.claim;
}

// A spreadsheet program's files are named as such, with the way out; a
// member named is read all the same.
TEST(ZipArchive, NamesASpreadsheetProgramsFile) {
  // This text goes into an archive whose one member is called xl/workbook.xml. It must be read as
  // data: the name by itself does not make a workbook.
  const std::string sheet = "a,b\n1,2\n";
  const std::string xlsx = ZipOf({{"[Content_Types].xml", "<Types/>"},
                                  {"xl/workbook.xml", "<workbook/>"},
                                  {"xl/worksheets/sheet1.xml", "<worksheet/>"}});
  const std::string ods = ZipOf({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", 0},
                                 {"content.xml", "<office/>"},
                                 {"META-INF/manifest.xml", "<m/>"}});
  // A text document has a mimetype member just as a spreadsheet does, so the content of that
  // member has to decide. This one gets the ordinary message about several files.
  const std::string odt = ZipOf(
      {{"mimetype", "application/vnd.oasis.opendocument.text", 0}, {"content.xml", "<office/>"}});
  const std::string wayOut =
      ", not a text file: save the sheet as CSV in the spreadsheet program and read that file, or "
      "read the sheet with ";
  // An empty openError means that the file opens. Naming a member of the workbook does so, since
  // the caller then asks for that very file and not for the sheet.
  const struct {
    const char* file;
    std::string bytes;
    std::string member;
    std::string openError;
  } cases[] = {
      {"xlsx", xlsx, "",
       "File 'data.bin' is an Excel workbook (xlsx)" + wayOut + "readxl::read_excel()"},
      {"ods", ods, "",
       "File 'data.bin' is an OpenDocument spreadsheet (ods)" + wayOut + "readODS::read_ods()"},
      {"xls", Bytes("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1\0\0\0\0\0\0\0\0\0\0"), "",
       "File 'data.bin' is an Excel 97-2003 workbook (xls) or another Office document" + wayOut +
           "readxl::read_excel()"},
      {"xlsx, a member named", xlsx, "xl/workbook.xml", ""},
      {"odt, not a sheet", odt, "",
       "File 'data.bin' is a zip archive of 2 files (mimetype, content.xml): name the one to read "
       "with `member`"},
      {"a csv file named workbook", ZipOf({{"xl/workbook.xml", sheet}}), "", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReadFile(c.bytes, 100, c.member).openError, c.openError) << c.file;
}

TEST(ZipArchive, ChecksTheMembersCrcAtItsEnd) {
  const std::string a = Payload(5000, 12);
  for (const uint16_t method : {0, 8}) {
    // The last value in the braces makes the archive record a checksum that does not fit the data;
    // the data itself is intact.
    const Reading r = ReadFile(ZipOf({{"a.csv", a, method, 0, false, 0x10}}), 4096);
    EXPECT_EQ(r.failure, "the zip member is corrupt (its CRC-32 does not match)") << method;
    // The checksum can be judged after the last byte and no sooner, so all 5000 bytes are handed
    // out first. A caller must therefore look at the failure once the data ends, and not take a
    // full count for success.
    EXPECT_EQ(r.data.size(), a.size()) << "the failure comes at the member's end";
  }
}

#endif

}  // namespace
